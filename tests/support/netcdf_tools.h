// What the netCDF tests share: whether fieldfile was built with the netCDF library, whether a
// peer tool is installed, and a fieldfile run that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/temp_dir.h"

namespace fld::test {

// Debian's Python, which has the Debian packages (netCDF4, xarray) whatever comes first on PATH.
inline constexpr const char* kPython = "/usr/bin/python3";

// True when the shell command `probe` succeeds.
bool have(const std::string& probe);
// True when fieldfile has its export and import commands.
bool fieldfile_has_netcdf();
// A fieldfile run in `dir` whose status must be 0.
Run fieldfile_ok(const TempDir& dir, const std::vector<std::string>& args);

}  // namespace fld::test

// Skips the test, saying why, where fieldfile lacks netCDF or `probe` fails.
#define NEED(probe, what)                                                                       \
  if (!fld::test::fieldfile_has_netcdf()) GTEST_SKIP() << "fieldfile was built without netCDF"; \
  if (!fld::test::have(probe)) GTEST_SKIP() << what << " is not installed"
