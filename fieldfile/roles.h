// What a netCDF dimension stands for, told as import and export --grid-from tell it.
#pragma once

#include "fieldfile/netcdf_file.h"

namespace fld::tool {

// The coordinate variable of `dim`: one of its name with that dimension alone; -1 when none.
Result<int> coordinate(const NcFile& nc, int dim);
// 'T', 'Z', 'Y', 'X', or 0 for a dimension not recognised: by its coordinate variable's axis,
// standard_name or units, else by its name.
Result<char> role(const NcFile& nc, int dim);

}  // namespace fld::tool
