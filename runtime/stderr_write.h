// Writing a message on standard error without stdio: usable while the run is ending, from a
// signal handler included, with nothing buffered that an _Exit could lose.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace fld::detail {

inline void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;  // standard error is gone; the exit status still tells
    }
  }
}

}  // namespace fld::detail
