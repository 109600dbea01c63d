#include <cstdint>
#include <span>

#include "fieldio/fieldio.h"

namespace fld {

// One line of 63 characters: kind, step, name, level, then words 5 ... 8.
void PRTLAB(std::span<const std::int64_t> IBUF) {
  Fmt f;
  f.x(1).a_word(IBUF[0], 4).i(IBUF[1], 10).x(2).a_word(IBUF[2], 4).i(IBUF[3], 10);
  for (std::size_t K = 4; K < 8; ++K) f.i(IBUF[K], 8);
  units().write(6, f);
}

}  // namespace fld
