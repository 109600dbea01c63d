// A variable of CDO's own making as a climate scientist has it: ta(time, plev, lat, lon) on CDO's
// n32 Gaussian grid, rows north first as CDO writes them, pressure levels in Pa, times in hours
// since a date, units, standard_name and long_name, and missing values where a level lies below
// the ground and in a box, so that each level has a mask of its own. Through import and export,
// and through pillar and a column export, it must come back as it went, every value compared by
// its coordinates, never by index. Skipped with a message where CDO or Python's netCDF4 and xarray
// are missing.
#include <gtest/gtest.h>

#include <string>

#include "support/netcdf_tools.h"
#include "support/support.h"

namespace {

using fld::test::fieldfile_ok;
using fld::test::kPython;
using fld::test::read_file;
using fld::test::run_in;
using fld::test::TempDir;
using fld::test::write_file;

const char* const kInput =
    "printf 'zaxistype = pressure\\nsize = 3\\nlevels = 100000 85000 50000\\n' > z.txt && "
    "cdo -s -f nc topo,n32 t.nc && "
    "cdo -s -f nc -setattribute,ta@units=K,ta@standard_name=air_temperature,'ta@long_name=Air "
    "temperature' "
    "-setzaxis,z.txt -merge "
    "-setlevel,1 -setrtomiss,-1e9,287.35 -expr,'ta=288-topo*0.0065' t.nc "
    "-setlevel,2 -setrtomiss,-1e9,266 -expr,'ta=276-topo*0.005' t.nc "
    "-setlevel,3 -setctomiss,-999 -setclonlatbox,-999,100,140,-20,20 -expr,'ta=252-topo*0.003' "
    "t.nc lv.nc && "
    "cdo -s -f nc -r -settaxis,2020-01-01,00:00:00,6hour -cat lv.nc -addc,1 lv.nc -addc,2 lv.nc "
    "in.nc";

// in.nc and out.nc by coordinate value: the latitudes, the mask and its size, every value, the
// variable's name and attributes, the levels and the time units; the mask also as netCDF4 reads
// it, from the declared fill value.
const char* const kCompare = R"(
import numpy, netCDF4, xarray
i = xarray.open_dataset('in.nc')
o = xarray.open_dataset('out.nc')
a = i['ta']
b = o['ta'].sel(time=a['time'], plev=a['plev']).sel(lat=a['lat'], lon=a['lon'], method='nearest', tolerance=1e-9)
print('lat', float(abs(b['lat'] - a['lat']).max()) < 1e-9)
print('mask', bool((a.isnull() == b.isnull()).all()), int(a.isnull().sum()))
print('values', numpy.array_equal(a.values.astype('float64'), b.values, equal_nan=True))
print('name', list(o.data_vars))
for k in ('units', 'standard_name', 'long_name'): print(k, o['ta'].attrs.get(k))
print('plev', o['plev'].attrs.get('units'), list(o['plev'].values))
print('time', o['time'].encoding.get('units'))
with netCDF4.Dataset('out.nc') as raw:
    print('masked', int(numpy.ma.count_masked(raw['ta'][:])))
)";

// The columns of each export against in.nc: at every time and level, each point's value is the
// input's at the point's latitude and longitude, missing where the input is.
const char* const kColumns = R"(
import numpy, xarray
src = xarray.open_dataset('in.nc')['ta']
for name, tol in (('cols.nc', 0), ('cols-fld.nc', 1e-9)):
    col = xarray.open_dataset(name)
    c = col['ta']
    same = True
    for t in col['time'].values:
        for z in col['plev'].values:
            a = c.sel(time=t, plev=z)
            b = src.sel(time=t, plev=z).sel(lat=a['lat'], lon=a['lon'], method='nearest', tolerance=tol or None)
            same = same and float(abs(a['lat'] - b['lat']).max()) <= tol
            same = same and numpy.array_equal(a.values, b.values.astype('float64'), equal_nan=True)
    print(name, c.dims, c.attrs.get('units'), col['plev'].attrs.get('units'), same, int(c.isnull().sum()))
)";

TEST(NetcdfCdo, FourDimensionsWithAMissingPatchComeBackByCoordinate) {
  NEED(std::string("command -v cdo && ") + kPython + " -c 'import netCDF4, xarray'",
       "cdo, or Python's netCDF4 or xarray");
  TempDir dir;
  ASSERT_EQ(run_in(dir.path(), std::string("(") + kInput + ") 2> cdo.err"), 0)
      << read_file(dir.file("cdo.err"));
  EXPECT_EQ(fieldfile_ok(dir, {"import", "in.nc", "in.fld"}).out,
            "in.fld: 10 pairs from 1 variable, rows turned south first for TA\n");
  const fld::test::Run e = fieldfile_ok(dir, {"export", "in.fld", "out.nc"});
  EXPECT_EQ(e.out, "out.nc: 1 variable, 3 steps, from 10 pairs in 3 sets\n");
  EXPECT_EQ(e.err, "");
  write_file(dir.file("compare.py"), kCompare);
  ASSERT_EQ(run_in(dir.path(), std::string(kPython) + " compare.py > py.txt 2> py.err"), 0)
      << read_file(dir.file("py.err"));
  EXPECT_EQ(read_file(dir.file("py.txt")),
            "lat True\n"
            "mask True 9522\n"
            "values True\n"
            "name ['ta']\n"
            "units K\n"
            "standard_name air_temperature\n"
            "long_name Air temperature\n"
            "plev Pa [100000.0, 85000.0, 50000.0]\n"
            "time hours since 2020-1-1 00:00:00\n"
            "masked 9522\n");

  // CDO sees the same fields: its summary of each, the Miss column among it, and the times
  // after a copy.
  ASSERT_EQ(run_in(dir.path(),
                   "(cdo -s info in.nc > in.info && cdo -s info out.nc > out.info && "
                   "cdo -s copy out.nc copy.nc && cdo -s showtimestamp copy.nc > got.txt && "
                   "cdo -s showtimestamp in.nc > want.txt) 2> cdo.err"),
            0)
      << read_file(dir.file("cdo.err"));
  const std::string info = read_file(dir.file("in.info"));
  EXPECT_EQ(read_file(dir.file("out.info")), info);
  EXPECT_NE(info.find("2020-01-01 06:00:00   85000     8192     628 :"), std::string::npos) << info;
  EXPECT_EQ(read_file(dir.file("got.txt")), read_file(dir.file("want.txt")));
  EXPECT_EQ(read_file(dir.file("got.txt")),
            "  2020-01-01T00:00:00  2020-01-01T06:00:00  2020-01-01T12:00:00\n");

  // Columns: from the netCDF origin and from the field file's metadata pair alike.
  const fld::test::Run p = fld::test::run_pillar(dir.path(), {"in.fld", "cols.fld"});
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  for (const char* from : {"in.nc", "in.fld"}) {
    const std::string out = std::string(from) == "in.nc" ? "cols.nc" : "cols-fld.nc";
    const fld::test::Run c = fieldfile_ok(dir, {"export", "cols.fld", out, "--grid-from", from});
    EXPECT_EQ(c.out, out + ": 1 variable, 3 steps, from 24576 pairs in 3 sets\n");
    EXPECT_EQ(c.err, "");
  }
  write_file(dir.file("columns.py"), kColumns);
  ASSERT_EQ(run_in(dir.path(), std::string(kPython) + " columns.py > py.txt 2> py.err"), 0)
      << read_file(dir.file("py.err"));
  EXPECT_EQ(read_file(dir.file("py.txt")),
            "cols.nc ('time', 'point', 'plev') K Pa True 9522\n"
            "cols-fld.nc ('time', 'point', 'plev') K Pa True 9522\n");
}

}  // namespace
