#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {
namespace {

// Set while an abnormal end closes the units: a failing close or a trap meanwhile comes back to
// abort_run, which then leaves at once.
volatile std::sig_atomic_t aborting = 0;

// The abort notice, made whole beforehand: a trap's handler may only write it out.
char NOTICE[1024] = "run aborted: exit status 134\n";
std::size_t NOTICE_LEN = std::strlen(NOTICE);

// The errno of the first failure to write the program's own C or C++ stream output, -1 while
// none failed: a lost write is never reported as success.
int lost_errno = -1;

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
void detail::run_end_reset() {
  aborting = 0;
  lost_errno = -1;
}
#endif

void detail::flush_program_output() {
  errno = 0;
  const bool flushed = std::fflush(nullptr) == 0;
  std::cout.flush();
  std::clog.flush();
  if ((!flushed || std::cout.bad() || std::clog.bad()) && lost_errno < 0) lost_errno = errno;
}

void normal_stop() {
  detail::clear_progress();
  detail::flush_program_output();
  if (lost_errno >= 0) {
    detail::write_stderr("cannot write the program's own buffered output: ");
    detail::write_stderr(lost_errno != 0 ? std::strerror(lost_errno) : "the stream failed");
    detail::write_stderr("\n");
    abort_run();
  }
  if (const auto close_all = detail::unit_hooks().close_all; close_all && !close_all(false))
    abort_run();
  end_process(0);
}

void detail::name_abort_notice(std::string_view program, std::string_view input) {
  const std::string notice =
      std::string(program) + ": run aborted on " + shown_name(input) + ": exit status 134\n";
  if (notice.size() > sizeof NOTICE) return;
  std::memcpy(NOTICE, notice.data(), notice.size());
  NOTICE_LEN = notice.size();
}

void abort_run() {
  if (aborting) end_process(134);
  aborting = 1;
  detail::clear_progress();
  detail::flush_program_output();
  detail::write_stderr(std::string_view(NOTICE, NOTICE_LEN));
  if (const auto close_all = detail::unit_hooks().close_all) close_all(true);
  end_process(134);
}

}  // namespace fld
