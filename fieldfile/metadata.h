// The metadata pair, as the library reads and writes it, for the commands that list, import and
// export it.
#pragma once

#include "api/metadata.h"

namespace fld::tool {

using pillar::detail::kMetadataHeader;
using pillar::detail::kMetadataMaxBytes;
using pillar::detail::LevelValue;
using pillar::detail::Metadata;
using pillar::detail::metadata_line;
using pillar::detail::metadata_text;
using pillar::detail::parse_metadata;

}  // namespace fld::tool
