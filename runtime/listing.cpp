/*
 * Sends a line to the registered hook, or straight to descriptor 1 when none is set. Both
 * callbacks sit in one static copy, so registering again replaces the pair.
 */
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "runtime/runtime.h"

namespace fld::detail {
namespace {

UnitHooks hooks;

// Before any unit exists the listing is standard output itself.
void write_stdout(std::string_view line) {
  const char nl = '\n';
  for (std::string_view part : {line, std::string_view(&nl, 1)}) {
    while (!part.empty()) {
      // A short write continues with the remainder; an interrupted one is retried.
      const ssize_t n = ::write(STDOUT_FILENO, part.data(), part.size());
      if (n > 0) {
        part.remove_prefix(static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  }
}

}  // namespace

void set_unit_hooks(const UnitHooks& h) { hooks = h; }

const UnitHooks& unit_hooks() { return hooks; }

void write_listing(std::string_view line) {
  if (hooks.write_listing)
    hooks.write_listing(line);
  else
    write_stdout(line);
}

}  // namespace fld::detail
