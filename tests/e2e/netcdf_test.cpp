// fieldfile export and import end to end: field files made by the independent encoders of the test
// support (or by make) go to netCDF and back, and the netCDF files are read by the netCDF tools,
// CDO, NCO and Python's netCDF4 and xarray; netCDF files that are damaged or declare what they do
// not hold are refused. A test whose tool is missing is skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::entries;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::run_in;
using fld::test::TempDir;
using fld::test::text_pair;
using fld::test::write_file;
using Result = fld::test::Run;

bool have(const std::string& probe) { return run_in(".", "(" + probe + ") >/dev/null 2>&1") == 0; }
bool exports() {
  TempDir dir;
  return run_fieldfile(dir.path(), {"export", "--help"}).status == 0 &&
         run_fieldfile(dir.path(), {"export", "none.fld", "x.nc"}).err.find("without the netCDF") ==
             std::string::npos;
}

#define NEED(probe, what)                                              \
  if (!exports()) GTEST_SKIP() << "fieldfile was built without netCDF"; \
  if (!have(probe)) GTEST_SKIP() << what << " is not installed"

const char* const kPython = "/usr/bin/python3";

// Every value of `var`, in its netCDF order, as ncdump prints it with 17 digits.
std::vector<double> nc_values(const TempDir& dir, const std::string& file, const std::string& var) {
  EXPECT_EQ(run_in(dir.path(), "ncdump -p 17,17 -v " + var + " " + file + " > values.cdl"), 0);
  const std::string text = read_file(dir.file("values.cdl"));
  std::size_t at = text.find("\n " + var + " =", text.find("\ndata:"));
  std::vector<double> v;
  if (at == std::string::npos) return v;
  at = text.find('=', at) + 1;
  const std::string body = text.substr(at, text.find(';', at) - at);
  std::stringstream items(body);
  for (std::string item; std::getline(items, item, ',');) v.push_back(std::strtod(item.c_str(), nullptr));
  return v;
}

// The decoded values of every field pair, as fieldfile dump prints them; text pairs left out.
std::vector<double> dumped(const TempDir& dir, const std::string& file) {
  const Result r = run_fieldfile(dir.path(), {"dump", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> v;
  std::stringstream lines(r.out);
  bool text = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("pair "))
      text = line.find(": LABL ") != std::string::npos || line.find(": CHAR ") != std::string::npos;
    else if (!text)
      v.push_back(std::strtod(line.c_str(), nullptr));
  }
  return v;
}

void expect_bits(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    ASSERT_TRUE(got[k] == want[k] || (std::isnan(got[k]) && std::isnan(want[k])))
        << "value " << k << ": " << got[k] << " != " << want[k];
}

Result fieldfile_ok(const TempDir& dir, const std::vector<std::string>& args) {
  const Result r = run_fieldfile(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

const std::vector<std::string> kMake = {"--kind", "GRID", "--dims", "9", "5", "--levels",
                                        "1000,500,100", "--steps", "3", "--name", "TEMP", "--density"};

// ---------------------------------------------------------------------------------------------

TEST(NetcdfRoundTrip, ExportImportExportKeepsTheValues) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  for (const char* density : {"1", "2", "3", "4"}) {
    for (const char* format : {"--deflate", "--classic"}) {
      SCOPED_TRACE(std::string("density ") + density + " " + format);
      TempDir dir;
      std::vector<std::string> make = {"make", "in.fld"};
      make.insert(make.end(), kMake.begin(), kMake.end());
      make.push_back(density);
      fieldfile_ok(dir, make);
      std::vector<std::string> flags = {format};
      if (std::string(format) == "--deflate") flags.push_back("4");
      auto exp = [&](const char* in, const char* out) {
        std::vector<std::string> a = {"export", in, out, "--grid", "gaussian"};
        a.insert(a.end(), flags.begin(), flags.end());
        return fieldfile_ok(dir, a);
      };
      EXPECT_EQ(exp("in.fld", "a.nc").out, "a.nc: 1 variable, 3 steps, from 9 pairs in 3 sets\n");
      // Density 3 draws the writer's advisory first.
      EXPECT_TRUE(fieldfile_ok(dir, {"import", "a.nc", "b.fld", "--density", density})
                      .out.ends_with("b.fld: 9 pairs from 1 variable\n"));
      EXPECT_EQ(fieldfile_ok(dir, {"check", "b.fld"}).out, "b.fld: 9 pairs, 3 sets, no fault found\n");
      exp("b.fld", "b.nc");
      const std::vector<double> a = nc_values(dir, "a.nc", "TEMP"), b = nc_values(dir, "b.nc", "TEMP");
      ASSERT_EQ(a.size(), 9u * 45u);
      expect_bits(a, dumped(dir, "in.fld"));
      if (std::string(density) == "1") {
        expect_bits(b, a);
        EXPECT_EQ(read_file(dir.file("b.fld")), read_file(dir.file("in.fld")));
        continue;
      }
      ASSERT_EQ(b.size(), a.size());
      const int bits = 64 / std::atoi(density);
      for (std::size_t f = 0; f < 9; ++f) {  // per field: half a quantization step of its range
        double lo = a[f * 45], hi = lo;
        for (std::size_t k = 0; k < 45; ++k) lo = std::min(lo, a[f * 45 + k]), hi = std::max(hi, a[f * 45 + k]);
        const double half = 0.5 * (hi - lo) / (std::ldexp(1.0, std::min(bits, 31)) - 1.0);
        for (std::size_t k = 0; k < 45; ++k)
          EXPECT_LE(std::fabs(b[f * 45 + k] - a[f * 45 + k]), half) << "field " << f << " point " << k;
      }
    }
  }
}

// Two sets of TEMP between text pairs, and one of U.
std::vector<Pair> with_text() {
  return {Pair{"GRID", 6, "TEMP", 850, 3, 2, 12, 1, {1, 2, 3, 4, 5, 6}, {}, {}},
          Pair{"GRID", 6, "TEMP", 500, 3, 2, 12, 1, {7, 8, 9, 10, 11, 12}, {}, {}},
          text_pair("LABL"),
          Pair{"GRID", 6, "U", 850, 3, 2, 12, 1, {-1, -2, -3, -4, -5, -6}, {}, {}},
          text_pair("CHAR"),
          Pair{"GRID", 12, "TEMP", 850, 3, 2, 12, 1, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5}, {}, {}},
          Pair{"GRID", 12, "TEMP", 500, 3, 2, 12, 1, {6.5, 7.5, 8.5, 9.5, 10.5, 11.5}, {}, {}}};
}

TEST(NetcdfExport, HeaderShowsTheDimensionsAndAttributes) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(with_text()));
  EXPECT_EQ(fieldfile_ok(dir, {"export", "in.fld", "out.nc", "--grid", "regular"}).out,
            "out.nc: 2 variables, 2 steps, from 7 pairs in 3 sets\n");
  ASSERT_EQ(run_in(dir.path(), "ncdump -h out.nc > h.cdl && ncdump -k out.nc >> h.cdl"), 0);
  const std::string h = read_file(dir.file("h.cdl"));
  for (const char* want :
       {"time = UNLIMITED ; // (2 currently)", "lev = 2 ;", "lat = 2 ;", "lon = 3 ;",
        "double TEMP(time, lev, lat, lon) ;", "double U(time, lev_2, lat, lon) ;", "lev_2 = 1 ;",
        "TEMP:field_kind = \"GRID\" ;", "TEMP:label_word7 = 12 ;", "TEMP:packing_density = 1 ;",
        "lat:standard_name = \"latitude\" ;", "lat:units = \"degrees_north\" ;", "lon:axis = \"X\" ;",
        "lev:long_name = \"level code (label word 4)\" ;", "time:axis = \"T\" ;",
        ":Conventions = \"CF-1.8\" ;",
        ":LABL_1 = \"RUN 42 OF THE COUPLED MODEL, DAILY MEANS                                        \" ;",
        ":CHAR_2 = \"SOME TEXT               \" ;", "netCDF-4"}) {
    EXPECT_NE(h.find(want), std::string::npos) << want << "\nin\n" << h;
  }
  EXPECT_LT(h.find(":LABL_1"), h.find(":CHAR_2"));
  EXPECT_EQ(nc_values(dir, "out.nc", "time"), (std::vector<double>{6, 12}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lev"), (std::vector<double>{850, 500}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lat"), (std::vector<double>{-45, 45}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lon"), (std::vector<double>{0, 120, 240}));
  EXPECT_EQ(nc_values(dir, "out.nc", "TEMP"),
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5,
                                 7.5, 8.5, 9.5, 10.5, 11.5}));
  const std::vector<double> u = nc_values(dir, "out.nc", "U");  // step 12 holds no U
  ASSERT_EQ(u.size(), 12u);
  EXPECT_EQ(std::vector<double>(u.begin(), u.begin() + 6), (std::vector<double>{-1, -2, -3, -4, -5, -6}));

  ASSERT_EQ(fieldfile_ok(dir, {"export", "in.fld", "c.nc", "--classic", "--float", "--north-first",
                               "--grid", "regular"}).status, 0);
  ASSERT_EQ(run_in(dir.path(), "ncdump -h c.nc > c.cdl && ncdump -k c.nc >> c.cdl"), 0);
  const std::string c = read_file(dir.file("c.cdl"));
  EXPECT_NE(c.find("float TEMP(time, lev, lat, lon) ;"), std::string::npos) << c;
  EXPECT_NE(c.find("64-bit offset"), std::string::npos) << c;
  EXPECT_EQ(nc_values(dir, "c.nc", "lat"), (std::vector<double>{45, -45}));
}

TEST(NetcdfExport, CdoAndNcoReadTheExport) {
  NEED("command -v cdo && command -v ncks && command -v ncdump", "cdo, nco or netcdf-bin");
  TempDir dir;
  std::vector<std::string> make = {"make", "in.fld"};
  make.insert(make.end(), kMake.begin(), kMake.end());
  make.push_back("1");
  fieldfile_ok(dir, make);
  fieldfile_ok(dir, {"export", "in.fld", "out.nc", "--grid", "gaussian"});
  ASSERT_EQ(run_in(dir.path(), "cdo -s sinfo out.nc > sinfo.txt 2>&1"), 0) << read_file(dir.file("sinfo.txt"));
  const std::string sinfo = read_file(dir.file("sinfo.txt"));
  EXPECT_NE(sinfo.find("gaussian"), std::string::npos) << sinfo;
  EXPECT_NE(sinfo.find("points=45 (9x5)"), std::string::npos) << sinfo;
  EXPECT_NE(sinfo.find("levels=3"), std::string::npos) << sinfo;
  EXPECT_NE(sinfo.find("3 steps"), std::string::npos) << sinfo;
  ASSERT_EQ(run_in(dir.path(), "cdo -s -f nc copy out.nc copy.nc 2>cdo.err"), 0) << read_file(dir.file("cdo.err"));
  expect_bits(nc_values(dir, "copy.nc", "TEMP"), nc_values(dir, "out.nc", "TEMP"));
  ASSERT_EQ(run_in(dir.path(), "ncks -m out.nc > ncks.txt"), 0);
  const std::string m = read_file(dir.file("ncks.txt"));
  EXPECT_NE(m.find("TEMP"), std::string::npos) << m;
  EXPECT_NE(m.find("time = UNLIMITED ; // (3 currently)"), std::string::npos) << m;
}

TEST(NetcdfExport, PythonNetcdf4AndXarrayGiveWhatDumpGives) {
  NEED(std::string(kPython) + " -c 'import netCDF4, xarray'", "Python's netCDF4 or xarray");
  TempDir dir;
  std::vector<std::string> make = {"make", "in.fld"};
  make.insert(make.end(), kMake.begin(), kMake.end());
  make.push_back("2");
  fieldfile_ok(dir, make);
  fieldfile_ok(dir, {"export", "in.fld", "out.nc", "--grid", "gaussian", "--deflate", "1"});
  write_file(dir.file("read.py"),
             "import netCDF4, xarray\n"
             "d = netCDF4.Dataset('out.nc'); d.set_auto_mask(False)\n"
             "for v in d['TEMP'][:].ravel(): print(repr(float(v)))\n"
             "x = xarray.open_dataset('out.nc', decode_times=False)\n"
             "print(x['TEMP'].dims, x['TEMP'].attrs['field_kind'])\n"
             "for v in x['TEMP'].values.ravel(): print(repr(float(v)))\n");
  ASSERT_EQ(run_in(dir.path(), std::string(kPython) + " read.py > py.txt 2> py.err"), 0)
      << read_file(dir.file("py.err"));
  std::stringstream lines(read_file(dir.file("py.txt")));
  std::vector<double> by_netcdf4, by_xarray;
  std::vector<double>* into = &by_netcdf4;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("(")) {
      EXPECT_EQ(line, "('time', 'lev', 'lat', 'lon') GRID");
      into = &by_xarray;
      continue;
    }
    into->push_back(std::strtod(line.c_str(), nullptr));
  }
  const std::vector<double> want = dumped(dir, "in.fld");
  expect_bits(by_netcdf4, want);
  expect_bits(by_xarray, want);
}

// A field built from scratch by CDO goes in, through pillar, and back out as columns.
TEST(NetcdfImport, CdoFilesImportConvertAndExportBack) {
  NEED("command -v cdo && command -v ncdump", "cdo or netcdf-bin");
  const struct {
    const char* make;
    const char* var;
    const char* code;
    std::size_t points;
  } cases[] = {{"cdo -s -f nc const,1,r36x18 c.nc", "const", "CONS", 648},
               {"cdo -s -f nc -topo,r24x12 c.nc", "topo", "TOPO", 288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    TempDir dir;
    ASSERT_EQ(run_in(dir.path(), std::string(c.make) + " 2> cdo.err"), 0) << read_file(dir.file("cdo.err"));
    fieldfile_ok(dir, {"import", "c.nc", "c.fld"});
    fieldfile_ok(dir, {"check", "c.fld"});
    const std::vector<double> original = nc_values(dir, "c.nc", c.var);
    ASSERT_EQ(original.size(), c.points);
    expect_bits(dumped(dir, "c.fld"), original);
    fieldfile_ok(dir, {"export", "c.fld", "back.nc"});
    expect_bits(nc_values(dir, "back.nc", c.var), original);  // under its own name again

    const Result p = fld::test::run_pillar(dir.path(), {"c.fld", "cols.fld"});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(fieldfile_ok(dir, {"export", "cols.fld", "cols.nc"}).out,
              "cols.nc: 1 variable, 0 steps, from " + std::to_string(c.points) + " pairs in 1 sets\n");
    const std::string col = std::string(c.code) + "_step0";
    expect_bits(nc_values(dir, "cols.nc", col), original);
    ASSERT_EQ(run_in(dir.path(), "ncdump -h cols.nc > h.cdl"), 0);
    const std::string h = read_file(dir.file("h.cdl"));
    EXPECT_NE(h.find("double " + col + "(point, lev) ;"), std::string::npos) << h;
    EXPECT_NE(h.find("point = " + std::to_string(c.points) + " ;"), std::string::npos) << h;
  }
}

TEST(NetcdfImport, MissingValuesNamesAndLevels) {
  NEED("command -v ncatted && command -v ncdump", "nco or netcdf-bin");
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(with_text()));
  fieldfile_ok(dir, {"export", "in.fld", "a.nc"});
  ASSERT_EQ(run_in(dir.path(), "ncatted -a _FillValue,TEMP,o,d,5 a.nc m.nc"), 0);
  // Density 1: NaN; density 2: refused, unless --fill.
  fieldfile_ok(dir, {"import", "m.nc", "d1.fld", "--var", "TEMP"});
  const std::vector<double> d1 = dumped(dir, "d1.fld");
  ASSERT_EQ(d1.size(), 24u);
  EXPECT_TRUE(std::isnan(d1[4]));
  EXPECT_EQ(d1[5], 6);
  const Result refused = run_fieldfile(dir.path(), {"import", "m.nc", "d2.fld", "--density", "2"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "fieldfile: m.nc: variable TEMP: time index 0, level index 0 holds missing values (at latitude "
            "index 1, longitude index 1); density 2 cannot hold them: give --fill V or --density 1\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.nc", "d1.fld", "in.fld", "m.nc"}));
  fieldfile_ok(dir, {"import", "m.nc", "d2.fld", "--density", "2", "--fill", "0", "--var", "TEMP,U",
                     "--name", "T,UWND", "--level-scale", "0.1", "--step-from", "index", "--kind", "ZONL"});
  const Result ls = fieldfile_ok(dir, {"ls", "d2.fld"});
  EXPECT_NE(ls.out.find("ZONL          0  T            85        3        2          0    2"), std::string::npos) << ls.out;
  // U has no set at step 12: nothing is made up for it, --fill or not.
  EXPECT_EQ(ls.out.find("ZONL          1  UWND"), std::string::npos) << ls.out;
  // What the labels cannot hold, the names and the levels' values, is kept before each name's first set.
  EXPECT_NE(ls.out.find("     1            0  CHAR          0  T             0       11        1          0    1  "
                        "\"fieldfile-metadata 1: name=TEMP; long_name=TEMP; lev.name=lev; lev.values=85:850,50:500\"\n"),
            std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("  CHAR          0  UWND          0       10        1          0    1  "
                        "\"fieldfile-metadata 1: name=U; long_name=U; lev.name=lev_2; lev.values=85:850\"\n"),
            std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("7 pairs, 3 sets"), std::string::npos) << ls.out;
}

// The refusals: one line, status 1 for a file, 2 for a command line, and no file left behind.
TEST(NetcdfExport, RefusesInOneLineAndLeavesNoFile) {
  NEED("true", "");
  Pair coefficients{"SPEC", 1, "VORT", 1, 2, 1, 0, 1, {1, 2, 3, 4}, {}, {}};
  const struct {
    std::vector<Pair> pairs;
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}}, Pair{"GRID", 1, "TEMP", 2, 2, 1, 0, 1, {1, 2}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 2: level 2 of TEMP holds 2 x 1 values; the set's first level (pair 1) holds 3 x 1\n"},
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}}, coefficients},
       {},
       1,
       "fieldfile: in.fld: pair 2: a SPEC field (VORT) cannot be placed on a grid; export takes GRID and ZONL fields\n"},
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}}, Pair{"GRID", 2, "TEMP", 1, 1, 3, 0, 1, {1, 2, 3}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 2: TEMP appears as 1 level of GRID 1 x 3 here but as 1 level of GRID 3 x 1 at pair 1; "
       "one variable takes one shape\n"},
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}}, Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 2: a second set of TEMP at step 1\n"},
      {{Pair{"GRID", 1, "TEMP", 1, -4, -1, 0, 1, {1, 2, 3, 4}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 1: level 1 of TEMP holds -4 x -1 values; a field on a grid has at least 1 x 1\n"},
      {{}, {"--grid", "lambert"}, 2, "fieldfile: export: --grid takes index, gaussian or regular (fieldfile export --help)\n"},
      {{}, {"--deflate", "10"}, 2, "fieldfile: export: --deflate takes a level 0 ... 9 (fieldfile export --help)\n"},
      {{}, {"--classic", "--deflate", "1"}, 2, "fieldfile: export: --deflate needs netCDF-4; --classic files are not compressed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    write_file(dir.file("in.fld"), on_disk(c.pairs));
    std::vector<std::string> args = {"export", "in.fld", "out.nc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.fld"});
  }
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(with_text()));
  write_file(dir.file("out.nc"), "keep");
  const Result r = run_fieldfile(dir.path(), {"export", "in.fld", "out.nc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fieldfile: export: out.nc exists; give --force to replace it\n");
  EXPECT_EQ(read_file(dir.file("out.nc")), "keep");
  fieldfile_ok(dir, {"export", "in.fld", "out.nc", "--force"});
  EXPECT_NE(read_file(dir.file("out.nc")), "keep");
  const Result none = run_fieldfile(dir.path(), {"import", "out.nc", "x.fld", "--var", "lat"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "fieldfile: out.nc: variable lat: it has 1 dimensions; import takes 2 to 4\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.fld", "out.nc"}));
}

// The last column repeats the first on every level: left out of a located grid unless kept.
TEST(NetcdfExport, CyclicColumnIsLeftOutOnlyWhenItRepeatsEverywhere) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  const std::vector<double> cyclic = {1, 2, 3, 4, 1, 5, 6, 7, 8, 5};
  std::vector<double> broken = cyclic;
  broken[9] = 9;
  const struct {
    std::vector<double> second;
    std::vector<std::string> args;
    std::vector<double> lon;
  } cases[] = {
      {cyclic, {"--grid", "regular"}, {0, 90, 180, 270}},
      {cyclic, {"--grid", "gaussian", "--keep-cyclic"}, {0, 72, 144, 216, 288}},
      {cyclic, {}, {0, 1, 2, 3, 4}},
      {broken, {"--grid", "regular"}, {0, 72, 144, 216, 288}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("in.fld"), on_disk(std::vector<Pair>{Pair{"GRID", 0, "PS", 1, 5, 2, 0, 1, cyclic, {}, {}},
                                                             Pair{"GRID", 0, "PS", 2, 5, 2, 0, 1, c.second, {}, {}}}));
    std::vector<std::string> args = {"export", "in.fld", "out.nc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fieldfile_ok(dir, args);
    EXPECT_EQ(nc_values(dir, "out.nc", "lon"), c.lon);
    const std::vector<double> v = nc_values(dir, "out.nc", "PS");
    EXPECT_EQ(v.size(), 4 * c.lon.size());
    if (c.lon.size() == 4) {
      EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
    }
  }
}

// An independent computation of the Gaussian latitudes: every sign change of P_n on a fine grid of
// colatitudes, bisected in long double.
long double legendre(int n, long double x, long double* below = nullptr) {
  long double p0 = 1, p1 = x;
  for (int k = 2; k <= n; ++k) {
    const long double p = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
    p0 = p1;
    p1 = p;
  }
  if (below) *below = p0;
  return p1;
}

std::vector<long double> roots(int n) {
  std::vector<long double> r;
  const int grid = 40 * n;
  const long double pi = std::numbers::pi_v<long double>;
  for (int k = 0; k < grid; ++k) {
    long double a = pi * k / grid, b = pi * (k + 1) / grid;
    if ((legendre(n, std::cos(a)) > 0) == (legendre(n, std::cos(b)) > 0)) continue;
    for (int it = 0; it < 200; ++it) {
      const long double m = (a + b) / 2;
      ((legendre(n, std::cos(a)) > 0) == (legendre(n, std::cos(m)) > 0) ? a : b) = m;
    }
    r.push_back(90 - (a + b) / 2 * 180 / pi);  // north to south
  }
  return {r.rbegin(), r.rend()};
}

TEST(NetcdfExport, GaussianLatitudesAgainstAnIndependentComputation) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  for (const int n : {64, 96}) {
    SCOPED_TRACE(n);
    TempDir dir;
    fieldfile_ok(dir, {"make", "in.fld", "--kind", "GRID", "--dims", "2", std::to_string(n), "--levels", "1",
                       "--steps", "1", "--name", "PS", "--density", "1"});
    fieldfile_ok(dir, {"export", "in.fld", "out.nc", "--grid", "gaussian"});
    const std::vector<double> lat = nc_values(dir, "out.nc", "lat");
    const std::vector<long double> want = roots(n);
    ASSERT_EQ(lat.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(want.size(), static_cast<std::size_t>(n));
    long double weights = 0;
    const long double pi = std::numbers::pi_v<long double>;
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(lat[j], static_cast<double>(want[j]), 1e-12) << "latitude " << j;
      EXPECT_EQ(lat[j], -lat[n - 1 - j]) << "latitude " << j;
      const long double x = std::sin(lat[j] * pi / 180);
      long double below = 0;
      legendre(n, x, &below);
      weights += 2 * (1 - x * x) / (n * below * n * below);
    }
    EXPECT_NEAR(static_cast<double>(weights), 2.0, 1e-12);
    long double below = 0;
    const long double top = std::sin(lat[n - 1] * pi / 180);
    const long double p = legendre(n, top, &below);
    const long double slope = n * (below - top * p) / (1 - top * top);
    EXPECT_LT(std::fabs(static_cast<double>(p / slope)), 1e-14);  // the root, to the last bits
    EXPECT_GT(lat[n - 1], 87.8);
    fieldfile_ok(dir, {"export", "in.fld", "n.nc", "--grid", "gaussian", "--north-first"});
    EXPECT_EQ(nc_values(dir, "n.nc", "lat"), std::vector<double>(lat.rbegin(), lat.rend()));
  }
}

TEST(NetcdfExport, ColumnFilesExportAsPointsAndLevels) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  const std::string sample = std::string(EXAMPLES_DIR) + "/sample.fld";
  const Result p = fld::test::run_pillar(dir.path(), {sample, "cols.fld"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(fieldfile_ok(dir, {"export", "cols.fld", "cols.nc"}).out,
            "cols.nc: 4 variables, 0 steps, from 128 pairs in 4 sets\n");
  ASSERT_EQ(run_in(dir.path(), "ncdump -h cols.nc > h.cdl"), 0);
  const std::string h = read_file(dir.file("h.cdl"));
  for (const char* want : {"point = 32 ;", "lev = 4 ;", "double TEMP_step0(point, lev) ;", "double U_step1(point, lev) ;",
                           "TEMP_step0:grid_ilg = 8 ;", "TEMP_step0:grid_jlat = 4 ;", "TEMP_step0:field_kind = \"ZONL\" ;"})
    EXPECT_NE(h.find(want), std::string::npos) << want << "\n" << h;
  std::vector<double> all;
  for (const char* v : {"TEMP_step0", "U_step0", "TEMP_step1", "U_step1"}) {
    const std::vector<double> piece = nc_values(dir, "cols.nc", v);
    all.insert(all.end(), piece.begin(), piece.end());
  }
  expect_bits(all, dumped(dir, "cols.fld"));
}

// ---------------------------------------------------------------------------------------------
// What import must not invent, and the files it must refuse.

// A netCDF-3 classic file put together byte by byte, so that its header can say what no writer
// would: dimensions far larger than the file, names holding control characters.
struct CdfVar {
  std::string name;
  std::vector<std::uint32_t> dims;  // ids
  std::uint32_t begin = 0;          // 0: right after the header
};

std::string be32(std::uint64_t v) {
  std::string b(4, '\0');
  for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(k)] = static_cast<char>(v >> (24 - 8 * k));
  return b;
}

std::string cdf_name(const std::string& name) {
  std::string b = be32(name.size()) + name;
  b.resize((b.size() + 3) / 4 * 4, '\0');
  return b;
}

// Every variable holds doubles; `data` follows the header.
std::string classic_file(std::uint32_t numrecs, const std::vector<std::pair<std::string, std::uint32_t>>& dims,
                         std::vector<CdfVar> vars, const std::string& data) {
  const auto header = [&] {
    std::string h = std::string("CDF\x01", 4) + be32(numrecs) + be32(10) + be32(dims.size());
    for (const auto& [name, len] : dims) h += cdf_name(name) + be32(len);
    h += be32(0) + be32(0) + be32(11) + be32(vars.size());
    for (const CdfVar& v : vars) {
      h += cdf_name(v.name) + be32(v.dims.size());
      for (const std::uint32_t d : v.dims) h += be32(d);
      h += be32(0) + be32(0) + be32(6) + be32(8) + be32(v.begin);
    }
    return h;
  };
  const std::size_t size = header().size();
  for (CdfVar& v : vars)
    if (v.begin == 0) v.begin = static_cast<std::uint32_t>(size);
  return header() + data;
}

std::string doubles_be(const std::vector<double>& values) {
  std::string b;
  for (const double v : values) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    b += be32(bits >> 32) + be32(bits & 0xFFFFFFFFu);
  }
  return b;
}

// A name that has no set at a step, and a field whose values are all NaN: export writes the
// declared fill value where no set was, import leaves that out and keeps the NaN field, so the
// pairs that come back are the pairs that went out, in every format.
TEST(NetcdfRoundTrip, NameWithoutASetAtAStepComesBackAsItWent) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Pair> pairs = {
      Pair{"GRID", 6, "TEMP", 850, 3, 2, 0, 1, {1, 2, 3, 4, 5, 6}, {}, {}},
      Pair{"GRID", 6, "TEMP", 500, 3, 2, 0, 1, {7, 8, 9, 10, 11, 12}, {}, {}},
      Pair{"GRID", 6, "U", 850, 3, 2, 0, 1, {nan, nan, nan, nan, nan, nan}, {}, {}},
      Pair{"GRID", 12, "TEMP", 850, 3, 2, 0, 1, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5}, {}, {}},
      Pair{"GRID", 12, "TEMP", 500, 3, 2, 0, 1, {6.5, 7.5, 8.5, 9.5, 10.5, nan}, {}, {}},
      Pair{"GRID", 18, "TEMP", 850, 3, 2, 0, 1, {-1, -2, -3, -4, -5, -6}, {}, {}},
      Pair{"GRID", 18, "TEMP", 500, 3, 2, 0, 1, {-7, -8, -9, -10, -11, -12}, {}, {}},
      Pair{"GRID", 18, "U", 850, 3, 2, 0, 1, {1, 2, 3, 4, 5, 6}, {}, {}}};
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, {"--classic"}, {"--float"}, {"--classic", "--float"}, {"--deflate", "5"}}) {
    std::string trace;
    for (const std::string& f : flags) trace += f + " ";
    SCOPED_TRACE(trace);
    TempDir dir;
    write_file(dir.file("in.fld"), on_disk(pairs));
    std::vector<std::string> args = {"export", "in.fld", "out.nc"};
    args.insert(args.end(), flags.begin(), flags.end());
    fieldfile_ok(dir, args);
    ASSERT_EQ(run_in(dir.path(), "ncdump -h out.nc > h.cdl"), 0);
    const bool as_float = std::find(flags.begin(), flags.end(), "--float") != flags.end();
    EXPECT_NE(read_file(dir.file("h.cdl")).find(as_float ? "U:_FillValue = 9.96921e+36f ;" : "U:_FillValue = 9.96920996838687e+36 ;"),
              std::string::npos) << read_file(dir.file("h.cdl"));
    // U at step 12, the second time index, holds the fill value, which ncdump shows as _; the
    // NaN of step 6 is data.
    ASSERT_EQ(run_in(dir.path(), "ncdump -v U out.nc > u.cdl"), 0);
    const std::string u = read_file(dir.file("u.cdl"));
    const std::string values = u.substr(u.find("\n U ="));
    const std::string n = as_float ? "NaNf" : "NaN";
    const std::string nans = "  " + n + ", " + n + ", " + n + ",\n";
    EXPECT_NE(values.find(nans + nans + "  _, _, _,\n  _, _, _,\n  1, 2, 3,\n"), std::string::npos) << u;
    EXPECT_EQ(fieldfile_ok(dir, {"import", "out.nc", "back.fld"}).out, "back.fld: 8 pairs from 2 variables\n");
    EXPECT_TRUE(read_file(dir.file("back.fld")) == read_file(dir.file("in.fld")))
        << fieldfile_ok(dir, {"ls", "back.fld"}).out;
  }
}

// Import refuses what it cannot take whole: one line naming the file and what is wrong, status 1,
// nothing printed and no file left.
void expect_refused(const TempDir& dir, const std::vector<std::string>& args, const std::string& err) {
  const std::vector<std::string> before = entries(dir.path());
  const Result r = run_fieldfile(dir.path(), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entries(dir.path()), before);
}

// A netCDF-3 file cut short: the library would read the missing bytes as zeros. With TEMP of 3
// levels of 9 x 5 doubles the records are 8 + 1080 bytes, time's value first.
TEST(NetcdfImport, RefusesAFileCutShortNamingTheVariable) {
  NEED("command -v nccopy", "nccopy (netcdf-bin)");
  TempDir dir;
  std::vector<std::string> make = {"make", "in.fld"};
  make.insert(make.end(), kMake.begin(), kMake.end());
  make.push_back("1");
  fieldfile_ok(dir, make);
  fieldfile_ok(dir, {"export", "in.fld", "offset64.nc", "--classic"});
  ASSERT_EQ(run_in(dir.path(), "nccopy -k classic offset64.nc classic.nc && nccopy -k cdf5 offset64.nc cdf5.nc"), 0);
  for (const char* file : {"classic.nc", "offset64.nc", "cdf5.nc"}) {
    SCOPED_TRACE(file);
    const std::string whole = read_file(dir.file(file));
    const std::size_t full = whole.size(), last_time_end = full - 1080;
    const auto line = [&](const char* var, std::size_t end, std::size_t size) {
      return "fieldfile: cut.nc: variable " + std::string(var) + ": its data ends at byte " + std::to_string(end) +
             "; the file holds " + std::to_string(size) + " bytes (is it cut short?)\n";
    };
    for (const auto& [size, err] : {std::pair{full - 1, line("TEMP", full, full - 1)},
                                   std::pair{full - 100, line("TEMP", full, full - 100)},
                                   std::pair{last_time_end - 1, line("time", last_time_end, last_time_end - 1)},
                                   std::pair{last_time_end - 1088, line("time", last_time_end, last_time_end - 1088)}}) {
      SCOPED_TRACE(size);
      write_file(dir.file("cut.nc"), whole.substr(0, size));
      expect_refused(dir, {"import", "cut.nc", "out.fld"}, err);
    }
    write_file(dir.file("cut.nc"), whole);
    EXPECT_EQ(fieldfile_ok(dir, {"import", "cut.nc", "whole.fld", "--force"}).out, "whole.fld: 9 pairs from 1 variable\n");
  }
  // netCDF-4: the library itself finds the file damaged.
  fieldfile_ok(dir, {"export", "in.fld", "nc4.nc"});
  const std::string whole = read_file(dir.file("nc4.nc"));
  for (const std::size_t size : {whole.size() - 100, whole.size() / 2, std::size_t{2000}}) {
    SCOPED_TRACE(size);
    write_file(dir.file("cut4.nc"), whole.substr(0, size));
    const std::vector<std::string> before = entries(dir.path());
    const Result r = run_fieldfile(dir.path(), {"import", "cut4.nc", "out4.fld"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("fieldfile: cut4.nc: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(entries(dir.path()), before);
  }
}

// Small files whose headers declare what they do not hold, or names that are not text: each
// refused in one line, the names shown with their control characters escaped.
TEST(NetcdfImport, RefusesHeadersThatDeclareMoreThanTheFileHolds) {
  NEED("true", "");
  const std::vector<std::pair<std::string, std::uint32_t>> grid = {{"time", 0}, {"lat", 1}, {"lon", 2}};
  const std::string twelve = doubles_be({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a grid of 2^40 points",
       classic_file(0, {{"lat", 1u << 20}, {"lon", 1u << 20}}, {{"T", {0, 1}}}, twelve),
       {},
       "variable T: its data ends at byte 8796093022304; the file holds 192 bytes (is it cut short?)"},
      {"100000 records of one",
       classic_file(100000, grid, {{"T", {0, 1, 2}}}, twelve),
       {},
       "variable T: its data ends at byte 1600112; the file holds 208 bytes (is it cut short?)"},
      {"a variable that begins past the end",
       classic_file(1, grid, {{"T", {0, 1, 2}, 100000}}, twelve),
       {},
       "variable T: its data ends at byte 100016; the file holds 208 bytes (is it cut short?)"},
      {"a dimension of 2^32 - 1 records",
       classic_file(0xFFFFFFFEu, grid, {{"T", {0, 1, 2}}}, twelve),
       {},
       "variable T: its data ends at byte 68719476816; the file holds 208 bytes (is it cut short?)"},
      {"a header cut inside a name",
       classic_file(1, grid, {{"T", {0, 1, 2}}}, "").substr(0, 40),
       {},
       "the header runs past the end of the file, which holds 40 bytes (is it cut short?)"},
      {"names with control characters",
       classic_file(1, {{"time", 0}, {"la\nt", 2}, {"lon", 3}}, {{"T\x1b[2J", {0, 1, 2}}}, twelve.substr(0, 48)),
       {},
       "no variable of 2 to 4 dimensions maps to fields of latitude and longitude; variable T\\x1b[2J: "
       "dimension la\\nt (length 2) is none of time, level, latitude and longitude"},
      {"a --var with control characters",
       classic_file(1, {{"time", 0}, {"lat", 2}, {"lon", 3}}, {{"T\x1b[2J", {0, 1, 2}}}, twelve.substr(0, 48)),
       {"--var", "T\x1b[2J"},
       "variable T\\x1b[2J: its name gives no field name of 4 printable characters; give --name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in.nc"), c.file);
    std::vector<std::string> args = {"import", "in.nc", "out.fld"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_refused(dir, args, "fieldfile: in.nc: " + c.err + "\n");
  }
  // The same header with the data it declares imports.
  TempDir dir;
  write_file(dir.file("in.nc"), classic_file(2, {{"time", 0}, {"lat", 2}, {"lon", 3}}, {{"T", {0, 1, 2}}}, twelve));
  EXPECT_EQ(fieldfile_ok(dir, {"import", "in.nc", "out.fld"}).out, "out.fld: 2 pairs from 1 variable\n");
  EXPECT_EQ(dumped(dir, "out.fld"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// A netCDF file made from its CDL text by ncgen, in the format ncgen's -k names.
void ncgen(const TempDir& dir, const std::string& file, const std::string& kind, const std::string& cdl) {
  write_file(dir.file("in.cdl"), cdl);
  ASSERT_EQ(run_in(dir.path(), "ncgen -k " + kind + " -o " + file + " in.cdl"), 0);
}

// Whole numbers are compared in their own type: 2^63 - 2 is data beside a _FillValue of 2^63 - 1,
// though both are 2^63 as doubles. Without a _FillValue the type's default fill is the missing
// value, as the library fills with it.
TEST(NetcdfImport, Int64ValuesAreComparedInTheirOwnType) {
  NEED("command -v ncgen && command -v nccopy", "ncgen or nccopy (netcdf-bin)");
  const double big = 9223372036854775808.0, nan = std::numeric_limits<double>::quiet_NaN();
  for (const char* kind : {"nc4", "cdf5"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    // ncgen writes CDF5 int64 data cut to 32 bits; nccopy copies it whole.
    ncgen(dir, "q4.nc", "nc4", R"(netcdf q {
dimensions:
  lat = 1 ;
  lon = 4 ;
variables:
  int64 Q(lat, lon) ;
    Q:_FillValue = 9223372036854775807LL ;
  int64 R(lat, lon) ;
data:
  Q = 9223372036854775806LL, 1LL, 9223372036854775807LL, -9223372036854775806LL ;
  R = -9223372036854775806LL, -9223372036854775805LL, 0LL, 1LL ;
})");
    ASSERT_EQ(run_in(dir.path(), std::string("nccopy -k ") + kind + " q4.nc q.nc"), 0);
    EXPECT_EQ(fieldfile_ok(dir, {"import", "q.nc", "q.fld"}).out, "q.fld: 2 pairs from 2 variables\n");
    expect_bits(dumped(dir, "q.fld"), {big, 1, nan, -big, nan, -big, 0, 1});
  }
}

// A scale_factor, add_offset or missing value that is text says nothing a number can use: the
// variable is refused, naming the attribute. Without --var, variables that map are imported
// and the others left out.
TEST(NetcdfImport, RefusesTextWhereANumberBelongs) {
  NEED("command -v ncgen", "ncgen (netcdf-bin)");
  TempDir dir;
  ncgen(dir, "s.nc", "nc4", R"(netcdf s {
dimensions:
  lat = 1 ;
  lon = 3 ;
variables:
  short T(lat, lon) ;
    T:scale_factor = "0.5" ;
  short U(lat, lon) ;
    U:add_offset = "273.15" ;
  short V(lat, lon) ;
    V:missing_value = "-1" ;
  short W(lat, lon) ;
    W:scale_factor = 0.5f ;
    W:add_offset = 10.f ;
data:
  T = 1, 2, 3 ;
  U = 1, 2, 3 ;
  V = 1, 2, 3 ;
  W = 1, 2, 3 ;
})");
  for (const auto& [var, att] : {std::pair{"T", "scale_factor"}, {"U", "add_offset"}, {"V", "missing_value"}}) {
    expect_refused(dir, {"import", "s.nc", "out.fld", "--var", var},
                   std::string("fieldfile: s.nc: variable ") + var + ": attribute " + att + " is text; it must be a number\n");
  }
  EXPECT_EQ(fieldfile_ok(dir, {"import", "s.nc", "out.fld"}).out, "out.fld: 1 pair from 1 variable\n");
  expect_bits(dumped(dir, "out.fld"), {10.5, 11, 11.5});
}

// When no variable maps, the line says why for each one but the coordinates.
TEST(NetcdfImport, SaysWhyEachVariableIsRefused) {
  NEED("command -v ncgen", "ncgen (netcdf-bin)");
  TempDir dir;
  ncgen(dir, "r.nc", "nc4", R"(netcdf r {
dimensions:
  time = 2 ;
  bnds = 2 ;
  lat = 2 ;
  lon = 3 ;
  strlen = 4 ;
variables:
  double time(time) ;
    time:units = "hours since 2000-01-01" ;
  double time_bnds(time, bnds) ;
  char label(lat, strlen) ;
  double T(time, lat, lon) ;
    T:scale_factor = "2" ;
  double one(lon) ;
data:
  time = 0, 6 ;
})");
  expect_refused(dir, {"import", "r.nc", "out.fld"},
                 "fieldfile: r.nc: no variable of 2 to 4 dimensions maps to fields of latitude and longitude; "
                 "variable time_bnds: dimension bnds (length 2) is none of time, level, latitude and longitude; "
                 "variable label: it holds text; variable T: attribute scale_factor is text; it must be a number; "
                 "variable one: it has 1 dimensions; import takes 2 to 4\n");
}

// A netCDF-4 file of a few kilobytes may declare a grid of 2^40 points, which nothing holds: it
// is refused before anything is allocated for it.
TEST(NetcdfImport, RefusesANetcdf4GridLargerThanTheFileCanHold) {
  NEED("command -v ncgen", "ncgen (netcdf-bin)");
  TempDir dir;
  ncgen(dir, "h.nc", "nc4", "netcdf h {\ndimensions:\n  lat = 1048576 ;\n  lon = 1048576 ;\nvariables:\n  double T(lat, lon) ;\n}\n");
  const std::string size = std::to_string(read_file(dir.file("h.nc")).size());
  expect_refused(dir, {"import", "h.nc", "out.fld"},
                 "fieldfile: h.nc: no variable of 2 to 4 dimensions maps to fields of latitude and longitude; "
                 "variable T: it declares 8796093022208 bytes of values, more than 1032 times the file's " + size +
                     " bytes, which no compression reaches\n");
}

// Every input kept from fuzzing import: the seeds import, and every input ends in time either
// imported (status 0, its one line, a sound field file) or refused in one line with no file left.
TEST(NetcdfImport, FuzzingInputs) {
  NEED("true", "");
  const std::string root = std::string(TEST_SOURCE_DIR) + "/fuzz/import/";
  for (const char* folder : {"seeds", "regressions"}) {
    for (const auto& e : std::filesystem::directory_iterator(root + folder)) {
      SCOPED_TRACE(e.path().string());
      TempDir dir;
      write_file(dir.file("in.nc"), read_file(e.path().string()));
      const Result r = fld::test::run_program(FIELDFILE_EXECUTABLE, dir.path(),
                                              {"fieldfile", "import", "in.nc", "out.fld"}, {}, 20);
      ASSERT_FALSE(r.timed_out);
      if (std::string_view(folder) == "seeds") {
        EXPECT_EQ(r.status, 0) << r.err;
      }
      if (r.status == 0) {
        EXPECT_TRUE(r.out.starts_with("out.fld: ")) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(run_fieldfile(dir.path(), {"check", "out.fld"}).status, 0);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("fieldfile: in.nc: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.nc"});
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Memory that cannot be had, here a field of 2048 x 2048 doubles under a limit of 110 MB of
// address space, ends the command with one line and no file, not with an abort.
TEST(NetcdfImport, MemoryThatCannotBeHadEndsInOneLine) {
  NEED("true", "");
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  TempDir dir;
  const std::string limited = std::string("ulimit -v 110000; ") + FIELDFILE_EXECUTABLE + " import ";
  write_file(dir.file("small.nc"), classic_file(0, {{"lat", 1}, {"lon", 2}}, {{"T", {0, 1}}}, doubles_be({1, 2})));
  if (run_in(dir.path(), limited + "small.nc small.fld > /dev/null 2>&1 && rm small.nc small.fld") != 0)
    GTEST_SKIP() << "fieldfile needs more than the limit to convert a small file here";
  write_file(dir.file("in.nc"),
             classic_file(0, {{"lat", 2048}, {"lon", 2048}}, {{"T", {0, 1}}}, std::string(std::size_t{8} << 22, '\0')));
  const int status = run_in(dir.path(), limited + "in.nc out.fld 2> err.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(dir.file("err.txt")), "fieldfile: in.nc: there is not enough memory to convert it\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err.txt", "in.nc"}));
}

}  // namespace
