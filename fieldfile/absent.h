// The attribute absent_fields, as the library reads and writes it, for import and export.
#pragma once

#include "api/absent.h"

namespace fld::tool {

using pillar::detail::absent_text;
using pillar::detail::absent_times;
using pillar::detail::kAbsentFields;

}  // namespace fld::tool
