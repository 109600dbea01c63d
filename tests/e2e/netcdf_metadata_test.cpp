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
#include "support/netcdf_tools.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::fieldfile_ok;
using fld::test::kPython;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::run_in;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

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
  ASSERT_EQ(run_in(dir.path(),
                   "ncatted -a units,TEMP,o,c,K -a units,U,o,c,'m s-1' "
                   "-a standard_name,U,o,c,eastward_wind a.nc m.nc"),
            0);
  EXPECT_EQ(fieldfile_ok(dir, {"import", "m.nc", "m.fld"}).out,
            "m.fld: 7 pairs from 2 variables\n");
  EXPECT_EQ(char_lines(dir, "m.fld"),
            (std::vector<std::string>{
                "CHAR          6  TEMP          0        4        1          0    1  "
                "\"fieldfile-metadata 1: units=K\"",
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

// A variable of CDO's own making, on pressure levels in Pa at 6-hourly steps in hours since a
// date, with units, standard_name and long_name, on CDO's n32 Gaussian grid (rows south first).
const char* const kCdoInput =
    "printf 'zaxistype = pressure\\nsize = 3\\nlevels = 100000 85000 50000\\n' > z.txt && "
    "cdo -s -f nc -merge -setlevel,1 -topo,n32 -setlevel,2 -mulc,2 -topo,n32 -setlevel,3 -mulc,3 "
    "-topo,n32 m.nc && "
    "cdo -s -f nc -setattribute,ta@units=K,ta@standard_name=air_temperature,'ta@long_name=Air "
    "temperature' "
    "-setname,ta -invertlat -setzaxis,z.txt -settaxis,2020-01-01,00:00:00,6hour "
    "-setcalendar,proleptic_gregorian "
    "-duplicate,3 m.nc in.nc";

// in.nc and out.nc compared by coordinate value: every value at each time, level, latitude and
// longitude of the input, then the names and attributes; prints what differs, or "same".
const char* const kCompare = R"(
import sys, numpy, xarray
i = xarray.open_dataset('in.nc')
o = xarray.open_dataset('out.nc')
a = i['ta']
b = o['ta'].sel(time=a['time'], plev=a['plev']).sel(lat=a['lat'], lon=a['lon'], method='nearest', tolerance=1e-9)
print('values', 'same' if numpy.array_equal(a.values.astype('float64'), b.values) else 'differ')
print('lat', float(abs(b['lat'].values - a['lat'].values).max()) < 1e-9)
print('dims', o['ta'].dims)
for k in ('units', 'standard_name', 'long_name'): print(k, o['ta'].attrs.get(k))
for k in ('units', 'positive'): print('plev', k, o['plev'].attrs.get(k))
print('plev', list(o['plev'].values))
print('time', o['time'].encoding.get('units'), o['time'].encoding.get('calendar'))
print('times', [str(t)[:19] for t in o['time'].values])
)";

TEST(NetcdfMetadata, ExportRestoresCdoNamesUnitsTimesLevelsAndGrid) {
  NEED(std::string("command -v cdo && command -v ncdump && ") + kPython +
           " -c 'import netCDF4, xarray'",
       "cdo, netcdf-bin, or Python's netCDF4 or xarray");
  TempDir dir;
  ASSERT_EQ(run_in(dir.path(), std::string(kCdoInput) + " 2> cdo.err"), 0)
      << read_file(dir.file("cdo.err"));
  EXPECT_EQ(fieldfile_ok(dir, {"import", "in.nc", "in.fld"}).out,
            "in.fld: 10 pairs from 1 variable\n");
  const std::vector<std::string> meta = char_lines(dir, "in.fld");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_TRUE(meta[0].starts_with(
      "CHAR          0  TA            1      480        1          1    1  \"fieldfile-metadata 2: "
      "variable=ta; steps=0,6,12; levels=100000,85000,50000; axes=0,1,2,3; dim/time=3,unlimited; "
      "dim/lon=128; dim/lat=64; dim/plev=3; var/ta=float32:time,plev,lat,lon; "
      "att/ta/CDI_grid_num_LPE=int32:32; "))
      << meta[0];
  // Everything is known: no --grid, and nothing said on standard error.
  const Result e = fieldfile_ok(dir, {"export", "in.fld", "out.nc"});
  EXPECT_EQ(e.out, "out.nc: 1 variable, 3 steps, from 10 pairs in 3 sets\n");
  EXPECT_EQ(e.err, "");
  write_file(dir.file("compare.py"), kCompare);
  ASSERT_EQ(run_in(dir.path(), std::string(kPython) + " compare.py > py.txt 2> py.err"), 0)
      << read_file(dir.file("py.err"));
  EXPECT_EQ(read_file(dir.file("py.txt")),
            "values same\n"
            "lat True\n"
            "dims ('time', 'plev', 'lat', 'lon')\n"
            "units K\n"
            "standard_name air_temperature\n"
            "long_name Air temperature\n"
            "plev units Pa\n"
            "plev positive down\n"
            "plev [100000.0, 85000.0, 50000.0]\n"
            "time hours since 2020-1-1 00:00:00 proleptic_gregorian\n"
            "times ['2020-01-01T00:00:00', '2020-01-01T06:00:00', '2020-01-01T12:00:00']\n");
  // CDO keeps the times through a copy.
  ASSERT_EQ(run_in(dir.path(),
                   "cdo -s copy out.nc copy.nc && cdo -s showtimestamp copy.nc > got.txt && "
                   "cdo -s showtimestamp in.nc > want.txt 2> cdo.err"),
            0)
      << read_file(dir.file("cdo.err"));
  EXPECT_EQ(read_file(dir.file("got.txt")), read_file(dir.file("want.txt")));
  EXPECT_EQ(read_file(dir.file("got.txt")),
            "  2020-01-01T00:00:00  2020-01-01T06:00:00  2020-01-01T12:00:00\n");
  // The metadata pair is no global text attribute, and the export comes back as the same pairs.
  ASSERT_EQ(run_in(dir.path(), "ncdump -h out.nc > h.cdl"), 0);
  EXPECT_EQ(read_file(dir.file("h.cdl")).find(":CHAR_"), std::string::npos)
      << read_file(dir.file("h.cdl"));
  fieldfile_ok(dir, {"import", "out.nc", "back.fld"});
  EXPECT_TRUE(read_file(dir.file("back.fld")) == read_file(dir.file("in.fld")))
      << fieldfile_ok(dir, {"ls", "back.fld"}).out;
}

// Level codes that are not the pressures (hPa from Pa): the values come back, the codes beside
// them (label_word4), and a second import gives the same codes without --level-scale.
TEST(NetcdfMetadata, LevelValuesOtherThanTheCodesComeBack) {
  NEED(std::string("command -v cdo && command -v ncdump && ") + kPython +
           " -c 'import netCDF4, xarray'",
       "cdo, netcdf-bin, or Python's netCDF4 or xarray");
  TempDir dir;
  ASSERT_EQ(run_in(dir.path(), std::string(kCdoInput) + " 2> cdo.err"), 0)
      << read_file(dir.file("cdo.err"));
  fieldfile_ok(dir, {"import", "in.nc", "in.fld", "--level-scale", "0.01"});
  const std::string ls = fieldfile_ok(dir, {"ls", "in.fld"}).out;
  EXPECT_NE(ls.find("; levels=1000,850,500; "), std::string::npos) << ls;
  EXPECT_NE(ls.find("  GRID          0  TA          850      128       64"), std::string::npos)
      << ls;
  EXPECT_EQ(fieldfile_ok(dir, {"export", "in.fld", "out.nc"}).err, "");
  write_file(dir.file("compare.py"), kCompare);
  ASSERT_EQ(run_in(dir.path(), std::string(kPython) + " compare.py > py.txt 2> py.err"), 0)
      << read_file(dir.file("py.err"));
  const std::string py = read_file(dir.file("py.txt"));
  EXPECT_TRUE(py.starts_with("values same\nlat True\n")) << py;
  EXPECT_NE(py.find("plev [100000.0, 85000.0, 50000.0]\n"), std::string::npos) << py;
  fieldfile_ok(dir, {"import", "out.nc", "back.fld"});
  EXPECT_TRUE(read_file(dir.file("back.fld")) == read_file(dir.file("in.fld")))
      << fieldfile_ok(dir, {"ls", "back.fld"}).out;
}

// Without a metadata pair, export keeps its choices and says on standard error what it does not
// know; the options give it, and import keeps what they gave.
TEST(NetcdfMetadata, ExportWithoutAPairSaysWhatIsUnknown) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(fields()));
  const Result bare = fieldfile_ok(dir, {"export", "in.fld", "a.nc"});
  EXPECT_EQ(bare.err,
            "fieldfile: export: a.nc: time has no units (give --time-units); lev has no units "
            "(give --level-units and --level-scale)\n");
  EXPECT_EQ(bare.out, "a.nc: 2 variables, 2 steps, from 5 pairs in 3 sets\n");
  const Result given =
      fieldfile_ok(dir, {"export", "in.fld", "b.nc", "--time-units", "hours since 1979-01-01",
                         "--level-units", "Pa", "--level-scale", "0.01"});
  EXPECT_EQ(given.err, "");
  ASSERT_EQ(run_in(dir.path(), "ncdump -h b.nc > h.cdl && ncdump -v lev,lev_2 b.nc > v.cdl"), 0);
  const std::string h = read_file(dir.file("h.cdl")), v = read_file(dir.file("v.cdl"));
  for (const char* want : {"time:units = \"hours since 1979-01-01\" ;", "lev:units = \"Pa\" ;",
                           "lev:label_word4 = 850., 500. ;", "lev_2:units = \"Pa\" ;"})
    EXPECT_NE(h.find(want), std::string::npos) << want << "\nin\n" << h;
  EXPECT_NE(v.find("lev = 85000, 50000 ;"), std::string::npos) << v;
  EXPECT_EQ(fieldfile_ok(dir, {"import", "b.nc", "b.fld"}).out,
            "b.fld: 7 pairs from 2 variables\n");
  EXPECT_EQ(char_lines(dir, "b.fld"),
            (std::vector<std::string>{"CHAR          6  TEMP          0       14        1          "
                                      "0    1  \"fieldfile-metadata 1: "
                                      "time.units=hours since 1979-01-01; lev.name=lev; "
                                      "lev.units=Pa; lev.values=850:85000,500:50000\"",
                                      "CHAR          6  U             0       13        1          "
                                      "0    1  \"fieldfile-metadata 1: "
                                      "time.units=hours since 1979-01-01; lev.name=lev_2; "
                                      "lev.units=Pa; lev.values=850:85000\""}));
  EXPECT_TRUE(without_char_pairs(dir, "b.fld") == read_file(dir.file("in.fld")));
  // A grid given to export is its own choice, not the field file's: import leaves it out.
  fieldfile_ok(dir, {"export", "in.fld", "g.nc", "--grid", "gaussian"});
  fieldfile_ok(dir, {"import", "g.nc", "g.fld"});
  EXPECT_TRUE(read_file(dir.file("g.fld")) == read_file(dir.file("in.fld")));

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--time-units", "hours"},
                                              {"--level-units", ""},
                                              {"--level-scale", "0"},
                                              {"--level-scale", "x"}}) {
    std::vector<std::string> args = {"export", "in.fld", "bad.nc"};
    args.insert(args.end(), bad.begin(), bad.end());
    const Result r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 2) << bad[0];
    EXPECT_TRUE(r.err.starts_with("fieldfile: export: " + bad[0] + " takes ")) << r.err;
  }
}

// Both ways exact: a field file with metadata pairs goes out and back as the same bytes, its
// own text pairs numbered as before.
TEST(NetcdfMetadata, AFieldFileWithMetadataPairsComesBackAsItWent) {
  NEED("command -v ncatted && command -v ncdump", "nco or netcdf-bin");
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(fields()));
  fieldfile_ok(dir, {"export", "in.fld", "a.nc"});
  ASSERT_EQ(run_in(dir.path(),
                   "ncatted -a units,TEMP,o,c,K -a long_name,U,o,c,'eastward wind' a.nc m.nc"),
            0);
  fieldfile_ok(dir, {"import", "m.nc", "m.fld"});
  for (const char* format : {"--classic", "--float"}) {
    SCOPED_TRACE(format);
    fieldfile_ok(dir, {"export", "m.fld", "out.nc", format, "--force"});
    fieldfile_ok(dir, {"import", "out.nc", "back.fld", "--force"});
    EXPECT_TRUE(read_file(dir.file("back.fld")) == read_file(dir.file("m.fld")))
        << fieldfile_ok(dir, {"ls", "back.fld"}).out;
  }
  std::vector<Pair> texts = fields();
  texts.insert(texts.begin() + 2, fld::test::text_pair("CHAR"));
  write_file(dir.file("t.fld"), on_disk(texts));
  fieldfile_ok(dir, {"export", "t.fld", "t.nc"});
  ASSERT_EQ(run_in(dir.path(), "ncatted -a units,U,o,c,K t.nc tm.nc"), 0);
  fieldfile_ok(dir, {"import", "tm.nc", "tm.fld"});
  fieldfile_ok(dir, {"export", "tm.fld", "tm2.nc"});
  ASSERT_EQ(run_in(dir.path(), "ncdump -h tm2.nc > h.cdl"), 0);
  const std::string h = read_file(dir.file("h.cdl"));
  // The text pair comes back from import as a pair, and export makes it the same attribute.
  EXPECT_NE(h.find(":CHAR_1 = \"SOME TEXT"), std::string::npos) << h;
  EXPECT_NE(h.find("U:units = \"K\" ;"), std::string::npos) << h;
}

// Longitudes from -180 come back from -180; an attribute longer than a metadata pair holds is kept
// over several.
TEST(NetcdfMetadata, LongitudesKeepTheirStartAndALongAttributeIsKept) {
  NEED("command -v cdo && command -v ncatted && command -v ncdump", "cdo, nco or netcdf-bin");
  TempDir dir;
  ASSERT_EQ(
      run_in(dir.path(), "cdo -s -f nc -sellonlatbox,-180,180,-90,90 -topo,r36x18 s.nc 2> cdo.err"),
      0)
      << read_file(dir.file("cdo.err"));
  fieldfile_ok(dir, {"import", "s.nc", "s.fld"});
  const std::vector<std::string> meta = char_lines(dir, "s.fld");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_TRUE(meta[0].starts_with(
      "CHAR          0  TOPO          1      117        1          1    1  \"fieldfile-metadata 2: "
      "variable=topo; axes=-1,-1,0,1; dim/lon=36; dim/lat=18; var/topo=float32:lat,lon; "))
      << meta[0];
  fieldfile_ok(dir, {"export", "s.fld", "out.nc"});
  ASSERT_EQ(run_in(dir.path(),
                   "ncdump -v lon s.nc | sed -n '/^ lon =/,/;/p' > want.txt && "
                   "ncdump -v lon out.nc | sed -n '/^ lon =/,/;/p' > got.txt"),
            0);
  EXPECT_EQ(read_file(dir.file("got.txt")), read_file(dir.file("want.txt")));
  EXPECT_TRUE(read_file(dir.file("got.txt")).starts_with(" lon = -180, -170, "))
      << read_file(dir.file("got.txt"));

  ASSERT_EQ(
      run_in(dir.path(),
             "ncatted -a long_name,topo,o,c,\"$(printf '%20000s' '' | tr ' ' x)\" s.nc big.nc"),
      0);
  const Result big = fieldfile_ok(dir, {"import", "big.nc", "big.fld"});
  EXPECT_EQ(big.err, "");
  EXPECT_EQ(big.out, "big.fld: 4 pairs from 1 variable\n");
  EXPECT_EQ(char_lines(dir, "big.fld").size(), 3u);
  EXPECT_TRUE(without_char_pairs(dir, "s.fld") == without_char_pairs(dir, "big.fld"));
  fieldfile_ok(dir, {"export", "big.fld", "big-out.nc"});
  ASSERT_EQ(run_in(dir.path(),
                   "ncdump -h big.nc | grep topo:long_name > want.txt && ncdump -h big-out.nc | "
                   "grep topo:long_name > got.txt"),
            0);
  EXPECT_EQ(read_file(dir.file("got.txt")), read_file(dir.file("want.txt")));
  EXPECT_GT(read_file(dir.file("got.txt")).size(), 20000u);
}

// select takes the netCDF name a field's metadata keeps, as a CDO user gives it, and names the
// fields with their variables when none is chosen.
TEST(NetcdfMetadata, SelectTakesTheVariableNames) {
  NEED("command -v cdo", "cdo");
  TempDir dir;
  ASSERT_EQ(run_in(dir.path(), std::string(kCdoInput) + " 2> cdo.err"), 0)
      << read_file(dir.file("cdo.err"));
  fieldfile_ok(dir, {"import", "in.nc", "in.fld"});
  fieldfile_ok(dir, {"select", "in.fld", "by-name.fld", "--name", "ta"});
  fieldfile_ok(dir, {"select", "in.fld", "by-code.fld", "--name", "TA"});
  // Names in any case, as CDO users type them.
  fieldfile_ok(dir, {"select", "in.fld", "mixed.fld", "--name", "Ta"});
  EXPECT_TRUE(read_file(dir.file("by-name.fld")) == read_file(dir.file("in.fld")));
  EXPECT_TRUE(read_file(dir.file("by-code.fld")) == read_file(dir.file("in.fld")));
  EXPECT_TRUE(read_file(dir.file("mixed.fld")) == read_file(dir.file("in.fld")));
  const Result none = run_fieldfile(dir.path(), {"select", "in.fld", "none.fld", "--name", "tas"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "fieldfile: select: no field of in.fld is chosen; nothing is written; its fields are "
            "TA (ta; levels 100000, 85000, 50000 Pa; dates 2020-01-01T00:00:00, "
            "2020-01-01T06:00:00, 2020-01-01T12:00:00)\n");
}

}  // namespace
