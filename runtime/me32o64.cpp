#include <cstdint>

#include "runtime/runtime.h"

namespace fld {

// A host integer word is std::int64_t, as wide as the 64-bit real it must carry.
static_assert(sizeof(std::int64_t) == sizeof(double));

std::int64_t ME32O64(std::int64_t) { return 1; }

}  // namespace fld
