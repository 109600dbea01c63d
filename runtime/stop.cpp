#include <csignal>
#include <cstdlib>

#include "fieldio/units.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {
namespace {

// Set while an abnormal end closes the units: a failing close or a trap meanwhile comes back to
// abort_run, which then leaves at once.
volatile std::sig_atomic_t aborting = 0;

// _Exit, not exit or std::abort: abort would give a signal status (and a core) instead of 134,
// and nothing may run after the units have been closed.
[[noreturn]] void end_process(int status) {
#if defined(FIELD_FUZZING)
  throw RunEnded{status};
#else
  std::_Exit(status);
#endif
}

}  // namespace

#if defined(FIELD_FUZZING)
void detail::run_end_reset() { aborting = 0; }
#endif

void normal_stop() {
  if (units_made() && !units().close_all()) abort_run();
  end_process(0);
}

void abort_run() {
  if (aborting) end_process(134);
  aborting = 1;
  detail::write_stderr("run aborted: exit status 134\n");
  if (units_made()) units().close_all();
  end_process(134);
}

}  // namespace fld
