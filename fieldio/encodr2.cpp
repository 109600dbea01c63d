/*
 * Stores X's bits as one range word, with negative zero (INT64_MIN) as 0.
 */
#include <cstdint>
#include <cstring>

#include "fieldio/fieldio.h"

namespace fld {

void ENCODR2(std::int64_t* IEEEF, double X) {
  std::int64_t w;
  std::memcpy(&w, &X, 8);
  IEEEF[0] = w == INT64_MIN ? 0 : w;
}

}  // namespace fld
