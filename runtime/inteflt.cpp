#include <bit>
#include <cstdint>
#include <numbers>

#include "runtime/runtime.h"

namespace fld {

// The test of ME32O64 made with the default real, which is binary64 here as well.
std::int64_t INTEFLT(std::int64_t) {
  using Real = double;
  const Real ANUM = std::numbers::sqrt2_v<Real>;
  const auto INUM = std::bit_cast<std::int64_t>(ANUM);
  const std::int64_t JNUM = INUM;
  const auto BNUM = std::bit_cast<Real>(JNUM);
  return BNUM == ANUM ? 1 : 2;
}

}  // namespace fld
