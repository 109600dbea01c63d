// What the file a column file was made from tells of each field name: a field file written by
// import (its labels and metadata pairs) or the netCDF file import read. export --grid-from puts
// it on the columns.
#pragma once

#include <map>
#include <string>

#include <pillar/dataset.h>

#include "fieldfile/fieldfile.h"

namespace fld::tool {

// The origins in `file`, by field name as pillar::Label::name holds it. `north_first` says the
// rows are stored north first; otherwise south first, as import stores them. A file that cannot
// be read is a Failure.
Result<std::map<std::string, pillar::ColumnOrigin>> read_origins(const char* file,
                                                                 bool north_first);

}  // namespace fld::tool
