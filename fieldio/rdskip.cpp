#include "fieldio/fieldio.h"

namespace fld {

void RDSKIP(std::int64_t NF, std::int64_t& LENGTH, bool& OK) {
  OK = false;
  switch (units().read_words(static_cast<int>(NF), {})) {
    case Io::ok:
      OK = true;
      break;
    case Io::end:
      LENGTH = 0;
      break;
    case Io::error:
      break;
  }
}

}  // namespace fld
