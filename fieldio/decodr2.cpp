/*
 * Copies one range word's bits into X, zeroing negative zero in IEEEF too.
 */
#include <cstdint>
#include <cstring>

#include "fieldio/fieldio.h"

namespace fld {

void DECODR2(std::int64_t* IEEEF, double& X) {
  if (IEEEF[0] == INT64_MIN) IEEEF[0] = 0;
  std::memcpy(&X, &IEEEF[0], 8);
}

}  // namespace fld
