#include <cstring>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {

void IEEEPK(std::int64_t NWDS, const double* LCM, std::int64_t* IEEEF) {
  switch (detail::real_format()) {
    case detail::RealFormat::binary64:
      // Negative zero is stored as zero; words move as integers.
      detail::copy_without_negative_zero(reinterpret_cast<const std::int64_t*>(LCM), IEEEF, NWDS);
      return;
    case detail::RealFormat::binary32: {
      // 32-bit host words: one per real, two per file word.
      const auto* real = reinterpret_cast<const std::uint32_t*>(LCM);
      auto* word = reinterpret_cast<std::uint32_t*>(IEEEF);
      if (MACHTYP.INTSIZE == 2) {
        for (std::int64_t I = 0; I < 2 * NWDS; I += 2) {
          const bool negative_zero = real[I] == 0x80000000u && real[I + 1] == 0;
          word[I] = negative_zero ? 0 : real[I];
          word[I + 1] = real[I + 1];
        }
      } else {
        for (std::int64_t I = 0; I < NWDS; ++I) detail::widen32(real[I], word[2 * I], word[2 * I + 1]);
      }
      return;
    }
    case detail::RealFormat::other:
      break;
  }
  detail::ieee_fail("IEEEPK", "UNKNOWN MACHINE FORMAT.");
}

}  // namespace fld
