#include <cstring>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {

void IEEEUP(std::int64_t NWDS, double* LCM, std::int64_t* IEEEF) {
  switch (detail::real_format()) {
    case detail::RealFormat::binary64:
      // Words move as integers, so no value raises a floating-point condition.
      detail::mend_and_copy_negative_zero(IEEEF, reinterpret_cast<std::int64_t*>(LCM), NWDS);
      return;
    case detail::RealFormat::binary32: {
      auto* real = reinterpret_cast<std::uint32_t*>(LCM);
      auto* word = reinterpret_cast<std::uint32_t*>(IEEEF);
      if (MACHTYP.INTSIZE == 2) {
        for (std::int64_t I = 0; I < 2 * NWDS; I += 2) {
          if (word[I] == 0x80000000u && word[I + 1] == 0) word[I] = 0;
          real[I] = word[I];
          real[I + 1] = word[I + 1];
        }
      } else {
        for (std::int64_t I = 0; I < NWDS; ++I) {
          if (!detail::narrow32(word[2 * I], word[2 * I + 1], real[I]))
            detail::ieee_fail("IEEEUP", "IEEE 32-BIT OVERFLOW.");
        }
      }
      return;
    }
    case detail::RealFormat::other:
      break;
  }
  detail::ieee_fail("IEEEUP", "UNKNOWN MACHINE FORMAT.");
}

}  // namespace fld
