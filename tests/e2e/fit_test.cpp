// pillar --fit: the limits sized from one scan of the input's labels, so a large grid converts in
// one run, as it does with the limits given by hand; a pipe is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::read_file;
using fld::test::run_pillar;
using fld::test::TempDir;
using fld::test::write_file;

// One set of `nlev` levels of ilg x jlat IEEE values, then a small second set.
std::string large_input(std::int64_t ilg, std::int64_t jlat, std::int64_t nlev,
                        bool big_endian = false) {
  // Returns the bytes of a whole input file: for each level a label record, then its data record.
  // The byte order applies to both.
  std::string bytes;
  std::vector<double> v(static_cast<std::size_t>(ilg * jlat));
  // Point k of level l is 1000 * l + k, so the same point differs from level to level and a column
  // with levels swapped or repeated would not compare equal.
  for (std::int64_t l = 1; l <= nlev; ++l) {
    for (std::size_t k = 0; k < v.size(); ++k)
      v[k] = static_cast<double>(l) * 1000.0 + static_cast<double>(k);
    bytes += fld::test::label_record("GRID", 6, "TEMP", l, ilg, jlat, 0, 1, big_endian) +
             fld::test::values_record(v, big_endian);
  }
  const std::vector<double> small = {1.0, 2.0};
  // The last set is the smallest, 3 levels of 2 values, so limits sized from the end of the input
  // would be too low for the set before it.
  for (std::int64_t l = 1; l <= 3; ++l)
    bytes += fld::test::label_record("GRID", 6, "U", l, 2, 1, 0, 1, big_endian) +
             fld::test::values_record(small, big_endian);
  return bytes;
}

TEST(PillarFit, SizesTheLimitsFromTheInputAndConvertsInOneRun) {
  TempDir dir;
  // 20100 words a record and 101 levels: above every default limit.
  write_file(dir.file("big.fld"), large_input(201, 100, 101));
  const auto standard = run_pillar(dir.path(), {"big.fld", "standard.col"});
  EXPECT_EQ(standard.status, 134);
  // The hint is the exact need of one record: 201 x 100 = 20100 words.
  EXPECT_NE(standard.err.find("run again with --max-words 20100"), std::string::npos)
      << standard.err;
  // The reference for the runs below. 2030100 is the whole set, 20100 values x 101 levels. ASSERT
  // stops the test here on failure, since the later comparisons mean nothing without these files.
  const auto by_hand =
      run_pillar(dir.path(), {"--max-levels", "101", "--max-values", "2030100", "--max-words",
                              "20100", "big.fld", "by-hand.col", "by-hand.list"});
  ASSERT_EQ(by_hand.status, 0) << by_hand.err;
  const auto fit = run_pillar(dir.path(), {"--fit", "big.fld", "fit.col", "fit.list"});
  EXPECT_EQ(fit.status, 0) << fit.err;
  EXPECT_EQ(fit.err, "");
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both column files, megabytes long, on a
  // mismatch.
  EXPECT_TRUE(read_file(dir.file("fit.col")) == read_file(dir.file("by-hand.col")));
  const std::string list = read_file(dir.file("fit.list")),
                    want = read_file(dir.file("by-hand.list"));
  // The first line shows the command line, which differs between the two runs, so the comparison
  // starts at the first newline. Both listings must hold one: substr throws when find returns
  // npos.
  EXPECT_EQ(list.substr(list.find('\n')), want.substr(want.find('\n')));
  // A big-endian input is scanned in the byte order the run reads it in.
  write_file(dir.file("big-endian.fld"), large_input(201, 100, 101, true));
  // The setting names unit 1, the input, alone. The columns are still written in the usual byte
  // order, which is why they can be compared with those of the little-endian run.
  const auto swapped = run_pillar(dir.path(), {"--fit", "big-endian.fld", "be.col", "be.list"},
                                  {"GFORTRAN_CONVERT_UNIT=big_endian:1"});
  EXPECT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_TRUE(read_file(dir.file("be.col")) == read_file(dir.file("by-hand.col")));
  // Given limits are kept where they are larger.
  const auto more =
      run_pillar(dir.path(), {"--fit", "--max-levels", "300", "big.fld", "more.col", "more.list"});
  // 300 levels is more than the 101 that the scan finds, and the larger array must not change the
  // columns.
  EXPECT_EQ(more.status, 0) << more.err;
  EXPECT_TRUE(read_file(dir.file("more.col")) == read_file(dir.file("by-hand.col")));
}

TEST(PillarFit, AQuantizedSetOfManyValuesFitsToo) {
  TempDir dir;
  // 100 levels of 194 x 96 at density 8: small records, but 1862400 values in the set.
  std::string bytes;
  // One level is 194 x 96 = 18624 values, and 100 levels make 1862400. It is the total that needs
  // the larger limit here, not the level count or the size of a packed record.
  for (std::int64_t l = 1; l <= 100; ++l) {
    fld::test::Pair p = fld::test::quantized("Q", l, 194, 96, 8);
    bytes += fld::test::on_disk(p);
  }
  write_file(dir.file("q.fld"), bytes);
  const auto standard = run_pillar(dir.path(), {"q.fld", "standard.col"});
  EXPECT_EQ(standard.status, 134);
  const auto fit = run_pillar(dir.path(), {"--fit", "q.fld", "fit.col"});
  EXPECT_EQ(fit.status, 0) << fit.err;
  // One column for each of the 18624 points, each a 72-byte label record, 100 values of 8 bytes
  // and 8 bytes of record markers: 880 bytes, 16389120 in all.
  EXPECT_EQ(read_file(dir.file("fit.col")).size(), 194u * 96u * (72u + 800u + 8u));
}

TEST(PillarFit, DamageAndMissingInputsEndAsWithoutIt) {
  TempDir dir;
  const std::string bytes = large_input(3, 2, 4);
  // The last data record takes 24 bytes, two 4-byte markers around 16 bytes of values. Without its
  // last 5 bytes it keeps the first marker and 15 bytes of values, while everything before it is
  // whole.
  write_file(dir.file("cut.fld"), bytes.substr(0, bytes.size() - 5));
  const auto plain = run_pillar(dir.path(), {"cut.fld", "a.col", "a.list"});
  const auto fit = run_pillar(dir.path(), {"--fit", "cut.fld", "b.col", "b.list"});
  EXPECT_EQ(plain.status, 134);
  EXPECT_EQ(fit.status, 134);
  // Both runs read the same input name, so the messages can be equal to the byte; the scan must
  // neither add a message nor replace the one of the run itself.
  EXPECT_EQ(fit.err, plain.err);
  EXPECT_EQ(read_file(dir.file("b.col")), read_file(dir.file("a.col")));
  const auto missing = run_pillar(dir.path(), {"--fit", "none.fld", "c.col"});
  EXPECT_EQ(missing.status, 134);
  EXPECT_EQ(
      missing.err,
      "JCLPNT: cannot open none.fld for unit 1: No such file or directory; the file must exist\n"
      "pillar: run aborted on none.fld: exit status 134\n");
}

TEST(PillarFit, APipeIsRefusedInOneLine) {
  TempDir dir;
  write_file(dir.file("in.fld"), large_input(3, 2, 4));
  const auto r = fld::test::run_program(
      "/bin/sh", dir.path(),
      {"sh", "-c", "cat in.fld | '" PILLAR_EXECUTABLE "' --fit /dev/stdin out.col"});
  // Status 2 goes with the usage text, unlike the 134 of an aborted run. The shell returns the
  // status of the last command in the pipeline, which is pillar.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "pillar: --fit reads the input twice, and /dev/stdin is not a regular file: give "
            "--max-levels, "
            "--max-values and --max-words instead\n"
            "Usage: pillar [--max-levels N] [--max-values N] [--max-words N] [--fit] "
            "[--metadata] [--progress | --no-progress] [--] IN OUT [LIST]\n");
  // The refusal comes before any output is opened, so no out.col is left behind.
  EXPECT_EQ(fld::test::entries(dir.path()), std::vector<std::string>{"in.fld"});
}

}  // namespace
