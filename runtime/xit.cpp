#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "fieldio/units.h"
#include "runtime/runtime.h"

namespace fld {

// The banner, 104 characters: "0", the fill, "  END  ", the name in 8 columns, the fill 9
// times, the code as I8. Dashes draw a normal end, asterisks an error.
void XIT(std::string_view NAME, std::int64_t N) {
  std::array<char, 8> NAME8;
  NAME8.fill(' ');
  std::copy_n(NAME.begin(), std::min(NAME.size(), NAME8.size()), NAME8.begin());
  const std::string_view FILL = N >= 0 ? "--------" : "********";

  Fmt f;
  f.lit("0").lit(FILL).lit("  END  ").a({NAME8.data(), NAME8.size()}, 8);
  for (int k = 0; k < 9; ++k) f.lit(FILL);
  f.i(N, 8);
  detail::flush_program_output();  // what the program printed itself came before the banner
  units().write(6, f);

  if (N >= 0 || N < -100) normal_stop();
  abort_run();
}

}  // namespace fld
