#include <algorithm>

#include "fieldio/fieldio.h"

namespace fld {

void WRTBUF(std::int64_t NF, std::span<const std::int64_t> IBUF, std::int64_t LENGTH, bool& OK) {
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(LENGTH, 0));
  // More words than the array holds is refused: never a record cut short or read past the array.
  OK = n <= IBUF.size() && units().write_words(static_cast<int>(NF), IBUF.first(n)) == Io::ok;
}

}  // namespace fld
