#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"

namespace fld {

void RDSKIP(std::int64_t NF, std::int64_t& LENGTH, bool& OK) {
  const detail::Step step = detail::PairReader(units(), NF).record({});
  OK = step == detail::Step::ok;
  if (step == detail::Step::end) LENGTH = 0;
}

}  // namespace fld
