// Value and range words on a host whose reals are IEEE binary32 in 32-bit words: the file word is
// the binary64 pattern of the same number, high half first.
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld::detail {

void widen32(std::uint32_t real, std::uint32_t& high, std::uint32_t& low) {
  if (real == 0 || real == 0x80000000u) {
    high = low = 0;
    return;
  }
  const std::uint32_t s = real >> 31;
  const std::uint32_t e = (real >> 23) & 0xFFu;
  const std::uint32_t m = real & 0x7FFFFFu;
  high = (s << 31) + ((e + 896) << 20) + (m >> 3);
  low = (m & 7u) << 29;
}

bool narrow32(std::uint32_t high, std::uint32_t low, std::uint32_t& real) {
  if (high == 0 && low == 0) {
    real = 0;
    return true;
  }
  const std::int64_t IEXP = static_cast<std::int64_t>((high >> 20) & 0x7FFu) - 896;
  if (IEXP > 255) return false;
  if (IEXP < 0) {
    real = 0;  // below binary32's range: underflows to zero
    return true;
  }
  real = (high & 0x80000000u) + (static_cast<std::uint32_t>(IEXP) << 23) + ((high & 0xFFFFFu) << 3) +
         (low >> 29);
  return true;
}

void ieee_fail(std::string_view routine, std::string_view what) {
  units().write(6, Fmt().lit("0 *** ERROR *** ").lit(routine).lit(": ").lit(what));
  abort_run();
}

}  // namespace fld::detail
