#include <csignal>
#include <cstdlib>

#include "fieldio/units.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {

void normal_stop() {
  if (units_made() && !units().close_all()) abort_run();
  std::_Exit(0);
}

// _Exit, not std::abort: abort would give a signal status (and a core) instead of 134 and would
// skip closing the units.
void abort_run() {
  // A failing close or a trap while the units are being closed comes back here; leave at once.
  static volatile std::sig_atomic_t entered = 0;
  if (entered) std::_Exit(134);
  entered = 1;
  detail::write_stderr("run aborted: exit status 134\n");
  if (units_made()) units().close_all();
  std::_Exit(134);
}

}  // namespace fld
