/*
 * Resolves the environment's byte-order setting as it applies to unit detail::kUnit; when the
 * setting is malformed, order keeps its old value.
 */
#include <pillar/fieldfile.h>

#include "api/common.h"

namespace pillar {

bool environment_order(ByteOrder& order, Fault& fault) {
  fld::Convert convert;
  fld::Fault malformed;
  if (!detail::convert_for(ByteOrder::from_environment, convert, malformed)) {
    fault = detail::to_public(malformed);
    return false;
  }
  order = convert.big_endian(detail::kUnit) ? ByteOrder::big_endian : ByteOrder::host;
  return true;
}

}  // namespace pillar
