// A netCDF file's header as the mapping takes it, and the values of the variables it keeps.
#pragma once

#include <string>
#include <vector>

#include <pillar/cf.h>

#include "fieldfile/netcdf_file.h"

namespace fld::tool {

struct NcHeader {
  pillar::CfDataset dataset;
  std::vector<int> ids;  // the netCDF id of each variable of dataset
  // Variables of types the mapping cannot carry ("variable NAME: reason"), and attributes left
  // out for the same reason ("attribute NAME of VAR: ...").
  std::vector<std::string> unreadable, dropped;
};

// The header of `nc`, with the values of every variable the mapping keeps whole.
Result<NcHeader> read_header(const NcFile& nc, const pillar::CfOptions& o);
// The netCDF type of a type, and back (0 for one the mapping cannot carry).
int nc_type_of(pillar::Attribute::Type type);

}  // namespace fld::tool
