#include <utility>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld::detail {

void fix_words(std::span<std::int64_t> data, bool text, bool is_spec, std::int64_t NPACK) {
  const auto n = static_cast<std::int64_t>(data.size());
  if (text) {
    const std::int64_t NBYTES = MACHTYP.MACHINE == 2 ? 4 : 8;
    for (std::int64_t& w : data) REVERSE(w, NBYTES);
  } else if (MACHTYP.INTSIZE == 2) {
    const std::int64_t pairs = NPACK <= 1 ? n / 2 : (is_spec ? 3 : 2);
    for (std::int64_t k = 0; k < pairs && 2 * k + 1 < n; ++k) std::swap(data[2 * k], data[2 * k + 1]);
  }
}

}  // namespace fld::detail
