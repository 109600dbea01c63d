/*
 * Overwrites chosen words among the first eight of a label, in place.
 */
#include <array>
#include <cstdint>
#include <span>

#include "fieldio/fieldio.h"

namespace fld {

void SETLAB(std::span<std::int64_t> IBUF, std::int64_t I1, std::int64_t I2, std::int64_t I3,
            std::int64_t I4, std::int64_t I5, std::int64_t I6, std::int64_t I7, std::int64_t I8) {
  const std::array<std::int64_t, 8> IK = {I1, I2, I3, I4, I5, I6, I7, I8};
  for (std::size_t K = 0; K < IK.size(); ++K) {
    // I4 = -1 leaves IBUF[3] as it was, so -1 itself cannot be stored.
    if (IK[K] != -1) IBUF[K] = IK[K];
  }
}

}  // namespace fld
