#include "runtime/runtime.h"

namespace fld {

Machtyp MACHTYP;

}  // namespace fld
