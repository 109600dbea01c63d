#include <algorithm>

#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"

namespace fld {

void RDBUF(std::int64_t NF, std::span<std::int64_t> IBUF, std::int64_t& LENGTH, bool& OK) {
  OK = false;
  const auto want = static_cast<std::size_t>(std::max<std::int64_t>(LENGTH, 0));
  if (want > IBUF.size()) return;  // more words than the array holds: never stored past it
  const Io io = detail::PairReader(units(), NF).record(IBUF.first(want));
  OK = io == Io::ok;
  if (io == Io::end) LENGTH = 0;
}

}  // namespace fld
