/*
 * Decides whether a netCDF dimension is time, level, latitude or longitude. role finds the
 * coordinate variable and asks its attributes first; the dimension's own name is tried only when
 * there is no such variable or it tells nothing. A failed read is returned at once and not taken
 * for an unknown role.
 */
#include "fieldfile/roles.h"

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

namespace fld::tool {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Result<int> coordinate(const NcFile& nc, int dim) {
  Result<std::string> name = nc.dim_name(dim);
  if (!name) return name.failure();
  const int var = nc.find_var(*name);
  if (var < 0) return -1;
  Result<std::vector<int>> dims = nc.var_dims(var);
  if (!dims) return dims.failure();
  // A variable of the right name with more dimensions, such as time(time, station), is not a
  // coordinate variable and gives -1.
  return dims->size() == 1 && (*dims)[0] == dim ? var : -1;
}

namespace {

// The role its coordinate variable `var` gives a dimension, or 0.
Result<char> role_of_coordinate(const NcFile& nc, int var) {
  Result<std::string> axis = nc.get_text(var, "axis");
  if (!axis) return axis.failure();
  const std::string a = lower(*axis);
  if (a == "t") return 'T';
  if (a == "z") return 'Z';
  if (a == "y") return 'Y';
  if (a == "x") return 'X';
  Result<std::string> standard_name = nc.get_text(var, "standard_name");
  if (!standard_name) return standard_name.failure();
  const std::string sn = lower(*standard_name);
  if (sn == "time") return 'T';
  if (sn == "latitude" || sn == "grid_latitude") return 'Y';
  if (sn == "longitude" || sn == "grid_longitude") return 'X';
  // Compared with a lowered string, so entries must be in lower case.
  static const char* kVertical[] = {"air_pressure", "altitude", "height", "depth", "model_level_number",
                                    "atmosphere_sigma_coordinate", "atmosphere_hybrid_sigma_pressure_coordinate",
                                    "atmosphere_hybrid_height_coordinate", "atmosphere_ln_pressure_coordinate"};
  for (const char* v : kVertical)
    if (sn == v) return 'Z';
  // Units tell only latitude and longitude. A level in hPa gets no role here and is left to the
  // dimension's name.
  Result<std::string> units = nc.get_text(var, "units");
  if (!units) return units.failure();
  const std::string u = lower(*units);
  if (u == "degrees_north" || u == "degree_north" || u == "degrees_n") return 'Y';
  if (u == "degrees_east" || u == "degree_east" || u == "degrees_e") return 'X';
  return '\0';
}

}  // namespace

Result<char> role(const NcFile& nc, int dim) {
  Result<int> var = coordinate(nc, dim);
  if (!var) return var.failure();
  if (*var >= 0) {
    Result<char> r = role_of_coordinate(nc, *var);
    // Passes on a failure as well as a role; only a clean "unknown" goes on to the name.
    if (!r || *r != '\0') return r;
  }
  Result<std::string> dim_name = nc.dim_name(dim);
  if (!dim_name) return dim_name.failure();
  const std::string name = lower(*dim_name);
  // Matches a whole name or one followed by an underscore: lat and lat_2 match "lat", latent does
  // not.
  const auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (name == n || name.starts_with(std::string(n) + "_")) return true;
    return false;
  };
  if (is({"time", "t", "step"})) return 'T';
  if (is({"lev", "level", "levels", "plev", "z", "height", "depth", "pressure", "sigma"})) return 'Z';
  if (is({"lat", "latitude", "y", "rlat"})) return 'Y';
  if (is({"lon", "longitude", "x", "rlon"})) return 'X';
  return '\0';
}

}  // namespace fld::tool
