#include <cstring>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {

void DECODR2(std::int64_t* IEEEF, double& X) {
  switch (detail::real_format()) {
    case detail::RealFormat::binary64:
      if (IEEEF[0] == INT64_MIN) IEEEF[0] = 0;
      std::memcpy(&X, &IEEEF[0], 8);
      return;
    case detail::RealFormat::binary32: {
      auto* real = reinterpret_cast<std::uint32_t*>(&X);
      auto* word = reinterpret_cast<std::uint32_t*>(IEEEF);
      if (MACHTYP.INTSIZE == 2) {
        if (word[0] == 0x80000000u && word[1] == 0) word[0] = 0;
        real[0] = word[0];
        real[1] = word[1];
      } else if (!detail::narrow32(word[0], word[1], real[0])) {
        detail::ieee_fail("DECODR2", "IEEE 32-BIT OVERFLOW.");
      }
      return;
    }
    case detail::RealFormat::other:
      break;
  }
  detail::ieee_fail("DECODR2", "UNKNOWN MACHINE FORMAT.");
}

}  // namespace fld
