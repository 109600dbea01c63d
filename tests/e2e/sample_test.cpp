#include <gtest/gtest.h>

#include <string>

#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::read_file;
using fld::test::TempDir;

// The README's sample is what its command writes, so anyone can make it again.
TEST(SampleTest, FieldfileMakeRemakesTheSample) {
  TempDir dir;
  const fld::test::Run made = fld::test::run_fieldfile(
      dir.path(), {"make", "sample.fld", "--kind", "GRID", "--dims", "8", "4", "--levels",
                   "1000,850,500,250", "--steps", "2", "--name", "TEMP,U", "--density", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(read_file(dir.file("sample.fld")), read_file(EXAMPLES_DIR "/sample.fld"));
}

TEST(SampleTest, PillarConvertsTheSample) {
  TempDir dir;
  const fld::test::Run r =
      fld::test::run_pillar(dir.path(), {EXAMPLES_DIR "/sample.fld", "columns.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0** pillar(" EXAMPLES_DIR
                   "/sample.fld,columns.fld)\n"
                   "     8 BY     4 BY     4 LEVELS CONVERTED\n\n"
                   " TO    32 COLUMNS OF     4 LEVELS EACH\n\n" +
                       fld::test::banner("PILLAR", 0));
  // 4 sets of 32 columns; each pair is a 72-byte label record and 4 values framed in 40 bytes.
  EXPECT_EQ(read_file(dir.file("columns.fld")).size(), 128u * (72 + 40));
}

}  // namespace
