// What the file a column file was made from tells of each field name: a field file written by
// import (its labels and metadata pairs) or the netCDF file import read. export --grid-from puts
// it on the columns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fieldfile/fieldfile.h"

namespace fld::tool {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One field name of the origin. Lists left empty are not known there.
struct Origin {
  std::string name;            // the variable's name
  Attributes atts;             // its units, standard_name, long_name
  std::int64_t ilg = 0, jlat = 0;
  std::vector<double> lat;     // by row, in the order the rows are stored
  std::vector<double> lon;     // by column
  Attributes lat_atts, lon_atts;
  std::string grid;            // "gaussian" or "regular" when lat and lon come from a metadata pair
  std::string lev_name;        // the level coordinate's
  std::vector<double> lev;     // in the order the levels are stored
  Attributes lev_atts;
  std::vector<std::int64_t> steps;  // as import labels them, in order
  std::vector<double> times;        // the time coordinate's values, one a step
  Attributes time_atts;
};

// The origins in `file`, by field name (label word 3). `north_first` says the rows are stored north
// first; otherwise south first, as import stores them. A file that cannot be read is a Failure.
Result<std::map<std::int64_t, Origin>> read_origins(const char* file, bool north_first);

}  // namespace fld::tool
