#include "fieldfile/roles.h"

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

namespace fld::tool {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int coordinate(const NcFile& nc, int dim) {
  const int var = nc.find_var(nc.dim_name(dim));
  if (var < 0) return -1;
  const std::vector<int> dims = nc.var_dims(var);
  return dims.size() == 1 && dims[0] == dim ? var : -1;
}

char role(const NcFile& nc, int dim) {
  if (const int var = coordinate(nc, dim); var >= 0) {
    const std::string axis = lower(nc.get_text(var, "axis"));
    if (axis == "t") return 'T';
    if (axis == "z") return 'Z';
    if (axis == "y") return 'Y';
    if (axis == "x") return 'X';
    const std::string sn = lower(nc.get_text(var, "standard_name"));
    if (sn == "time") return 'T';
    if (sn == "latitude" || sn == "grid_latitude") return 'Y';
    if (sn == "longitude" || sn == "grid_longitude") return 'X';
    static const char* kVertical[] = {"air_pressure", "altitude", "height", "depth", "model_level_number",
                                      "atmosphere_sigma_coordinate", "atmosphere_hybrid_sigma_pressure_coordinate",
                                      "atmosphere_hybrid_height_coordinate", "atmosphere_ln_pressure_coordinate"};
    for (const char* v : kVertical)
      if (sn == v) return 'Z';
    const std::string units = lower(nc.get_text(var, "units"));
    if (units == "degrees_north" || units == "degree_north" || units == "degrees_n") return 'Y';
    if (units == "degrees_east" || units == "degree_east" || units == "degrees_e") return 'X';
  }
  const std::string name = lower(nc.dim_name(dim));
  const auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (name == n || name.starts_with(std::string(n) + "_")) return true;
    return false;
  };
  if (is({"time", "t", "step"})) return 'T';
  if (is({"lev", "level", "levels", "plev", "z", "height", "depth", "pressure", "sigma"})) return 'Z';
  if (is({"lat", "latitude", "y", "rlat"})) return 'Y';
  if (is({"lon", "longitude", "x", "rlon"})) return 'X';
  return 0;
}

}  // namespace fld::tool
