// The progress line of pillar, export and import: on a real pseudo-terminal (through script) it is
// shown for a regular input and cleared at the end, never for a pipe or with --no-progress, and
// never outside a terminal unless asked for; the printed output and the files written are the
// same with it as without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::read_file;
using fld::test::TempDir;
using fld::test::write_file;

// Two sets of 3 levels of 4 x 2 points.
std::string input() {
  std::string bytes;
  for (int step = 1; step <= 2; ++step)
    for (int level = 1; level <= 3; ++level) {
      std::vector<double> v;
      for (int k = 0; k < 8; ++k) v.push_back(step * 100.0 + level * 10.0 + k);
      bytes += fld::test::label_record("GRID", step, "T", level, 4, 2, 0, 1) +
               fld::test::values_record(v);
    }
  return bytes;
}

bool have_script() { return fld::test::run_in("/", "command -v script >/dev/null") == 0; }

// What the terminal received while `command` ran in `dir` on a pseudo-terminal of its own.
std::string on_terminal(const std::string& dir, const std::string& command) {
  const std::string quoted = "'" + command + "'";
  EXPECT_EQ(fld::test::run_in(dir, "script -q -e -c " + quoted + " typescript >/dev/null 2>&1"), 0)
      << command;
  return read_file(dir + "/typescript");
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::string kPillar = PILLAR_EXECUTABLE;
const std::string kFieldfile = FIELDFILE_EXECUTABLE;

TEST(PillarProgress, ShownOnATerminalForARegularInputAndCleared) {
  if (!have_script()) GTEST_SKIP() << "script not found (install bsdutils)";
  TempDir dir;
  write_file(dir.file("in.fld"), input());
  const auto plain = fld::test::run_pillar(dir.path(), {"in.fld", "plain.col", "plain.list"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");  // standard error is no terminal here
  const std::string shown = on_terminal(dir.path(), "'" + kPillar + "' in.fld out.col out.list");
  EXPECT_TRUE(contains(shown, "\rpillar: in.fld: 432 B of 864 B, 50%")) << shown;
  EXPECT_TRUE(contains(shown, "\rpillar: in.fld: ")) << shown;
  // Cleared: blanks over the line, the cursor back at its start.
  const std::size_t last = shown.rfind("\rpillar: in.fld: ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(shown.find(std::string(20, ' ') + "\r", last), std::string::npos) << shown;
  EXPECT_EQ(read_file(dir.file("out.col")), read_file(dir.file("plain.col")));
  // The listing names the output file, which differs; the rest is the same.
  std::string list = read_file(dir.file("out.list")), want = read_file(dir.file("plain.list"));
  EXPECT_EQ(list.substr(list.find('\n')), want.substr(want.find('\n')));
}

TEST(PillarProgress, NotForAPipeNorWithNoProgress) {
  if (!have_script()) GTEST_SKIP() << "script not found (install bsdutils)";
  TempDir dir;
  write_file(dir.file("in.fld"), input());
  std::string shown =
      on_terminal(dir.path(), "cat in.fld | '" + kPillar + "' /dev/stdin out.col out.list");
  EXPECT_FALSE(contains(shown, "pillar: ")) << shown;
  EXPECT_EQ(read_file(dir.file("out.col")).size(), 16u * (72 + 32));
  shown = on_terminal(dir.path(), "'" + kPillar + "' --no-progress in.fld out2.col out.list");
  EXPECT_FALSE(contains(shown, "pillar: ")) << shown;
}

TEST(PillarProgress, AskedForOutsideATerminalAndClearedBeforeAMessage) {
  TempDir dir;
  write_file(dir.file("in.fld"), input());
  auto r = fld::test::run_pillar(dir.path(), {"--progress", "in.fld", "out.col", "out.list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("\rpillar: in.fld: 432 B of 864 B, 50%")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\r")) << r.err;
  EXPECT_EQ(r.out, "");
  // The first set converts, the second is cut: the notice starts a line of its own, the
  // progress line cleared before it.
  const std::string bytes = input();
  write_file(dir.file("cut.fld"), bytes.substr(0, bytes.size() - 10));
  r = fld::test::run_pillar(dir.path(), {"--progress", "cut.fld", "cut.col", "cut.list"});
  EXPECT_EQ(r.status, 134);
  const std::string notice = "pillar: run aborted on cut.fld: exit status 134\n";
  ASSERT_TRUE(r.err.ends_with(notice)) << r.err;
  const std::string before = r.err.substr(0, r.err.size() - notice.size());
  EXPECT_TRUE(before.starts_with("\rpillar: cut.fld: 432 B of 854 B, 51%")) << r.err;
  EXPECT_TRUE(before.ends_with(std::string(20, ' ') + "\r")) << r.err;
}

TEST(FieldfileProgress, ExportAndImportShowItOnATerminal) {
  if (!have_script()) GTEST_SKIP() << "script not found (install bsdutils)";
  TempDir dir;
  write_file(dir.file("in.fld"), input());
  if (fld::test::run_fieldfile(dir.path(), {"export", "in.fld", "plain.nc"}).status != 0)
    GTEST_SKIP() << "fieldfile was built without netCDF";
  std::string shown =
      on_terminal(dir.path(), "'" + kFieldfile + "' export in.fld out.nc >export.out");
  EXPECT_TRUE(contains(shown, "\rfieldfile export: in.fld: ")) << shown;
  // The input's size: its two readings are each half of the way.
  EXPECT_TRUE(contains(shown, " of 864 B, ")) << shown;
  EXPECT_TRUE(read_file(dir.file("export.out")).starts_with("out.nc: 1 variable, 2 steps"))
      << read_file(dir.file("export.out"));
  shown = on_terminal(dir.path(), "'" + kFieldfile + "' import out.nc back.fld >import.out");
  EXPECT_TRUE(contains(shown, "\rfieldfile import: out.nc: ")) << shown;
  shown = on_terminal(dir.path(),
                      "'" + kFieldfile + "' import --no-progress out.nc back2.fld >import.out");
  EXPECT_FALSE(contains(shown, "fieldfile import: ")) << shown;
  EXPECT_EQ(read_file(dir.file("back.fld")), read_file(dir.file("back2.fld")));
  const auto r = fld::test::run_fieldfile(dir.path(), {"import", "out.nc", "back3.fld"});
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// With the listing on the same terminal, the progress line is cleared before the banner, which
// begins a line of its own.
TEST(PillarProgress, TheBannerNeverRunsOnFromTheProgressLine) {
  if (!have_script()) GTEST_SKIP() << "script not found (install bsdutils)";
  TempDir dir;
  write_file(dir.file("in.fld"), input());
  const std::string shown = on_terminal(dir.path(), "'" + kPillar + "' in.fld out.col");
  const std::size_t banner = shown.find("0--------  END  PILLAR");
  ASSERT_NE(banner, std::string::npos) << shown;
  const std::size_t line = shown.rfind("\rpillar: in.fld: ", banner);
  ASSERT_NE(line, std::string::npos) << shown;
  // Between the last progress line and the banner: blanks over it, then the cursor at its start.
  EXPECT_NE(shown.find(std::string(20, ' ') + "\r", line), std::string::npos) << shown;
  EXPECT_LT(shown.find(std::string(20, ' ') + "\r", line), banner) << shown;
}

}  // namespace
