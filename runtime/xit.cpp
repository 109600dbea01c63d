#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "runtime/progress.h"
#include "runtime/runtime.h"

namespace fld {

// The banner, 104 characters: "0", the fill, "  END  ", the name in 8 columns, the fill 9
// times, the code as I8 (eight asterisks when it does not fit). Dashes draw a normal end,
// asterisks an error.
void XIT(std::string_view NAME, std::int64_t N) {
  const std::string_view FILL = N >= 0 ? "--------" : "********";
  std::array<char, 104> line;
  char* p = line.data();
  const auto put = [&p](std::string_view s) { p = std::copy(s.begin(), s.end(), p); };
  put("0");
  put(FILL);
  put("  END  ");
  const std::string_view name = NAME.substr(0, 8);
  put(name);
  p = std::fill_n(p, 8 - name.size(), ' ');
  for (int k = 0; k < 9; ++k) put(FILL);
  char code[24];
  const int n = std::snprintf(code, sizeof code, "%8lld", static_cast<long long>(N));
  put(n == 8 ? std::string_view(code, 8) : std::string_view("********"));

  // A progress line on the terminal goes before the banner, which would run on from it.
  detail::clear_progress();
  detail::flush_program_output();  // what the program printed itself came before the banner
  detail::write_listing({line.data(), line.size()});

  if (N >= 0 || N < -100) normal_stop();
  abort_run();
}

}  // namespace fld
