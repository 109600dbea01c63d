#include "fieldio/fieldio.h"

namespace fld {

void RDSKIP(std::int64_t NF, std::int64_t& LENGTH, bool& OK) {
  detail::read_outcome(units().read_words(static_cast<int>(NF), {}), LENGTH, OK);
}

}  // namespace fld
