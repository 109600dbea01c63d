#include <cstring>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {

void ENCODR2(std::int64_t* IEEEF, double X) {
  switch (detail::real_format()) {
    case detail::RealFormat::binary64: {
      std::int64_t w;
      std::memcpy(&w, &X, 8);
      IEEEF[0] = w == INT64_MIN ? 0 : w;
      return;
    }
    case detail::RealFormat::binary32: {
      const auto* real = reinterpret_cast<const std::uint32_t*>(&X);
      auto* word = reinterpret_cast<std::uint32_t*>(IEEEF);
      if (MACHTYP.INTSIZE == 2) {
        word[0] = real[0] == 0x80000000u && real[1] == 0 ? 0 : real[0];
        word[1] = real[1];
      } else {
        detail::widen32(real[0], word[0], word[1]);
      }
      return;
    }
    case detail::RealFormat::other:
      break;
  }
  detail::ieee_fail("ENCODR2", "UNKNOWN MACHINE FORMAT.");
}

}  // namespace fld
