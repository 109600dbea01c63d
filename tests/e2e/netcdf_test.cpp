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
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/fixtures.h"
#include "support/netcdf_tools.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::entries;
using fld::test::fieldfile_ok;
using fld::test::kPython;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::run_in;
using fld::test::TempDir;
using fld::test::text_pair;
using fld::test::write_file;
using Result = fld::test::Run;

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
  for (std::string item; std::getline(items, item, ',');)
    v.push_back(std::strtod(item.c_str(), nullptr));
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

// The bytes of `file` without its text pairs: the fields as they lie beside the metadata.
std::string field_pairs(const TempDir& dir, const std::string& file) {
  const Result r = run_fieldfile(
      dir.path(), {"select", file, "fields-only.fld", "--text-pairs", "drop", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir.file("fields-only.fld"));
}

void expect_bits(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    ASSERT_TRUE(got[k] == want[k] || (std::isnan(got[k]) && std::isnan(want[k])))
        << "value " << k << ": " << got[k] << " != " << want[k];
}

const std::vector<std::string> kMake = {"--kind", "GRID",     "--dims",       "9",
                                        "5",      "--levels", "1000,500,100", "--steps",
                                        "3",      "--name",   "TEMP",         "--density"};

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
      EXPECT_EQ(fieldfile_ok(dir, {"check", "b.fld"}).out,
                "b.fld: 9 pairs, 3 sets, no fault found\n");
      exp("b.fld", "b.nc");
      const std::vector<double> a = nc_values(dir, "a.nc", "TEMP"),
                                b = nc_values(dir, "b.nc", "TEMP");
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
        for (std::size_t k = 0; k < 45; ++k)
          lo = std::min(lo, a[f * 45 + k]), hi = std::max(hi, a[f * 45 + k]);
        const double half = 0.5 * (hi - lo) / (std::ldexp(1.0, std::min(bits, 31)) - 1.0);
        for (std::size_t k = 0; k < 45; ++k)
          EXPECT_LE(std::fabs(b[f * 45 + k] - a[f * 45 + k]), half)
              << "field " << f << " point " << k;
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

// The bytes read from `file` by the run that `trace` (strace's lines) follows, on every descriptor
// opened on it, until that descriptor is closed.
std::int64_t bytes_read(const std::string& trace, const std::string& file) {
  std::istringstream lines(trace);
  std::vector<bool> on_file;
  std::int64_t total = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('('), close = line.rfind(") = ");
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string call = line.substr(0, open);
    const long result = std::atol(line.c_str() + close + 4);
    if (call == "openat" && result >= 0) {
      if (on_file.size() <= static_cast<std::size_t>(result)) on_file.resize(result + 1);
      on_file[result] = line.find("\"" + file + "\"") != std::string::npos;
      continue;
    }
    const long fd = std::atol(line.c_str() + open + 1);
    if (fd < 0 || static_cast<std::size_t>(fd) >= on_file.size() || !on_file[fd]) continue;
    if (call == "close") on_file[fd] = false;
    if ((call == "read" || call == "pread64") && result > 0) total += result;
  }
  return total;
}

// Export reads the labels, and then the values of each pair once: the file, the first buffer's
// worth (1 MiB) and a page a label more, not the file twice.
TEST(NetcdfExport, ReadsItsInputOnce) {
  NEED("command -v strace", "strace");
  TempDir dir;
  fieldfile_ok(dir, {"make", "in.fld", "--kind", "GRID", "--dims", "192", "96", "--levels", "1,2,3",
                     "--steps", "8", "--name", "TEMP,U", "--density", "1"});
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(dir.file("in.fld")));
  for (const char* format : {"--classic", "--float"}) {
    SCOPED_TRACE(format);
    // The leak checker of a sanitizer build cannot run under strace.
    ASSERT_EQ(run_in(dir.path(),
                     "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -e "
                     "trace=openat,close,read,pread64 -o trace.txt '" +
                         std::string(FIELDFILE_EXECUTABLE) + "' export in.fld out.nc --force " +
                         format + " >/dev/null"),
              0);
    const std::int64_t read = bytes_read(read_file(dir.file("trace.txt")), "in.fld");
    EXPECT_GE(read, size);
    EXPECT_LE(read, size + (1 << 20) + size / 20);
  }
}

// The text pairs export made global attributes of come back from import as pairs, first, with
// their kinds and texts; exported again they are the same attributes. Nothing of the field file
// is lost on the way.
TEST(NetcdfRoundTrip, TextPairsComeBackAsPairs) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(with_text()));
  fieldfile_ok(dir, {"export", "in.fld", "a.nc", "--grid", "regular"});
  EXPECT_EQ(fieldfile_ok(dir, {"import", "a.nc", "b.fld"}).out,
            "b.fld: 7 pairs from 2 variables\n");
  const Result listed = fieldfile_ok(dir, {"ls", "b.fld"});
  const std::vector<Pair> text = {text_pair("LABL"), text_pair("CHAR")};
  std::string b = read_file(dir.file("b.fld"));
  Pair labl = text[0], chr = text[1];
  labl.name = chr.name = "";
  labl.step = chr.step = chr.level = 0;
  EXPECT_TRUE(b.starts_with(on_disk({labl, chr}))) << listed.out;
  fieldfile_ok(dir, {"export", "b.fld", "b.nc"});
  ASSERT_EQ(run_in(dir.path(),
                   "ncdump -h a.nc | grep -E ':(LABL|CHAR)_' > a.txt && "
                   "ncdump -h b.nc | grep -E ':(LABL|CHAR)_' > b.txt"),
            0);
  EXPECT_EQ(read_file(dir.file("b.txt")), read_file(dir.file("a.txt")));
  EXPECT_NE(read_file(dir.file("a.txt")).find(":LABL_1"), std::string::npos);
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
        "lat:standard_name = \"latitude\" ;", "lat:units = \"degrees_north\" ;",
        "lon:axis = \"X\" ;", "lev:long_name = \"level code (label word 4)\" ;",
        "time:axis = \"T\" ;", ":Conventions = \"CF-1.8\" ;",
        ":LABL_1 = \"RUN 42 OF THE COUPLED MODEL, DAILY MEANS                                      "
        "  \" ;",
        ":CHAR_2 = \"SOME TEXT               \" ;", "netCDF-4"}) {
    EXPECT_NE(h.find(want), std::string::npos) << want << "\nin\n" << h;
  }
  EXPECT_LT(h.find(":LABL_1"), h.find(":CHAR_2"));
  EXPECT_EQ(nc_values(dir, "out.nc", "time"), (std::vector<double>{6, 12}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lev"), (std::vector<double>{850, 500}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lat"), (std::vector<double>{-45, 45}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lon"), (std::vector<double>{0, 120, 240}));
  EXPECT_EQ(nc_values(dir, "out.nc", "TEMP"),
            (std::vector<double>{1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,   12,
                                 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5}));
  const std::vector<double> u = nc_values(dir, "out.nc", "U");  // step 12 holds no U
  ASSERT_EQ(u.size(), 12u);
  EXPECT_EQ(std::vector<double>(u.begin(), u.begin() + 6),
            (std::vector<double>{-1, -2, -3, -4, -5, -6}));

  ASSERT_EQ(fieldfile_ok(dir, {"export", "in.fld", "c.nc", "--classic", "--float", "--north-first",
                               "--grid", "regular"})
                .status,
            0);
  ASSERT_EQ(run_in(dir.path(), "ncdump -h c.nc > c.cdl && ncdump -k c.nc >> c.cdl"), 0);
  const std::string c = read_file(dir.file("c.cdl"));
  EXPECT_NE(c.find("float TEMP(time, lev, lat, lon) ;"), std::string::npos) << c;
  EXPECT_NE(c.find("64-bit offset"), std::string::npos) << c;
  EXPECT_EQ(nc_values(dir, "c.nc", "lat"), (std::vector<double>{45, -45}));
  // --north-first says the rows run north to south: the latitudes follow them, the values stay.
  EXPECT_EQ(nc_values(dir, "c.nc", "TEMP"),
            (std::vector<double>{1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,   12,
                                 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5}));
}

TEST(NetcdfExport, CdoAndNcoReadTheExport) {
  NEED("command -v cdo && command -v ncks && command -v ncdump", "cdo, nco or netcdf-bin");
  TempDir dir;
  std::vector<std::string> make = {"make", "in.fld"};
  make.insert(make.end(), kMake.begin(), kMake.end());
  make.push_back("1");
  fieldfile_ok(dir, make);
  fieldfile_ok(dir, {"export", "in.fld", "out.nc", "--grid", "gaussian"});
  ASSERT_EQ(run_in(dir.path(), "cdo -s sinfo out.nc > sinfo.txt 2>&1"), 0)
      << read_file(dir.file("sinfo.txt"));
  const std::string sinfo = read_file(dir.file("sinfo.txt"));
  EXPECT_NE(sinfo.find("gaussian"), std::string::npos) << sinfo;
  EXPECT_NE(sinfo.find("points=45 (9x5)"), std::string::npos) << sinfo;
  EXPECT_NE(sinfo.find("levels=3"), std::string::npos) << sinfo;
  EXPECT_NE(sinfo.find("3 steps"), std::string::npos) << sinfo;
  ASSERT_EQ(run_in(dir.path(), "cdo -s -f nc copy out.nc copy.nc 2>cdo.err"), 0)
      << read_file(dir.file("cdo.err"));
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
    ASSERT_EQ(run_in(dir.path(), std::string(c.make) + " 2> cdo.err"), 0)
        << read_file(dir.file("cdo.err"));
    fieldfile_ok(dir, {"import", "c.nc", "c.fld"});
    fieldfile_ok(dir, {"check", "c.fld"});
    const std::vector<double> original = nc_values(dir, "c.nc", c.var);
    ASSERT_EQ(original.size(), c.points);
    expect_bits(dumped(dir, "c.fld"), original);
    fieldfile_ok(dir, {"export", "c.fld", "back.nc"});
    expect_bits(nc_values(dir, "back.nc", c.var), original);  // under its own name again

    const Result p = fld::test::run_pillar(dir.path(), {"c.fld", "cols.fld"});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(
        fieldfile_ok(dir, {"export", "cols.fld", "cols.nc"}).out,
        "cols.nc: 1 variable, 1 step, from " + std::to_string(c.points) + " pairs in 1 sets\n");
    const std::string col = c.code;
    expect_bits(nc_values(dir, "cols.nc", col), original);
    ASSERT_EQ(run_in(dir.path(), "ncdump -h cols.nc > h.cdl"), 0);
    const std::string h = read_file(dir.file("h.cdl"));
    EXPECT_NE(h.find("double " + col + "(time, point, lev) ;"), std::string::npos) << h;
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
  EXPECT_EQ(
      refused.err,
      "fieldfile: m.nc: variable TEMP: time index 0, level index 0 holds missing values (at "
      "latitude "
      "index 1, longitude index 1); density 2 cannot hold them: give --fill V or --density 1\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.nc", "d1.fld", "in.fld", "m.nc"}));
  fieldfile_ok(
      dir, {"import", "m.nc", "d2.fld", "--density", "2", "--fill", "0", "--var", "TEMP,U",
            "--name", "T,UWND", "--level-scale", "0.1", "--step-from", "index", "--kind", "ZONL"});
  const Result ls = fieldfile_ok(dir, {"ls", "d2.fld"});
  EXPECT_NE(ls.out.find("ZONL          0  T            85        3        2          0    2"),
            std::string::npos)
      << ls.out;
  // U has no set at step 12: nothing is made up for it, --fill or not.
  EXPECT_EQ(ls.out.find("ZONL          1  UWND"), std::string::npos) << ls.out;
  // The text pairs export kept as attributes come first, then what the labels cannot hold, the
  // names and the levels' values, before each name's first set.
  EXPECT_TRUE(ls.out.find("     1            0  LABL") != std::string::npos &&
              ls.out.find("     2          160  CHAR") != std::string::npos)
      << ls.out;
  EXPECT_NE(ls.out.find("     3          264  CHAR          0  T             0       11        1   "
                        "       0    1  "
                        "\"fieldfile-metadata 1: name=TEMP; long_name=TEMP; lev.name=lev; "
                        "lev.values=85:850,50:500\"\n"),
            std::string::npos)
      << ls.out;
  EXPECT_NE(
      ls.out.find(
          "  CHAR          0  UWND          0       10        1          0    1  "
          "\"fieldfile-metadata 1: name=U; long_name=U; lev.name=lev_2; lev.values=85:850\"\n"),
      std::string::npos)
      << ls.out;
  EXPECT_NE(ls.out.find("9 pairs, 3 sets"), std::string::npos) << ls.out;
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
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}},
        Pair{"GRID", 1, "TEMP", 2, 2, 1, 0, 1, {1, 2}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 2: level 2 of TEMP holds 2 x 1 values; the set's first level (pair "
       "1) holds 3 x 1\n"},
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}}, coefficients},
       {},
       1,
       "fieldfile: in.fld: pair 2: a SPEC field (VORT) cannot be placed on a grid; export takes "
       "GRID and ZONL fields\n"},
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}},
        Pair{"GRID", 2, "TEMP", 1, 1, 3, 0, 1, {1, 2, 3}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 2: TEMP appears as 1 level of GRID 1 x 3 here but as 1 level of "
       "GRID 3 x 1 at pair 1; "
       "one variable takes one shape\n"},
      {{Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}},
        Pair{"GRID", 1, "TEMP", 1, 3, 1, 0, 1, {1, 2, 3}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 2: a second set of TEMP at step 1\n"},
      {{Pair{"GRID", 1, "TEMP", 1, -4, -1, 0, 1, {1, 2, 3, 4}, {}, {}}},
       {},
       1,
       "fieldfile: in.fld: pair 1: level 1 of TEMP holds -4 x -1 values; a field on a grid has at "
       "least 1 x 1\n"},
      {{Pair{"GRID", 1, "TEMP", 1, 1, 70000, 0, 1, std::vector<double>(70000), {}, {}}},
       {"--grid", "gaussian"},
       1,
       "fieldfile: in.fld: TEMP has 70000 rows, more than a Gaussian grid of at most 65536 rows "
       "can place; read it on the index grid\n"},
      {{},
       {"--grid", "lambert"},
       2,
       "fieldfile: export: --grid takes index, gaussian or regular (fieldfile export --help)\n"},
      {{},
       {"--deflate", "10"},
       2,
       "fieldfile: export: --deflate takes a level 0 ... 9 (fieldfile export --help)\n"},
      {{},
       {"--classic", "--deflate", "1"},
       2,
       "fieldfile: export: --deflate needs netCDF-4; --classic files are not compressed\n"},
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
  EXPECT_EQ(none.err, "fieldfile: out.nc: variable lat: it has no longitude dimension\n");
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
    write_file(dir.file("in.fld"),
               on_disk(std::vector<Pair>{Pair{"GRID", 0, "PS", 1, 5, 2, 0, 1, cyclic, {}, {}},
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
    fieldfile_ok(dir, {"make", "in.fld", "--kind", "GRID", "--dims", "2", std::to_string(n),
                       "--levels", "1", "--steps", "1", "--name", "PS", "--density", "1"});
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

// The header of a column export, whole: one variable per name over time, point and level, each
// point at the latitude and longitude of its row and column.
TEST(NetcdfExport, ColumnFilesExportAsTimePointAndLevel) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  const std::string sample = std::string(EXAMPLES_DIR) + "/sample.fld";
  const Result p = fld::test::run_pillar(dir.path(), {sample, "cols.fld"});
  ASSERT_EQ(p.status, 0) << p.err;
  const Result r = fieldfile_ok(dir, {"export", "cols.fld", "cols.nc", "--grid", "regular"});
  EXPECT_EQ(r.out, "cols.nc: 2 variables, 2 steps, from 128 pairs in 4 sets\n");
  EXPECT_EQ(r.err,
            "fieldfile: export: cols.nc: the levels of TEMP are unknown; lev holds 1 ... 4 (give "
            "--grid-from the "
            "file the columns were made from)\n"
            "fieldfile: export: cols.nc: the levels of U are unknown; lev holds 1 ... 4 (give "
            "--grid-from the "
            "file the columns were made from)\n"
            "fieldfile: export: cols.nc: time has no units (give --time-units)\n");
  ASSERT_EQ(run_in(dir.path(), "ncdump -h cols.nc > h.cdl"), 0);
  std::string want =
      "netcdf cols {\n"
      "dimensions:\n"
      "\ttime = UNLIMITED ; // (2 currently)\n"
      "\tpoint = 32 ;\n"
      "\tlev = 4 ;\n"
      "variables:\n"
      "\tdouble time(time) ;\n"
      "\t\ttime:long_name = \"model step (label word 2)\" ;\n"
      "\t\ttime:axis = \"T\" ;\n"
      "\tdouble point(point) ;\n"
      "\t\tpoint:long_name = \"column: the point of the set (label word 4)\" ;\n"
      "\tdouble lat(point) ;\n"
      "\t\tlat:standard_name = \"latitude\" ;\n"
      "\t\tlat:long_name = \"latitude\" ;\n"
      "\t\tlat:units = \"degrees_north\" ;\n"
      "\tdouble lon(point) ;\n"
      "\t\tlon:standard_name = \"longitude\" ;\n"
      "\t\tlon:long_name = \"longitude\" ;\n"
      "\t\tlon:units = \"degrees_east\" ;\n"
      "\tdouble lev(lev) ;\n"
      "\t\tlev:long_name = \"column: the level of the column, in the order read\" ;\n"
      "\t\tlev:axis = \"Z\" ;\n";
  for (const char* v : {"TEMP", "U"})
    want += std::string("\tdouble ") + v +
            "(time, point, lev) ;\n"
            "\t\t" +
            v + ":long_name = \"" + v +
            " columns\" ;\n"
            "\t\t" +
            v +
            ":coordinates = \"lat lon\" ;\n"
            "\t\t" +
            v +
            ":grid_ilg = 8 ;\n"
            "\t\t" +
            v +
            ":grid_jlat = 4 ;\n"
            "\t\t" +
            v + ":field_name = \"" + v +
            "\" ;\n"
            "\t\t" +
            v +
            ":field_kind = \"ZONL\" ;\n"
            "\t\t" +
            v +
            ":_FillValue = 9.96920996838687e+36 ;\n"
            "\t\t" +
            v +
            ":label_word7 = 8004 ;\n"
            "\t\t" +
            v + ":packing_density = 1 ;\n";
  want +=
      "\n// global attributes:\n"
      "\t\t:Conventions = \"CF-1.8\" ;\n"
      "\t\t:source = \"fieldfile export of cols.fld\" ;\n"
      "\t\t:grid = \"regular\" ;\n"
      "}\n";
  EXPECT_EQ(read_file(dir.file("h.cdl")), want);
  EXPECT_EQ(nc_values(dir, "cols.nc", "time"), (std::vector<double>{0, 1}));
  EXPECT_EQ(nc_values(dir, "cols.nc", "lev"), (std::vector<double>{1, 2, 3, 4}));
  // Point k: row (k - 1) / 8, south first unless --north-first; column (k - 1) % 8.
  const std::vector<double> rows = {-67.5, -22.5, 22.5, 67.5};
  std::vector<double> lat, lon, north;
  for (int k = 0; k < 32; ++k) {
    lat.push_back(rows[static_cast<std::size_t>(k / 8)]);
    north.push_back(rows[static_cast<std::size_t>(3 - k / 8)]);
    lon.push_back(45.0 * (k % 8));
  }
  EXPECT_EQ(nc_values(dir, "cols.nc", "lat"), lat);
  EXPECT_EQ(nc_values(dir, "cols.nc", "lon"), lon);
  // Pairs are TEMP, U at step 0, then at step 1: each variable holds its own steps in turn.
  const std::vector<double> pairs = dumped(dir, "cols.fld");
  ASSERT_EQ(pairs.size(), 512u);
  const auto part = [&](int k) {
    return std::vector<double>(pairs.begin() + 128 * k, pairs.begin() + 128 * (k + 1));
  };
  std::vector<double> temp = part(0), u = part(1);
  for (double v : part(2)) temp.push_back(v);
  for (double v : part(3)) u.push_back(v);
  expect_bits(nc_values(dir, "cols.nc", "TEMP"), temp);
  expect_bits(nc_values(dir, "cols.nc", "U"), u);

  fieldfile_ok(dir, {"export", "cols.fld", "n.nc", "--grid", "regular", "--north-first",
                     "--grid-from", sample});
  EXPECT_EQ(nc_values(dir, "n.nc", "lat"), north);
  EXPECT_EQ(nc_values(dir, "n.nc", "lev"), (std::vector<double>{1000, 850, 500, 250}));
  fieldfile_ok(dir, {"export", "cols.fld", "i.nc"});
  std::vector<double> row_index, column_index;
  for (int k = 0; k < 32; ++k) row_index.push_back(k / 8), column_index.push_back(k % 8);
  EXPECT_EQ(nc_values(dir, "i.nc", "lat"), row_index);
  EXPECT_EQ(nc_values(dir, "i.nc", "lon"), column_index);
}

// Columns of one name at one step of two, and columns whose count is not the grid of word 7.
TEST(NetcdfExport, ColumnsMissingAtAStepAreFillAndUnplacedPointsHaveNoCoordinates) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  std::vector<Pair> pairs;
  for (std::int64_t step : {0, 6})
    for (std::int64_t k = 1; k <= 4; ++k)
      pairs.push_back(Pair{
          "ZONL", step, "TEMP", k, 2, 1, 2002, 1, {10.0 * k + step, 10.0 * k + step + 1}, {}, {}});
  for (std::int64_t k = 1; k <= 3; ++k)
    pairs.push_back(Pair{"ZONL", 6, "Q", k, 1, 1, 2002, 1, {static_cast<double>(k)}, {}, {}});
  write_file(dir.file("cols.fld"), on_disk(pairs));
  const Result r = run_fieldfile(dir.path(), {"export", "cols.fld", "out.nc", "--grid", "regular"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "out.nc: 2 variables, 2 steps, from 11 pairs in 3 sets\n");
  EXPECT_NE(
      r.err.find(
          "fieldfile: export: out.nc: Q has 3 points, not the 2 x 2 of label word 7 (2002); its "
          "points have no latitude or longitude\n"),
      std::string::npos)
      << r.err;
  ASSERT_EQ(run_in(dir.path(), "ncdump -h out.nc > h.cdl"), 0);
  const std::string h = read_file(dir.file("h.cdl"));
  for (const char* want : {"double TEMP(time, point, lev) ;", "double Q(time, point_2, lev_2) ;",
                           "point_2 = 3 ;", "TEMP:coordinates = \"lat lon\" ;"})
    EXPECT_NE(h.find(want), std::string::npos) << want << "\n" << h;
  EXPECT_EQ(h.find("Q:coordinates"), std::string::npos) << h;
  EXPECT_EQ(nc_values(dir, "out.nc", "lat"), (std::vector<double>{-45, -45, 45, 45}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lon"), (std::vector<double>{0, 180, 0, 180}));
  ASSERT_EQ(run_in(dir.path(), "ncdump -v Q out.nc > q.cdl"), 0);  // "_" is the fill value
  EXPECT_NE(read_file(dir.file("q.cdl")).find(" Q =\n  _,\n  _,\n  _,\n  1,\n  2,\n  3 ;"),
            std::string::npos)
      << read_file(dir.file("q.cdl"));
  EXPECT_EQ(nc_values(dir, "out.nc", "TEMP"),
            (std::vector<double>{10, 11, 20, 21, 30, 31, 40, 41, 16, 17, 26, 27, 36, 37, 46, 47}));

  // One variable takes one shape: fewer points at the second step are refused.
  pairs.erase(pairs.begin() + 6, pairs.end());
  write_file(dir.file("short.fld"), on_disk(pairs));
  const Result refused = run_fieldfile(dir.path(), {"export", "short.fld", "short.nc"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err,
      "fieldfile: short.fld: pair 5: TEMP appears as 2 columns of 2 levels from grid 2002 here but "
      "as 4 columns of 2 levels from grid 2002 at pair 1; one variable takes one shape\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("short.nc")));
}

// NaN in a column is the fill value too, as doubles and as floats; the other values stay.
TEST(NetcdfExport, NanInColumnsIsTheFillValue) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TempDir dir;
  std::vector<Pair> pairs;
  for (std::int64_t k = 1; k <= 4; ++k)
    pairs.push_back(Pair{"ZONL",
                         0,
                         "TEMP",
                         k,
                         2,
                         1,
                         2002,
                         1,
                         {k == 2 ? nan : 1.5 * k, k == 4 ? nan : -1.0 * k},
                         {},
                         {}});
  write_file(dir.file("cols.fld"), on_disk(pairs));
  for (const char* flag : {"--grid", "--float"}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> args = {"export",  "cols.fld", "out.nc",
                                     "--force", "--grid",   "regular"};
    if (std::string(flag) == "--float") args.push_back(flag);
    fieldfile_ok(dir, args);
    ASSERT_EQ(run_in(dir.path(), "ncdump -v TEMP out.nc > t.cdl"), 0);
    const std::string t = read_file(dir.file("t.cdl"));
    EXPECT_NE(t.find(" TEMP =\n  1.5, -1,\n  _, -2,\n  4.5, -3,\n  6, _ ;"), std::string::npos)
        << t;
  }
}

// A grid whose last column repeats its first: its points stay, at 360 degrees, unless kept apart.
TEST(NetcdfExport, CyclicColumnPointsLieOnTheFirstMeridian) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  const auto grid = [](double last) {
    return std::vector<Pair>{Pair{"GRID", 0, "T", 1, 3, 2, 0, 1, {1, 2, 1, 4, 5, 4}, {}, {}},
                             Pair{"GRID", 0, "T", 2, 3, 2, 0, 1, {7, 8, 7, 9, 0, last}, {}, {}}};
  };
  const struct {
    double last;
    const char* flag;
    std::vector<double> lon;
  } cases[] = {{9, "--grid", {0, 180, 360, 0, 180, 360}},
               {9, "--keep-cyclic", {0, 120, 240, 0, 120, 240}},
               {3, "--grid", {0, 120, 240, 0, 120, 240}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " " + std::to_string(c.last));
    write_file(dir.file("in.fld"), on_disk(grid(c.last)));
    const Result p = fld::test::run_pillar(dir.path(), {"in.fld", "cols.fld"});
    ASSERT_EQ(p.status, 0) << p.err;
    std::vector<std::string> args = {"export",  "cols.fld", "out.nc",
                                     "--force", "--grid",   "gaussian"};
    if (std::string(c.flag) != "--grid") args.push_back(c.flag);
    fieldfile_ok(dir, args);
    EXPECT_EQ(nc_values(dir, "out.nc", "lon"), c.lon);
    EXPECT_EQ(nc_values(dir, "out.nc", "point"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
}

// CDO's n32 topography made into a temperature on three pressure levels at three times, through
// import and pillar and back out as columns: every
// point holds the input's values at its own latitude and longitude, on every level and at every
// time, all selected by coordinate value; with CDO's rows north first, as it writes them, and
// turned south first.
TEST(NetcdfExport, ColumnsFromCdoDataHoldTheInputAtTheirLatitudeAndLongitude) {
  NEED("command -v cdo && " + std::string(kPython) + " -c 'import xarray'",
       "cdo or Python's xarray");
  for (const char* order : {"", "-invertlat "}) {
    SCOPED_TRACE(*order ? "south first" : "north first");
    TempDir dir;
    write_file(dir.file("z.txt"), "zaxistype = pressure\nsize = 3\nlevels = 100000 85000 50000\n");
    ASSERT_EQ(
        run_in(dir.path(),
               "(cdo -s -f nc topo,n32 t.nc && "
               "cdo -s -f nc "
               "-setattribute,ta@units=K,ta@standard_name=air_temperature,ta@long_name=Temperature "
               "-setzaxis,z.txt -merge -setlevel,1 -expr,'ta=topo*0.01+250' t.nc "
               "-setlevel,2 -expr,'ta=topo*0.02+240' t.nc -setlevel,3 -expr,'ta=220-topo*0.001' "
               "t.nc lv.nc && "
               "cdo -s -f nc -r " +
                   std::string(order) +
                   "-settaxis,2020-01-01,00:00:00,6hour -cat lv.nc -addc,1 lv.nc "
                   "-addc,2 lv.nc in.nc) 2> cdo.err"),
        0)
        << read_file(dir.file("cdo.err"));
    fieldfile_ok(dir, {"import", "in.nc", "in.fld"});
    const Result p = fld::test::run_pillar(dir.path(), {"in.fld", "cols.fld"});
    ASSERT_EQ(p.status, 0) << p.err;
    const Result from_nc =
        fieldfile_ok(dir, {"export", "cols.fld", "nc.nc", "--grid-from", "in.nc"});
    EXPECT_EQ(from_nc.out, "nc.nc: 1 variable, 3 steps, from 24576 pairs in 3 sets\n");
    EXPECT_EQ(from_nc.err, "");
    // From the field file, its labels and metadata pair give the same: the grid, the levels,
    // the times, the name and the units.
    EXPECT_EQ(fieldfile_ok(dir, {"export", "cols.fld", "fld.nc", "--grid-from", "in.fld"}).err, "");
    write_file(
        dir.file("check.py"),
        "import sys, xarray\n"
        "for name, var, lev, tol in (('nc.nc', 'ta', 'plev', 0), ('fld.nc', 'ta', 'plev', 1e-9)):\n"
        "    src = xarray.open_dataset('in.nc')\n"
        "    col = xarray.open_dataset(name)\n"
        "    c = col[var]\n"
        "    print(name, c.dims, c.attrs.get('units'), c.attrs.get('standard_name'), "
        "col[lev].attrs.get('units'))\n"
        "    print(' '.join(str(t) for t in col.time.values), list(col[lev].values))\n"
        "    for t in col.time.values:\n"
        "        for z in col[lev].values:\n"
        "            a = c.sel(time=t, **{lev: z})\n"
        "            b = src.ta.sel(time=t, plev=z).sel(lat=a.lat, lon=a.lon, method='nearest', "
        "tolerance=tol or None)\n"
        "            if (a.lat - b.lat).size and abs(a.lat - b.lat).max() > tol: "
        "sys.exit('latitudes differ')\n"
        "            if not (a.values == b.values.astype('float64')).all(): sys.exit(f'{name}: "
        "values differ at {t} {z}')\n"
        "    # One profile: the point at the input's northernmost latitude and 90 degrees east.\n"
        "    at = (abs(col.lat - src.lat.max()) <= tol) & (col.lon == 90)\n"
        "    profile = c.sel(time=col.time[1]).where(at, drop=True).squeeze()\n"
        "    want = src.ta.sel(time=src.time[1], lat=src.lat.max(), "
        "lon=90).values.astype('float64')\n"
        "    print('profile', profile.dims, bool((profile.values == want).all()))\n");
    ASSERT_EQ(run_in(dir.path(), std::string(kPython) + " check.py > py.txt 2> py.err"), 0)
        << read_file(dir.file("py.err")) << read_file(dir.file("py.txt"));
    EXPECT_EQ(
        read_file(dir.file("py.txt")),
        "nc.nc ('time', 'point', 'plev') K air_temperature Pa\n"
        "2020-01-01T00:00:00.000000000 2020-01-01T06:00:00.000000000 2020-01-01T12:00:00.000000000 "
        "[100000.0, 85000.0, 50000.0]\n"
        "profile ('plev',) True\n"
        "fld.nc ('time', 'point', 'plev') K air_temperature Pa\n"
        "2020-01-01T00:00:00.000000000 2020-01-01T06:00:00.000000000 2020-01-01T12:00:00.000000000 "
        "[100000.0, 85000.0, 50000.0]\n"
        "profile ('plev',) True\n");
  }
}

// A field file as the origin: its metadata pair, written here by hand as its format is documented,
// gives the columns the variable's name and attributes, the level values, the time units and the
// grid, from the first longitude on; a grid given wins over the pair's, as it does for grids.
TEST(NetcdfExport, GridFromAFieldFileTakesItsMetadataPair) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  std::string text =
      "fieldfile-metadata 1\nname=ta\nunits=K\nlong_name=Air temperature\n"
      "time.units=hours since 2020-01-01 00:00:00\nlev.name=plev\nlev.units=Pa\nlev.positive=down\n"
      "lev.values=1000:100000,500:50000\ngrid=regular\nlon.start=-180\n";
  text.resize((text.size() + 7) / 8 * 8, ' ');
  const auto words = static_cast<std::int64_t>(text.size() / 8);
  std::vector<Pair> pairs = {Pair{"CHAR", 0, "TA", 0, words, 1, 0, 1, {}, {}, text}};
  for (std::int64_t step : {0, 6})
    for (std::int64_t level : {1000, 500}) {
      std::vector<double> v;
      for (int k = 0; k < 8; ++k) v.push_back(static_cast<double>(step * 100 + level + k));
      pairs.push_back(Pair{"GRID", step, "TA", level, 4, 2, 0, 1, v, {}, {}});
    }
  write_file(dir.file("in.fld"), on_disk(pairs));
  const Result p = fld::test::run_pillar(dir.path(), {"in.fld", "cols.fld"});
  ASSERT_EQ(p.status, 0) << p.err;
  const Result r = fieldfile_ok(dir, {"export", "cols.fld", "out.nc", "--grid-from", "in.fld"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(run_in(dir.path(), "ncdump -h out.nc > h.cdl"), 0);
  const std::string h = read_file(dir.file("h.cdl"));
  for (const char* want :
       {"double ta(time, point, plev) ;", "ta:units = \"K\" ;",
        "ta:long_name = \"Air temperature\" ;", "plev:units = \"Pa\" ;",
        "plev:positive = \"down\" ;", "time:units = \"hours since 2020-01-01 00:00:00\" ;",
        "lat:units = \"degrees_north\" ;"})
    EXPECT_NE(h.find(want), std::string::npos) << want << "\n" << h;
  EXPECT_EQ(nc_values(dir, "out.nc", "plev"), (std::vector<double>{100000, 50000}));
  EXPECT_EQ(nc_values(dir, "out.nc", "time"), (std::vector<double>{0, 6}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lat"),
            (std::vector<double>{-45, -45, -45, -45, 45, 45, 45, 45}));
  EXPECT_EQ(nc_values(dir, "out.nc", "lon"),
            (std::vector<double>{-180, -90, 0, 90, -180, -90, 0, 90}));
  // Point 6 is row 1, column 1; its column holds that point of each level's field.
  const std::vector<double> ta = nc_values(dir, "out.nc", "ta");
  ASSERT_EQ(ta.size(), 32u);
  EXPECT_EQ(std::vector<double>(ta.begin() + 26, ta.begin() + 28),
            (std::vector<double>{1605, 1105}));

  fieldfile_ok(dir, {"export", "cols.fld", "g.nc", "--grid-from", "in.fld", "--grid", "gaussian"});
  const double g = 35.264389682754654;  // the root of P_2, asin(1 / sqrt(3)) in degrees
  EXPECT_EQ(nc_values(dir, "g.nc", "lat"), (std::vector<double>{-g, -g, -g, -g, g, g, g, g}));
  EXPECT_EQ(nc_values(dir, "g.nc", "lon"), (std::vector<double>{0, 90, 180, 270, 0, 90, 180, 270}));
}

// An origin that is not the one the columns were made from is refused in one line naming both.
TEST(NetcdfExport, GridFromRefusesAnOriginThatDoesNotMatch) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  const std::string sample = std::string(EXAMPLES_DIR) + "/sample.fld";
  const Result p = fld::test::run_pillar(dir.path(), {sample, "cols.fld"});
  ASSERT_EQ(p.status, 0) << p.err;
  fieldfile_ok(dir, {"make", "grid.fld", "--kind", "GRID", "--dims", "4", "8", "--levels",
                     "1000,850,500,250", "--steps", "2", "--name", "TEMP,U", "--density", "1"});
  fieldfile_ok(dir, {"make", "levels.fld", "--kind", "GRID", "--dims", "8", "4", "--levels",
                     "1000,500", "--steps", "2", "--name", "TEMP,U", "--density", "1"});
  fieldfile_ok(dir, {"make", "steps.fld", "--kind", "GRID", "--dims", "8", "4", "--levels",
                     "1000,850,500,250", "--steps", "3", "--name", "TEMP,U", "--density", "1"});
  fieldfile_ok(dir, {"make", "names.fld", "--kind", "GRID", "--dims", "8", "4", "--levels",
                     "1000,850,500,250", "--steps", "2", "--name", "TEMP", "--density", "1"});
  fieldfile_ok(dir, {"export", sample, "sample.nc", "--grid", "gaussian"});
  const struct {
    const char* origin;
    const char* line;
  } cases[] = {
      {"grid.fld",
       "cols.fld and grid.fld do not match: the columns of TEMP come from a grid of 8 x 4 points, "
       "but "
       "TEMP in grid.fld has 4 x 8"},
      {"levels.fld",
       "cols.fld and levels.fld do not match: the columns of TEMP hold 4 levels, but TEMP in "
       "levels.fld has 2"},
      {"steps.fld",
       "cols.fld and steps.fld do not match: TEMP has columns at 2 steps (0 ... 1), but TEMP in "
       "steps.fld has 3 (0 ... 2)"},
      {"names.fld",
       "cols.fld and names.fld do not match: cols.fld holds columns of U, which names.fld does not "
       "hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const Result r =
        run_fieldfile(dir.path(), {"export", "cols.fld", "out.nc", "--grid-from", c.origin});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("fieldfile: ") + c.line + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.nc")));
  }
  // A netCDF-3 origin cut short is refused as import refuses it, not read as zeros.
  fieldfile_ok(dir, {"export", sample, "classic.nc", "--grid", "gaussian", "--classic"});
  const std::string whole = read_file(dir.file("classic.nc"));
  write_file(dir.file("cut.nc"), whole.substr(0, whole.size() - 100));
  const Result cut =
      run_fieldfile(dir.path(), {"export", "cols.fld", "out.nc", "--grid-from", "cut.nc"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(cut.err.starts_with("fieldfile: cut.nc: variable ")) << cut.err;
  EXPECT_TRUE(cut.err.ends_with("; the file holds " + std::to_string(whole.size() - 100) +
                                " bytes (is it cut short?)\n"))
      << cut.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.nc")));
  // The netCDF export of the columns' own input matches them.
  const Result r = fieldfile_ok(dir, {"export", "cols.fld", "out.nc", "--grid-from", "sample.nc"});
  EXPECT_EQ(r.err, "fieldfile: export: out.nc: time has no units (give --time-units)\n");
  EXPECT_EQ(nc_values(dir, "out.nc", "lev"), (std::vector<double>{1000, 850, 500, 250}));
  const std::vector<double> rows = nc_values(dir, "sample.nc", "lat");
  ASSERT_EQ(rows.size(), 4u);
  std::vector<double> lat;
  for (std::size_t k = 0; k < 32; ++k) lat.push_back(rows[k / 8]);
  EXPECT_EQ(nc_values(dir, "out.nc", "lat"), lat);
  ASSERT_EQ(run_in(dir.path(), "ncdump -h out.nc > h.cdl"), 0);
  EXPECT_NE(read_file(dir.file("h.cdl")).find("lat:units = \"degrees_north\" ;"),
            std::string::npos);
  const Result missing = run_fieldfile(dir.path(), {"export", "cols.fld", "x.nc", "--grid-from"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "fieldfile: export: --grid-from takes the file the columns were made from (fieldfile "
            "export --help)\n");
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
std::string classic_file(std::uint32_t numrecs,
                         const std::vector<std::pair<std::string, std::uint32_t>>& dims,
                         std::vector<CdfVar> vars, const std::string& data) {
  const auto header = [&] {
    std::string h = std::string("CDF\x01", 4) + be32(numrecs) + be32(10) + be32(dims.size());
    const auto words = [&h](std::initializer_list<std::uint64_t> ws) {
      for (const std::uint64_t w : ws) h += be32(w);
    };
    for (const auto& [name, len] : dims) {
      h += cdf_name(name);
      words({len});
    }
    words({0, 0, 11, vars.size()});
    for (const CdfVar& v : vars) {
      h += cdf_name(v.name);
      words({v.dims.size()});
      for (const std::uint32_t d : v.dims) words({d});
      words({0, 0, 6, 8, v.begin});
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

// The flags as one line, for a trace.
std::string joined(const std::vector<std::string>& flags) {
  std::string line;
  for (const std::string& f : flags) line += f + " ";
  return line;
}

// `pairs` written as in.fld in `dir` and exported to out.nc with `flags`: ncdump's header of it.
std::string exported(const TempDir& dir, const std::vector<Pair>& pairs,
                     const std::vector<std::string>& flags) {
  write_file(dir.file("in.fld"), on_disk(pairs));
  std::vector<std::string> args = {"export", "in.fld", "out.nc"};
  args.insert(args.end(), flags.begin(), flags.end());
  fieldfile_ok(dir, args);
  EXPECT_EQ(run_in(dir.path(), "ncdump -h out.nc > h.cdl"), 0);
  return read_file(dir.file("h.cdl"));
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
  for (const std::vector<std::string>& flags : {std::vector<std::string>{},
                                                {"--classic"},
                                                {"--float"},
                                                {"--classic", "--float"},
                                                {"--deflate", "5"}}) {
    SCOPED_TRACE(joined(flags));
    TempDir dir;
    const std::string h = exported(dir, pairs, flags);
    const bool as_float = std::find(flags.begin(), flags.end(), "--float") != flags.end();
    EXPECT_NE(h.find(as_float ? "U:_FillValue = 9.96921e+36f ;"
                              : "U:_FillValue = 9.96920996838687e+36 ;"),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("U:absent_fields = \"1\" ;"), std::string::npos) << h;
    // U at step 12, the second time index, has no set, and the NaN of step 6 is missing: both
    // hold the fill value, which ncdump shows as _, and absent_fields tells them apart.
    ASSERT_EQ(run_in(dir.path(), "ncdump -v U out.nc > u.cdl"), 0);
    const std::string u = read_file(dir.file("u.cdl"));
    const std::string values = u.substr(u.find("\n U ="));
    EXPECT_NE(values.find("  _, _, _,\n  _, _, _,\n  _, _, _,\n  _, _, _,\n  1, 2, 3,\n"),
              std::string::npos)
        << u;
    EXPECT_EQ(fieldfile_ok(dir, {"import", "out.nc", "back.fld"}).out,
              "back.fld: 8 pairs from 2 variables\n");
    EXPECT_TRUE(read_file(dir.file("back.fld")) == read_file(dir.file("in.fld")))
        << fieldfile_ok(dir, {"ls", "back.fld"}).out;
  }
}

// NaN is missing to other tools: written as the fill value, which CDO counts field by field,
// and back from import as NaN, a field of all NaN too, since absent_fields names the only time
// index where a name had no set. Without the attribute (a file of another program) every field
// of nothing but missing values is one nobody wrote; with it, a listed field that holds data stays.
TEST(NetcdfRoundTrip, NanIsMissingToOtherToolsAndComesBackAsNan) {
  NEED("command -v ncdump && command -v ncatted", "netcdf-bin or nco");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Pair> pairs = {
      Pair{"GRID", 0, "TEMP", 850, 3, 2, 0, 1, {1, 2, 3, 4, 5, 6}, {}, {}},
      Pair{"GRID", 0, "TEMP", 500, 3, 2, 0, 1, {7, 8, 9, 10, 11, 12}, {}, {}},
      Pair{"GRID", 0, "U", 850, 3, 2, 0, 1, {nan, nan, nan, nan, nan, nan}, {}, {}},
      Pair{"GRID", 6, "TEMP", 850, 3, 2, 0, 1, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5}, {}, {}},
      Pair{"GRID", 6, "TEMP", 500, 3, 2, 0, 1, {nan, nan, nan, nan, nan, nan}, {}, {}},
      Pair{"GRID", 12, "TEMP", 850, 3, 2, 0, 1, {nan, -2, -3, -4, -5, nan}, {}, {}},
      Pair{"GRID", 12, "TEMP", 500, 3, 2, 0, 1, {-7, -8, -9, -10, -11, -12}, {}, {}},
      Pair{"GRID", 12, "U", 850, 3, 2, 0, 1, {1, 2, 3, 4, 5, 6}, {}, {}}};
  const bool cdo = fld::test::have("command -v cdo");
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, {"--float"}, {"--classic"}, {"--deflate", "5"}}) {
    SCOPED_TRACE(joined(flags));
    TempDir dir;
    const std::string h = exported(dir, pairs, flags);
    EXPECT_NE(h.find("TEMP:absent_fields = \"\" ;"), std::string::npos) << h;
    EXPECT_NE(h.find("U:absent_fields = \"1\" ;"), std::string::npos) << h;
    ASSERT_EQ(run_in(dir.path(), "ncdump -v TEMP out.nc > t.cdl"), 0);
    const std::string t = read_file(dir.file("t.cdl"));
    EXPECT_NE(t.find("  _, _, _,\n  _, _, _,\n  _, -2, -3,\n  -4, -5, _,\n"), std::string::npos)
        << t;
    EXPECT_EQ(t.find("NaN"), std::string::npos) << t;
    if (cdo) {  // CDO's Miss column, at each step for TEMP's two levels, then U's one
      ASSERT_EQ(
          run_in(dir.path(),
                 "cdo -s info out.nc | awk '$2 == \":\" && $1 != \"-1\" { print $7 }' > miss.txt"),
          0);
      EXPECT_EQ(read_file(dir.file("miss.txt")), "0\n0\n6\n0\n6\n6\n2\n0\n0\n");
    }
    EXPECT_EQ(fieldfile_ok(dir, {"import", "out.nc", "back.fld"}).out,
              "back.fld: 8 pairs from 2 variables\n");
    EXPECT_TRUE(read_file(dir.file("back.fld")) == read_file(dir.file("in.fld")))
        << fieldfile_ok(dir, {"ls", "back.fld"}).out;

    const struct {
      const char* edit;
      const char* out;
      const char* err;
    } edits[] = {{"-a absent_fields,,d,,", "6 pairs from 2 variables", ""},
                 {"-a absent_fields,U,o,c,0-2", "7 pairs from 2 variables", ""},
                 {"-a absent_fields,U,o,c,x", "7 pairs from 2 variables",
                  "fieldfile: import: edited.nc: variable U: attribute absent_fields is no list of "
                  "time indexes (as 1,4-7); "
                  "a field of nothing but missing values is taken for one nobody wrote\n"}};
    for (const auto& e : edits) {
      SCOPED_TRACE(e.edit);
      ASSERT_EQ(run_in(dir.path(), std::string("ncatted -O ") + e.edit + " out.nc edited.nc"), 0);
      const Result r = fieldfile_ok(dir, {"import", "edited.nc", "edited.fld", "--force"});
      EXPECT_EQ(r.out, std::string("edited.fld: ") + e.out + "\n");
      EXPECT_EQ(r.err, e.err);
    }
  }
}

// Import refuses what it cannot take whole: one line naming the file and what is wrong, status 1,
// nothing printed and no file left.
void expect_refused(const TempDir& dir, const std::vector<std::string>& args,
                    const std::string& err) {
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
  ASSERT_EQ(
      run_in(dir.path(),
             "nccopy -k classic offset64.nc classic.nc && nccopy -k cdf5 offset64.nc cdf5.nc"),
      0);
  for (const char* file : {"classic.nc", "offset64.nc", "cdf5.nc"}) {
    SCOPED_TRACE(file);
    const std::string whole = read_file(dir.file(file));
    const std::size_t full = whole.size(), last_time_end = full - 1080;
    const auto line = [&](const char* var, std::size_t end, std::size_t size) {
      return "fieldfile: cut.nc: variable " + std::string(var) + ": its data ends at byte " +
             std::to_string(end) + "; the file holds " + std::to_string(size) +
             " bytes (is it cut short?)\n";
    };
    for (const auto& [size, err] :
         {std::pair{full - 1, line("TEMP", full, full - 1)},
          std::pair{full - 100, line("TEMP", full, full - 100)},
          std::pair{last_time_end - 1, line("time", last_time_end, last_time_end - 1)},
          std::pair{last_time_end - 1088, line("time", last_time_end, last_time_end - 1088)}}) {
      SCOPED_TRACE(size);
      write_file(dir.file("cut.nc"), whole.substr(0, size));
      expect_refused(dir, {"import", "cut.nc", "out.fld"}, err);
    }
    write_file(dir.file("cut.nc"), whole);
    EXPECT_EQ(fieldfile_ok(dir, {"import", "cut.nc", "whole.fld", "--force"}).out,
              "whole.fld: 9 pairs from 1 variable\n");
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
  const std::vector<std::pair<std::string, std::uint32_t>> grid = {
      {"time", 0}, {"lat", 1}, {"lon", 2}};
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
       "variable T: its data ends at byte 8796093022304; the file holds 192 bytes (is it cut "
       "short?)"},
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
       "variable T: its data ends at byte 68719476816; the file holds 208 bytes (is it cut "
       "short?)"},
      {"a record count left streaming",
       classic_file(0xFFFFFFFFu, grid, {{"T", {0, 1, 2}}}, twelve),
       {},
       "its record count is the streaming value, left by a writer that never finished the file, "
       "so its records cannot be counted; write it again whole"},
      {"a header cut inside a name",
       classic_file(1, grid, {{"T", {0, 1, 2}}}, "").substr(0, 40),
       {},
       "the header runs past the end of the file, which holds 40 bytes (is it cut short?)"},
      {"names with control characters",
       classic_file(1, {{"time", 0}, {"la\nt", 2}, {"lon", 3}}, {{"T\x1b[2J", {0, 1, 2}}},
                    twelve.substr(0, 48)),
       {},
       "no variable maps to fields of latitude and longitude; variable T\\x1b[2J: "
       "dimension la\\nt (length 2) is none of time, level, latitude and longitude"},
      {"a --var with control characters",
       classic_file(1, {{"time", 0}, {"lat", 2}, {"lon", 3}}, {{"T\x1b[2J", {0, 1, 2}}},
                    twelve.substr(0, 48)),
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
  write_file(dir.file("in.nc"),
             classic_file(2, {{"time", 0}, {"lat", 2}, {"lon", 3}}, {{"T", {0, 1, 2}}}, twelve));
  EXPECT_EQ(fieldfile_ok(dir, {"import", "in.nc", "out.fld"}).out,
            "out.fld: 3 pairs from 1 variable\n");
  EXPECT_EQ(dumped(dir, "out.fld"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// A header malformed in one place is refused for what is wrong there, before the library reads
// it. The sound header: dimensions time, lat and lon from byte 16, then T from byte 68, whose
// rank is at 76, its dimension ids at 80 and its type at 100.
TEST(NetcdfImport, RefusesAHeaderMalformedInOnePlace) {
  NEED("true", "");
  const std::string sound =
      classic_file(2, {{"time", 0}, {"lat", 2}, {"lon", 3}}, {{"T", {0, 1, 2}}},
                   doubles_be({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  const auto with = [&](std::size_t at, const std::string& bytes) {
    std::string file = sound;
    file.replace(at, bytes.size(), bytes);
    return file;
  };
  const struct {
    const char* what;
    std::string file;
    std::string err;
  } cases[] = {
      {"another version", with(3, "\x04"), "the header names format version 4"},
      {"a list of the wrong kind", with(8, be32(11)), "the header is malformed at byte 8"},
      {"a rank past the file", with(76, be32(0xFFFFFFF0u)),
       "variable T has more dimensions than the file holds bytes"},
      {"a dimension that is not there", with(88, be32(7)),
       "variable T names a dimension that is not there"},
      {"a type that is none", with(100, be32(13)), "variable T has no netCDF-3 type"},
      {"a header of ten bytes", sound.substr(0, 10),
       "the header runs past the end of the file, which holds 10 bytes (is it cut short?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in.nc"), c.file);
    expect_refused(dir, {"import", "in.nc", "out.fld"}, "fieldfile: in.nc: " + c.err + "\n");
  }
}

// A netCDF file made from its CDL text by ncgen, in the format ncgen's -k names.
void ncgen(const TempDir& dir, const std::string& file, const std::string& kind,
           const std::string& cdl) {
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
    EXPECT_EQ(fieldfile_ok(dir, {"import", "q.nc", "q.fld"}).out,
              "q.fld: 4 pairs from 2 variables\n");
    expect_bits(dumped(dir, "q.fld"), {big, 1, nan, -big, nan, -big, 0, 1});
  }
}

// A scale_factor, add_offset or missing value that is text says nothing a number can use: the
// variable is refused, naming the attribute. Without --var, the file is refused naming each one
// unless they are left out on purpose, which is said too.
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
  for (const auto& [var, att] :
       {std::pair{"T", "scale_factor"}, {"U", "add_offset"}, {"V", "missing_value"}}) {
    expect_refused(dir, {"import", "s.nc", "out.fld", "--var", var},
                   std::string("fieldfile: s.nc: variable ") + var + ": attribute " + att +
                       " is text; it must be a number\n");
  }
  expect_refused(
      dir, {"import", "s.nc", "out.fld"},
      "fieldfile: s.nc: 3 variables cannot be imported: variable T: attribute scale_factor is "
      "text; it must be "
      "a number; variable U: attribute add_offset is text; it must be a number; variable V: "
      "attribute "
      "missing_value is text; it must be a number; nothing is written (--skip NAME leaves one out, "
      "--only-mappable every variable that cannot be carried)\n");
  for (const std::vector<std::string>& leave :
       {std::vector<std::string>{"--skip", "T,U", "--skip", "V"}, {"--only-mappable"}}) {
    std::vector<std::string> args = {"import", "s.nc", "out.fld", "--force"};
    args.insert(args.end(), leave.begin(), leave.end());
    const Result r = fieldfile_ok(dir, args);
    EXPECT_EQ(r.out, "out.fld: 2 pairs from 1 variable\n");
    EXPECT_EQ(
        r.err,
        leave.size() > 1
            ? "fieldfile: import: s.nc: left out as asked: T, U, V\n"
            : "fieldfile: import: s.nc: left out as asked: T (attribute scale_factor is text; "
              "it must be a number), U (attribute add_offset is text; it must be a number), V "
              "(attribute missing_value is text; it must be a number)\n");
    expect_bits(dumped(dir, "out.fld"), {10.5, 11, 11.5});
  }
}

// A variable that holds no fields is kept whole beside those that do; one that should hold fields
// and cannot is named with its reason.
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
  expect_refused(
      dir, {"import", "r.nc", "out.fld"},
      "fieldfile: r.nc: variable T: attribute scale_factor is text; it must be a number; nothing "
      "is written "
      "(--skip T leaves it out, --only-mappable every variable that cannot be carried)\n");
}

// A netCDF-4 file of a few kilobytes may declare a grid of 2^40 points, which nothing holds: it
// is refused before anything is allocated for it.
TEST(NetcdfImport, RefusesANetcdf4GridLargerThanTheFileCanHold) {
  NEED("command -v ncgen", "ncgen (netcdf-bin)");
  TempDir dir;
  ncgen(dir, "h.nc", "nc4",
        "netcdf h {\ndimensions:\n  lat = 1048576 ;\n  lon = 1048576 ;\nvariables:\n  double "
        "T(lat, lon) ;\n}\n");
  const std::string size = std::to_string(read_file(dir.file("h.nc")).size());
  expect_refused(
      dir, {"import", "h.nc", "out.fld"},
      "fieldfile: h.nc: variable T: it declares 8796093022208 bytes of values, more than 1032 "
      "times the "
      "file's " +
          size +
          " bytes, which no compression reaches; nothing is written (--skip T leaves it out, "
          "--only-mappable every variable that cannot be carried)\n");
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

// Rows are stored south first. A latitude coordinate that falls turns its variable's rows around,
// whatever the storage type and wherever the latitude dimension lies; with no coordinate, or one
// row, the rows are kept as they are.
TEST(NetcdfImport, NorthFirstRowsAreStoredSouthFirst) {
  NEED("command -v ncgen", "ncgen (netcdf-bin)");
  TempDir dir;
  ncgen(dir, "n.nc", "nc4", R"(netcdf n {
dimensions:
  lat = 3 ;
  lat_f = 3 ;
  lat_s = 2 ;
  lat_1 = 1 ;
  y = 2 ;
  lon = 2 ;
  time = 2 ;
variables:
  double lat(lat) ;
    lat:units = "degrees_north" ;
  float lat_f(lat_f) ;
    lat_f:standard_name = "latitude" ;
  float lat_s(lat_s) ;
  double lat_1(lat_1) ;
  double A(lat, lon) ;
  float B(lon, lat_f) ;
  short C(lat, time, lon) ;
  uint64 E(lat, lon) ;
  double S(lat_s, lon) ;
  double N(y, lon) ;
  double O(lat_1, lon) ;
data:
  lat = 30, 0, -30 ;
  lat_f = 60.5, 0, -60.5 ;
  lat_s = -10, 10 ;
  lat_1 = 45 ;
  A = 1, 2, 3, 4, 5, 6 ;
  B = 1, 2, 3, 4, 5, 6 ;
  C = 1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12 ;
  E = 9223372036854775809, 2, 3, 4, 5, 6 ;
  S = 1, 2, 3, 4 ;
  N = 1, 2, 3, 4 ;
  O = 1, 2 ;
})");
  EXPECT_EQ(fieldfile_ok(dir, {"import", "n.nc", "n.fld"}).out,
            "n.fld: 15 pairs from 7 variables, rows turned south first for A, B, C, E\n");
  const double e0 = 9223372036854775808.0;
  const std::vector<Pair> want = {
      Pair{"GRID", 0, "A", 1, 2, 3, 0, 1, {5, 6, 3, 4, 1, 2}, {}, {}},
      Pair{"GRID", 0, "B", 1, 2, 3, 0, 1, {3, 6, 2, 5, 1, 4}, {}, {}},
      Pair{"GRID", 0, "C", 1, 2, 3, 0, 1, {5, 6, 3, 4, 1, 2}, {}, {}},
      Pair{"GRID", 0, "E", 1, 2, 3, 0, 1, {5, 6, 3, 4, e0, 2}, {}, {}},
      Pair{"GRID", 0, "S", 1, 2, 2, 0, 1, {1, 2, 3, 4}, {}, {}},
      Pair{"GRID", 0, "N", 1, 2, 2, 0, 1, {1, 2, 3, 4}, {}, {}},
      Pair{"GRID", 0, "O", 1, 2, 1, 0, 1, {1, 2}, {}, {}},
      Pair{"GRID", 1, "C", 1, 2, 3, 0, 1, {11, 12, 9, 10, 7, 8}, {}, {}}};
  EXPECT_TRUE(field_pairs(dir, "n.fld") == on_disk(want))
      << fieldfile_ok(dir, {"dump", "n.fld"}).out;
  // One variable by --var, under a name of --name: the line names the field as written.
  EXPECT_EQ(fieldfile_ok(dir, {"import", "n.nc", "b.fld", "--var", "B,S", "--name", "BB,SS"}).out,
            "b.fld: 4 pairs from 2 variables, rows turned south first for BB\n");
  expect_bits(dumped(dir, "b.fld"), {3, 6, 2, 5, 1, 4, 1, 2, 3, 4});
}

// The summary line names eight variables turned around, and counts the others.
TEST(NetcdfImport, SummaryNamesEightTurnedVariables) {
  NEED("command -v ncgen", "ncgen (netcdf-bin)");
  TempDir dir;
  std::string cdl =
      "netcdf e {\ndimensions:\n  lat = 2 ;\n  lon = 1 ;\nvariables:\n  double lat(lat) ;\n";
  for (char c = 'A'; c <= 'K'; ++c) cdl += std::string("  double ") + c + "(lat, lon) ;\n";
  cdl += "data:\n  lat = 10, -10 ;\n";
  for (char c = 'A'; c <= 'K'; ++c) cdl += std::string("  ") + c + " = 1, 2 ;\n";
  ncgen(dir, "e.nc", "classic", cdl + "}\n");
  EXPECT_EQ(fieldfile_ok(dir, {"import", "e.nc", "e.fld"}).out,
            "e.fld: 22 pairs from 11 variables, rows turned south first for A, B, C, D, E, F, G, H "
            "and 3 more\n");
}

// Latitudes that neither only rise nor only fall give no order to store the rows in: the variable
// is refused, naming the coordinate and the first value out of order, unless it is left out.
TEST(NetcdfImport, RefusesLatitudesOutOfOrder) {
  NEED("command -v ncgen", "ncgen (netcdf-bin)");
  const struct {
    const char* lat;
    const char* why;
  } cases[] = {{"10, 30, 20", "index 2 (20 after 30)"},
               {"-5, -5, 20", "index 1 (-5 after -5)"},
               {"NaN, 0, 20", "index 1 (0 after nan)"},
               {"40, -2.5, NaN", "index 2 (nan after -2.5)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lat);
    TempDir dir;
    ncgen(dir, "m.nc", "classic", std::string(R"(netcdf m {
dimensions:
  lat = 3 ;
  lon = 1 ;
  y = 1 ;
variables:
  double lat(lat) ;
  double T(lat, lon) ;
  double U(y, lon) ;
data:
  lat = )") + c.lat + R"( ;
  T = 1, 2, 3 ;
  U = 7 ;
})");
    expect_refused(dir, {"import", "m.nc", "out.fld", "--var", "T"},
                   std::string("fieldfile: m.nc: variable T: latitudes lat are out of order at ") +
                       c.why + "; import takes latitudes that only rise or only fall\n");
    expect_refused(dir, {"import", "m.nc", "out.fld"},
                   std::string("fieldfile: m.nc: variable T: latitudes lat are out of order at ") +
                       c.why +
                       "; import takes latitudes that only rise or only fall; nothing is written "
                       "(--skip T leaves it "
                       "out, --only-mappable every variable that cannot be carried)\n");
    EXPECT_EQ(fieldfile_ok(dir, {"import", "m.nc", "out.fld", "--skip", "T"}).out,
              "out.fld: 2 pairs from 1 variable\n");
  }
}

// An export comes back byte for byte on every grid. A file exported as north first comes back
// south first: the same values, each row where its latitude puts it.
TEST(NetcdfRoundTrip, NorthFirstExportComesBackAsItWent) {
  NEED("command -v ncdump", "ncdump (netcdf-bin)");
  TempDir dir;
  std::vector<std::string> make = {"make", "in.fld"};
  make.insert(make.end(), kMake.begin(), kMake.end());
  make.push_back("1");
  fieldfile_ok(dir, make);
  for (const char* grid : {"index", "gaussian", "regular"}) {
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, {"--north-first"}, {"--north-first", "--classic"}}) {
      SCOPED_TRACE(std::string(grid) + (flags.empty() ? "" : " " + flags[0]));
      std::vector<std::string> args = {"export", "in.fld", "out.nc", "--grid", grid, "--force"};
      args.insert(args.end(), flags.begin(), flags.end());
      fieldfile_ok(dir, args);
      // The index grid's latitudes are row numbers, which say nothing of north and south.
      const bool turned = !flags.empty() && std::string(grid) != "index";
      EXPECT_EQ(fieldfile_ok(dir, {"import", "out.nc", "back.fld", "--force"}).out,
                "back.fld: 9 pairs from 1 variable" +
                    std::string(turned ? ", rows turned south first for TEMP" : "") + "\n");
      if (!turned) {
        EXPECT_TRUE(read_file(dir.file("back.fld")) == read_file(dir.file("in.fld")));
        continue;
      }
      std::vector<double> want = dumped(dir, "in.fld");
      constexpr std::size_t kIlg = 9, kJlat = 5;
      for (std::size_t field = 0; field < want.size(); field += kIlg * kJlat)
        for (std::size_t j = 0; j < kJlat / 2; ++j)
          std::swap_ranges(
              want.begin() + static_cast<std::ptrdiff_t>(field + j * kIlg),
              want.begin() + static_cast<std::ptrdiff_t>(field + (j + 1) * kIlg),
              want.begin() + static_cast<std::ptrdiff_t>(field + (kJlat - 1 - j) * kIlg));
      expect_bits(dumped(dir, "back.fld"), want);
    }
  }
}

// CDO's Gaussian topography, north first, and a regular one turned north first by CDO: imported
// and exported, every value lies at the latitude and longitude it had, selected by value.
TEST(NetcdfImport, CdoNorthFirstFieldsKeepTheirPlaces) {
  NEED("command -v cdo && " + std::string(kPython) + " -c 'import xarray'",
       "cdo or Python's xarray");
  TempDir dir;
  ASSERT_EQ(
      run_in(dir.path(),
             "cdo -s -f nc topo,n32 g.nc && cdo -s -f nc invertlat -topo,r36x18 r.nc 2> cdo.err"),
      0)
      << read_file(dir.file("cdo.err"));
  write_file(
      dir.file("same.py"),
      "import sys, numpy, xarray\n"
      "a = xarray.open_dataset(sys.argv[1])['topo']\n"
      "b = xarray.open_dataset(sys.argv[2])['topo']\n"
      "lat = a['lat'].values\n"
      "print('north first' if lat[0] > lat[-1] else 'south first', len(lat), 'rows', b.dims)\n"
      "at = b.sel(lat=a['lat'], lon=a['lon'])\n"
      "differ = int((at.values != a.values).sum())\n"
      "print(differ, 'of', a.size, 'differ;', 'the same latitudes' if (b['lat'].values == "
      "lat).all() else 'other latitudes')\n");
  for (const auto& [in, grid, rows] :
       {std::tuple{"g.nc", "gaussian", 64}, {"r.nc", "regular", 18}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(fieldfile_ok(dir, {"import", in, "t.fld", "--force"}).out,
              "t.fld: 2 pairs from 1 variable, rows turned south first for TOPO\n");
    // The latitudes are kept: a grid given in their place, or rows said to run north first,
    // contradict the file.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--grid", grid}, {"--north-first"}}) {
      std::vector<std::string> args = {"export", "t.fld", "out.nc", "--force"};
      args.insert(args.end(), wrong.begin(), wrong.end());
      const Result r = run_fieldfile(dir.path(), args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("fieldfile: t.fld: " + wrong[0] + " contradicts the file: "))
          << r.err;
    }
    fieldfile_ok(dir, {"export", "t.fld", "out.nc", "--force"});
    ASSERT_EQ(
        run_in(dir.path(), std::string(kPython) + " same.py " + in + " out.nc > py.txt 2> py.err"),
        0)
        << read_file(dir.file("py.err"));
    EXPECT_EQ(read_file(dir.file("py.txt")),
              "north first " + std::to_string(rows) + " rows ('lat', 'lon')\n0 of " +
                  std::to_string(rows * rows * 2) + " differ; the same latitudes\n");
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
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  TempDir dir;
  const std::string limited = std::string("ulimit -v 110000; ") + FIELDFILE_EXECUTABLE + " import ";
  write_file(dir.file("small.nc"),
             classic_file(0, {{"lat", 1}, {"lon", 2}}, {{"T", {0, 1}}}, doubles_be({1, 2})));
  if (run_in(dir.path(),
             limited + "small.nc small.fld > /dev/null 2>&1 && rm small.nc small.fld") != 0)
    GTEST_SKIP() << "fieldfile needs more than the limit to convert a small file here";
  write_file(dir.file("in.nc"), classic_file(0, {{"lat", 2048}, {"lon", 2048}}, {{"T", {0, 1}}},
                                             std::string(std::size_t{8} << 22, '\0')));
  const int status = run_in(dir.path(), limited + "in.nc out.fld 2> err.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(dir.file("err.txt")),
            "fieldfile: in.nc: there is not enough memory to convert it\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err.txt", "in.nc"}));
}

// Import holds one field at a time, and at most twice: its values, made in place of what the
// netCDF library read, and its data record. A field of 64 MiB costs at most 128 MiB beyond what
// a field of 16 values costs.
TEST(NetcdfImport, HoldsAFieldAtMostTwice) {
  NEED("true", "");
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's own memory would be counted";
  TempDir dir;
  write_file(dir.file("small.nc"),
             classic_file(0, {{"lat", 4}, {"lon", 4}}, {{"T", {0, 1}}}, std::string(16 * 8, '\0')));
  constexpr std::int64_t kField = std::int64_t{8} << 23;  // 2048 x 4096 doubles
  // A child's peak counts its parent's at its start, so the test itself never holds the field:
  // the file's values are zeros made by lengthening it.
  // T(lat, lon) and T(lon, lat): columns first, the values are turned into rows in place.
  const std::int64_t small = fieldfile_ok(dir, {"import", "small.nc", "small.fld"}).peak_bytes;
  for (const std::vector<std::uint32_t>& dims : {std::vector<std::uint32_t>{0, 1}, {1, 0}}) {
    SCOPED_TRACE(dims[0] == 0 ? "T(lat, lon)" : "T(lon, lat)");
    const std::string header = classic_file(0, {{"lat", 2048}, {"lon", 4096}}, {{"T", dims}}, "");
    write_file(dir.file("big.nc"), header);
    std::filesystem::resize_file(dir.file("big.nc"),
                                 header.size() + static_cast<std::size_t>(kField));
    const std::int64_t big =
        fieldfile_ok(dir, {"import", "big.nc", "big.fld", "--force"}).peak_bytes;
    EXPECT_LE(big - small, 2 * kField + (std::int64_t{4} << 20)) << big << " and " << small;
  }
}

}  // namespace

namespace {

// A field file given to import is named as such, with the command that takes it.
TEST(NetcdfImport, AFieldFileIsNamedWithTheCommandThatTakesIt) {
  NEED("true", "");
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(fld::test::Gen().levels("GRID", "T", 2, 3, 2)));
  expect_refused(
      dir, {"import", "in.fld", "out.fld"},
      "fieldfile: in.fld is a field file, not a netCDF file; fieldfile export in.fld OUT.nc "
      "makes a netCDF file of it\n");
}

}  // namespace
