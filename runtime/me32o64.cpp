#include <bit>
#include <cstdint>
#include <numbers>

#include "runtime/runtime.h"

namespace fld {

// A real copied through one host integer word arrives whole only when that word is as wide as
// the 64-bit real.
std::int64_t ME32O64(std::int64_t) {
  const double ANUM = std::numbers::sqrt2;  // 3FF6A09E667F3BCD
  const auto INUM = std::bit_cast<std::int64_t>(ANUM);
  const std::int64_t JNUM = INUM;
  const auto BNUM = std::bit_cast<double>(JNUM);
  return BNUM == ANUM ? 1 : 2;
}

}  // namespace fld
