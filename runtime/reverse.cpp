#include "runtime/runtime.h"
#include "runtime/stderr_write.h"

namespace fld::detail {

// A bad count is a caller's fault; ending with status 0 would pass it off as success.
void reverse_count_fault() {
  write_stderr("REVERSE CALLED WITH INVALID NBYTES\n");
  abort_run();
}

}  // namespace fld::detail
