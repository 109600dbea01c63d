// What import learns that no label holds (names, units, time units, level values, the grid) is
// kept in a metadata pair of the field file, which every reader skips and export restores. The
// netCDF files come from CDO's generators and NCO's attribute editor, and the exports are read
// back with CDO and Python's netCDF4 and xarray, by coordinate value. A test whose tool is
// missing is skipped with a message.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::on_disk;
using fld::test::Pair;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::run_in;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

bool have(const std::string& probe) { return run_in(".", "(" + probe + ") >/dev/null 2>&1") == 0; }
bool exports() {
  TempDir dir;
  return run_fieldfile(dir.path(), {"export", "none.fld", "x.nc"}).err.find("without the netCDF") == std::string::npos;
}

#define NEED(probe, what)                                              \
  if (!exports()) GTEST_SKIP() << "fieldfile was built without netCDF"; \
  if (!have(probe)) GTEST_SKIP() << what << " is not installed"

const char* const kPython = "/usr/bin/python3";

Result fieldfile_ok(const TempDir& dir, const std::vector<std::string>& args) {
  const Result r = run_fieldfile(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// The lines of `ls` of `file` for its CHAR pairs, from the kind on.
std::vector<std::string> char_lines(const TempDir& dir, const std::string& file) {
  std::stringstream lines(fieldfile_ok(dir, {"ls", file}).out);
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 21 && line.compare(21, 4, "CHAR") == 0) found.push_back(line.substr(21));
  return found;
}

// `bytes` without its CHAR pairs, found from the offsets `ls` gives.
std::string without_char_pairs(const TempDir& dir, const std::string& file) {
  const std::string bytes = read_file(dir.file(file));
  std::stringstream lines(fieldfile_ok(dir, {"ls", file}).out);
  std::vector<std::pair<std::size_t, bool>> starts;  // offset, a CHAR pair
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 25 && line[5] != 'R')
      starts.emplace_back(std::stoull(line.substr(7, 12)), line.compare(21, 4, "CHAR") == 0);
  std::string kept;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1].first : bytes.size();
    if (!starts[k].second) kept += bytes.substr(starts[k].first, end - starts[k].first);
  }
  return kept;
}

// Two sets of TEMP and one of U between them.
std::vector<Pair> fields() {
  return {Pair{"GRID", 6, "TEMP", 850, 3, 2, 0, 1, {1, 2, 3, 4, 5, 6}, {}, {}},
          Pair{"GRID", 6, "TEMP", 500, 3, 2, 0, 1, {7, 8, 9, 10, 11, 12}, {}, {}},
          Pair{"GRID", 6, "U", 850, 3, 2, 0, 1, {-1, -2, -3, -4, -5, -6}, {}, {}},
          Pair{"GRID", 12, "TEMP", 850, 3, 2, 0, 1, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5}, {}, {}},
          Pair{"GRID", 12, "TEMP", 500, 3, 2, 0, 1, {6.5, 7.5, 8.5, 9.5, 10.5, 11.5}, {}, {}}};
}

// Units given to the export of a field file come back in a metadata pair before each name's first
// set, the first before every set and the second between sets; without them, the pairs are the
// field file's own, and pillar converts the file as it converts the one without them.
TEST(NetcdfMetadata, ImportKeepsUnitsInAPairThatPillarSkips) {
  NEED("command -v ncatted", "nco");
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(fields()));
  fieldfile_ok(dir, {"export", "in.fld", "a.nc"});
  ASSERT_EQ(run_in(dir.path(), "ncatted -a units,TEMP,o,c,K -a units,U,o,c,'m s-1' "
                               "-a standard_name,U,o,c,eastward_wind a.nc m.nc"), 0);
  EXPECT_EQ(fieldfile_ok(dir, {"import", "m.nc", "m.fld"}).out, "m.fld: 7 pairs from 2 variables\n");
  EXPECT_EQ(char_lines(dir, "m.fld"),
            (std::vector<std::string>{
                "CHAR          6  TEMP          0        4        1          0    1  \"fieldfile-metadata 1: units=K\"",
                "CHAR          6  U             0        8        1          0    1  "
                "\"fieldfile-metadata 1: units=m s-1; standard_name=eastward_wind\""}));
  const std::string ls = fieldfile_ok(dir, {"ls", "m.fld"}).out;
  EXPECT_LT(ls.find("  CHAR          6  TEMP"), ls.find("  GRID          6  TEMP")) << ls;
  EXPECT_LT(ls.find("  GRID          6  TEMP        500"), ls.find("  CHAR          6  U")) << ls;
  EXPECT_LT(ls.find("  CHAR          6  U"), ls.find("  GRID          6  U")) << ls;
  EXPECT_TRUE(without_char_pairs(dir, "m.fld") == read_file(dir.file("in.fld"))) << ls;
  EXPECT_EQ(fieldfile_ok(dir, {"check", "m.fld"}).out, "m.fld: 7 pairs, 3 sets, no fault found\n");

  TempDir other;  // the same names in both runs, which pillar prints
  write_file(other.file("in.fld"), read_file(dir.file("m.fld")));
  const Result plain = fld::test::run_pillar(dir.path(), {"in.fld", "out.col"});
  const Result kept = fld::test::run_pillar(other.path(), {"in.fld", "out.col"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(kept.status, plain.status);
  EXPECT_EQ(kept.err, plain.err);
  EXPECT_EQ(kept.out, plain.out);
  EXPECT_TRUE(read_file(other.file("out.col")) == read_file(dir.file("out.col")));
}

}  // namespace
