/*
 * Learns what the tests can use by running commands and looking at how they end.
 */
#include "support/netcdf_tools.h"

#include "support/support.h"

namespace fld::test {

bool have(const std::string& probe) { return run_in(".", "(" + probe + ") >/dev/null 2>&1") == 0; }

// The fresh directory holds no none.fld, so only the message of the second run counts, not its
// status.
bool fieldfile_has_netcdf() {
  TempDir dir;
  return run_fieldfile(dir.path(), {"export", "--help"}).status == 0 &&
         run_fieldfile(dir.path(), {"export", "none.fld", "x.nc"}).err.find("without the netCDF") ==
             std::string::npos;
}

Run fieldfile_ok(const TempDir& dir, const std::vector<std::string>& args) {
  const Run r = run_fieldfile(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

}  // namespace fld::test
