#include <array>
#include <bit>
#include <cstdint>

#include "runtime/runtime.h"

namespace fld {

// 01020304 hexadecimal has 02 as its third byte in memory exactly when the low byte comes first.
bool LENDIAN() {
  const std::int32_t ENDIAN4 = 16909060;
  const auto CENDIAN = std::bit_cast<std::array<std::uint8_t, 4>>(ENDIAN4);
  return CENDIAN[2] == 0x02;
}

}  // namespace fld
