#include "fieldio/fieldio.h"
#include "fieldio/words.h"

namespace fld {

// Words move as integers, so no value raises a floating-point condition.
void IEEEUP(std::int64_t NWDS, double* LCM, std::int64_t* IEEEF) {
  detail::mend_and_copy_negative_zero(IEEEF, reinterpret_cast<std::int64_t*>(LCM), NWDS);
}

}  // namespace fld
