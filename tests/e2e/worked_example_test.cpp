// The README's worked example of netCDF in and columns out, taken from the README and run as
// written, then its map looked at: the northernmost row that matplotlib draws must hold the
// input's northernmost values, and the profile the input's values at that point.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/netcdf_tools.h"
#include "support/support.h"

namespace {

using fld::test::kPython;
using fld::test::read_file;
using fld::test::run_in;
using fld::test::TempDir;
using fld::test::write_file;

// The fenced block that follows the README's "A worked example" paragraph.
std::string worked_example() {
  const std::string readme = read_file(TEST_SOURCE_DIR "/../README.md");
  const std::size_t intro = readme.find("\nA worked example");
  if (intro == std::string::npos) return "";
  const std::size_t start = readme.find("```sh\n", intro);
  const std::size_t end = readme.find("\n```\n", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  return readme.substr(start + 6, end - start - 5);
}

TEST(WorkedExample, ColumnsOfCdoDataMapAndProfileRightWayUp) {
  NEED("command -v cdo && " + std::string(kPython) + " -c 'import xarray, matplotlib'",
       "cdo, or Python's xarray or matplotlib");
  const std::string script = worked_example();
  ASSERT_NE(script, "") << "no worked example in README.md";
  TempDir dir;
  // The example runs the programs as build/pillar and build/fieldfile, from the project's top.
  std::filesystem::create_directory_symlink(std::filesystem::path(PILLAR_EXECUTABLE).parent_path(),
                                            dir.file("build"));
  write_file(dir.file("example.sh"), script);
  ASSERT_EQ(run_in(dir.path(), "bash -e example.sh > example.out 2> example.err"), 0)
      << read_file(dir.file("example.err")) << read_file(dir.file("example.out"));
  const std::string out = read_file(dir.file("example.out"));
  EXPECT_TRUE(out.ends_with("ta-col.nc: 1 variable, 1 step, from 8192 pairs in 1 sets\nTrue\n"))
      << out;
  EXPECT_TRUE(std::filesystem::file_size(dir.file("map.png")) > 0);
  EXPECT_TRUE(std::filesystem::file_size(dir.file("profile.png")) > 0);

  // The map drawn from the export alone: the row matplotlib puts at the top is the input's
  // northernmost row, value for value, and the profile holds the input's column at its point.
  write_file(
      dir.file("look.py"),
      "import numpy, xarray, matplotlib; matplotlib.use('Agg'); import matplotlib.pyplot as plt\n"
      "ds = xarray.open_dataset('ta-col.nc')\n"
      "ta = ds.ta.isel(time=0)\n"
      "level = ta.sel(plev=85000).set_index(point=['lat', 'lon']).unstack('point')\n"
      "mesh = level.plot()\n"
      "corners = mesh.get_coordinates()\n"
      "centre_y = (corners[:-1, :-1, 1] + corners[1:, 1:, 1]) / 2\n"
      "values = numpy.asarray(mesh.get_array()).reshape(centre_y.shape)\n"
      "top = int(centre_y[:, 0].argmax())\n"
      "src = xarray.open_dataset('ta.nc').ta.isel(time=0)\n"
      "north = src.sel(plev=85000).sel(lat=src.lat.max())\n"
      "print('top row is north:', bool((values[top] == north.values).all()))\n"
      "col = ta.where((ds.lat == ds.lat.max()) & (ds.lon == 90), drop=True).squeeze()\n"
      "print('profile:', bool((col.values == src.sel(lat=src.lat.max(), lon=90).values).all()))\n");
  ASSERT_EQ(run_in(dir.path(), std::string(kPython) + " look.py > look.out 2> look.err"), 0)
      << read_file(dir.file("look.err"));
  EXPECT_EQ(read_file(dir.file("look.out")), "top row is north: True\nprofile: True\n");
}

}  // namespace
