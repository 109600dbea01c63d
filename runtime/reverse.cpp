#include <cstdint>

#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld {

void REVERSE(std::int64_t& IX, std::int64_t NBYTES) {
  if (NBYTES == 8) {
    IX = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(IX)));
  } else if (NBYTES == 4) {
    IX = static_cast<std::int64_t>(__builtin_bswap32(static_cast<std::uint32_t>(IX)));
  } else {
    // A bad count is a caller's fault; ending with status 0 would pass it off as success.
    detail::write_stderr("REVERSE CALLED WITH INVALID NBYTES\n");
    abort_run();
  }
}

}  // namespace fld
