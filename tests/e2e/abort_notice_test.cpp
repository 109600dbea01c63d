// pillar's abort notice names the input, so that a log of many runs says which one failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::TempDir;

TEST(PillarAbortNotice, NamesTheInputTheRunRead) {
  static const struct {
    std::vector<std::string> args;
    const char* notice;
  } cases[] = {
      {{"bad.fld", "out.col"}, "pillar: run aborted on bad.fld: exit status 134\n"},
      {{"--max-levels", "200", "bad.fld", "out.col", "LIST"},
       "pillar: run aborted on bad.fld: exit status 134\n"},
      {{"--", "-bad.fld", "out.col"}, "pillar: run aborted on -bad.fld: exit status 134\n"},
      {{"_", "out.col"}, "pillar: run aborted on fort.1: exit status 134\n"},
      {{"output=LIST", "out.col"}, "pillar: run aborted on fort.1: exit status 134\n"},
      {{"bad\nname", "out.col"}, "pillar: run aborted on bad\\nname: exit status 134\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    // Cut inside its first label record: the run reads it and fails on it.
    const std::string cut = fld::test::label_record("GRID", 1, "T", 1, 2, 1, 0, 1).substr(0, 30);
    for (const char* name : {"bad.fld", "-bad.fld", "fort.1", "bad\nname"})
      fld::test::write_file(dir.file(name), cut);
    const auto r = fld::test::run_pillar(dir.path(), c.args);
    EXPECT_EQ(r.status, 134);
    ASSERT_GE(r.err.size(), std::string(c.notice).size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.notice).size()), c.notice) << r.err;
  }
}

}  // namespace
