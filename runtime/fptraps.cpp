#include <fenv.h>
#include <signal.h>

#include <string_view>

#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {
namespace {

std::string_view condition(int code) {
  switch (code) {
    case FPE_FLTINV: return "floating-point trap: invalid operation\n";
    case FPE_FLTDIV: return "floating-point trap: division by zero\n";
    case FPE_FLTOVF: return "floating-point trap: overflow\n";
    case FPE_INTDIV: return "arithmetic trap: integer division by zero\n";
    default: return "floating-point exception\n";
  }
}

// Closing the units from here is safe while the writer thread has blocks in flight: the writer
// says why, beside its lock.
void on_fpe(int, siginfo_t* info, void*) {
  detail::write_stderr(condition(info->si_code));
  abort_run();
}

}  // namespace

void set_fp_traps() {
  // A flag raised before now must not fire at the next operation once its trap is enabled.
  feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
#if defined(FIELD_FUZZING)
  // A trap's end of the run could not be thrown out of a signal handler: the fuzzing harness
  // looks at these flags after each run instead.
  return;
#endif
  struct sigaction action {};
  action.sa_sigaction = on_fpe;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

}  // namespace fld
