// Gaussian latitudes, as the library works them out, for import and export.
#pragma once

#include "api/gaussian.h"

namespace fld::tool {

using pillar::detail::gaussian_latitudes;

}  // namespace fld::tool
