#include "fieldio/fieldio.h"

namespace fld {

Icom ICOM;

}  // namespace fld
