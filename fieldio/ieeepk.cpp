#include "fieldio/fieldio.h"
#include "fieldio/words.h"

namespace fld {

// Negative zero is stored as zero; words move as integers.
void IEEEPK(std::int64_t NWDS, const double* LCM, std::int64_t* IEEEF) {
  detail::copy_without_negative_zero(reinterpret_cast<const std::int64_t*>(LCM), IEEEF, NWDS);
}

}  // namespace fld
