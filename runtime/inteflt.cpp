#include <cstdint>
#include <limits>

#include "runtime/runtime.h"

namespace fld {

// The default real is IEEE binary64, one host integer word wide.
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == sizeof(std::int64_t));

std::int64_t INTEFLT(std::int64_t) { return 1; }

}  // namespace fld
