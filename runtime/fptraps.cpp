#include <fenv.h>
#include <signal.h>

#include <string_view>

#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {
namespace {

std::string_view condition(int code) {
  switch (code) {
    case FPE_FLTINV:
      return "floating-point trap: invalid operation\n";
    case FPE_FLTDIV:
      return "floating-point trap: division by zero\n";
    case FPE_FLTOVF:
      return "floating-point trap: overflow\n";
    case FPE_INTDIV:
      return "arithmetic trap: integer division by zero\n";
    default:
      return "floating-point exception\n";
  }
}

// The trap is raised by an instruction of the conversion, on the thread that runs it, so the
// handler interrupts code that holds no lock of the unit layer: that code does no floating-point
// work under its lock, which it takes only to link a block into a queue or to wait. The writer
// thread does no floating-point work either, and holds the lock only between two steps of its
// queue, never across a system call. So closing the units here can take that lock and wait for
// the blocks in flight, which the writer finishes on its own, then write out the rest, each byte
// once.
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
