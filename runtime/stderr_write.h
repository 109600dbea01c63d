// Writing a message on standard error without stdio: usable while the run is ending, from a
// signal handler included, with nothing buffered that an _Exit could lose.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace fld::detail {

// Set while a progress line is on standard error (runtime/progress.h): it clears the line, so that
// a message starts a line of its own.
inline void (*volatile before_message)() = nullptr;

inline void write_stderr_raw(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;  // standard error is gone; the exit status still tells
    }
  }
}

inline void write_stderr(std::string_view text) {
  if (const auto clear = before_message) clear();
  write_stderr_raw(text);
}

}  // namespace fld::detail
