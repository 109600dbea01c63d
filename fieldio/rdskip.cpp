/*
 * Steps over one record, storing none of its words.
 */
#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"

namespace fld {

void RDSKIP(std::int64_t NF, std::int64_t& LENGTH, bool& OK) {
  const Io io = detail::PairReader(units(), NF).record({});
  OK = io == Io::ok;
  // Any other failure leaves LENGTH unchanged.
  if (io == Io::end) LENGTH = 0;
}

}  // namespace fld
