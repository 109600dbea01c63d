// What import learns of a netCDF variable that its labels cannot hold, for its metadata pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pillar/metadata.h>
#include "fieldfile/netcdf_file.h"

namespace fld::tool {

// A variable as import maps it: its dimensions (-1 for one it lacks), its field name and level
// codes, and whether its steps are the time coordinate's values.
struct Mapped {
  int var = -1;
  std::string code;  // blanks trimmed
  int time_dim = -1, lev_dim = -1, lat_dim = -1, lon_dim = -1;
  std::vector<std::int64_t> levels;
  bool steps_are_times = false;
};

// What the labels do not hold: a name other than the code, the variable's units, standard_name
// and a long_name other than the code, the time coordinate's units and calendar, the level
// coordinate's name, attributes and values when they are more than the codes, and a Gaussian
// or regular grid of whole circles of longitude. A file that export wrote holds its grid only
// when export took it from a metadata pair (attribute field_grid): a grid given to export is
// not learned, so that such a file comes back as the field file it was made from.
Result<pillar::Metadata> learned(const NcFile& nc, const Mapped& m);

}  // namespace fld::tool
