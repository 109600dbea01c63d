#include "fieldfile/learn.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "fieldfile/gaussian.h"
#include "fieldfile/roles.h"

namespace fld::tool {
namespace {

// Coordinates stored as floats hold a latitude to within 4e-6 degrees.
constexpr double kDegrees = 1e-5;

std::vector<double> values_of(const NcFile& nc, int var, std::size_t n) {
  std::vector<double> v(n);
  if (n > 0) nc.check(nc_get_var_double(nc.id(), var, v.data()), "reading coordinate " + nc.var_name(var));
  return v;
}

bool close_to(const std::vector<double>& got, std::vector<double> want) {
  const auto near = [&] {
    for (std::size_t k = 0; k < got.size(); ++k)
      if (!(std::fabs(got[k] - want[k]) <= kDegrees)) return false;
    return true;
  };
  if (got.size() != want.size()) return false;
  if (near()) return true;
  std::reverse(want.begin(), want.end());
  return near();
}

// The first root of P_n lies about j/(n + 1/2) radians from the pole, j the first zero of the
// Bessel function J0: latitudes whose first row is not near there are not Gaussian, and are told
// so without computing the roots, which takes time of the order of n squared.
bool near_gaussian(const std::vector<double>& lat) {
  constexpr double kJ0 = 2.404825557695773, kDegree = 3.14159265358979323846 / 180.0;
  const double first = 90.0 - std::max(std::fabs(lat.front()), std::fabs(lat.back()));
  const double want = kJ0 / (static_cast<double>(lat.size()) + 0.5) / kDegree;
  return std::fabs(first - want) <= 0.05 * want;
}

// "gaussian" or "regular" for latitudes as export makes them, in either order; else empty.
std::string grid_of(const std::vector<double>& lat) {
  const auto n = static_cast<int>(lat.size());
  std::vector<double> regular(lat.size());
  for (int j = 0; j < n; ++j) regular[static_cast<std::size_t>(j)] = -90.0 + (j + 0.5) * 180.0 / n;
  if (close_to(lat, regular)) return "regular";
  return near_gaussian(lat) && close_to(lat, gaussian_latitudes(n)) ? "gaussian" : "";
}

// Level coordinates as export writes them without a metadata pair are named so.
bool default_level_name(std::string_view name) {
  if (name == "lev") return true;
  if (!name.starts_with("lev_") || name.size() == 4) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Metadata learned(const NcFile& nc, const Mapped& m) {
  Metadata meta;
  if (const std::string name = nc.var_name(m.var); name != m.code) meta.name = name;
  meta.units = nc.get_text(m.var, "units");
  meta.standard_name = nc.get_text(m.var, "standard_name");
  if (const std::string long_name = nc.get_text(m.var, "long_name"); long_name != m.code) meta.long_name = long_name;

  if (const int t = m.time_dim >= 0 ? coordinate(nc, m.time_dim) : -1; t >= 0 && m.steps_are_times) {
    meta.time_units = nc.get_text(t, "units");
    meta.time_calendar = nc.get_text(t, "calendar");
  }

  if (const int z = m.lev_dim >= 0 ? coordinate(nc, m.lev_dim) : -1; z >= 0) {
    const std::string name = nc.var_name(z), units = nc.get_text(z, "units"), positive = nc.get_text(z, "positive");
    const std::vector<double> v = values_of(nc, z, m.levels.size());
    bool codes = true;
    for (std::size_t k = 0; k < v.size(); ++k) codes = codes && v[k] == static_cast<double>(m.levels[k]);
    if (!units.empty() || !positive.empty() || !codes || !default_level_name(name)) {
      meta.lev_name = name;
      meta.lev_units = units;
      meta.lev_positive = positive;
      for (std::size_t k = 0; k < v.size(); ++k) meta.lev_values.push_back({m.levels[k], v[k]});
    }
  }

  const int y = coordinate(nc, m.lat_dim), x = coordinate(nc, m.lon_dim);
  const bool exported = nc.has_att(m.var, "field_name");
  if (y >= 0 && x >= 0 && (!exported || nc.has_att(m.var, "field_grid"))) {
    const std::vector<double> lat = values_of(nc, y, nc.dim_len(m.lat_dim));
    const std::vector<double> lon = values_of(nc, x, nc.dim_len(m.lon_dim));
    const std::string grid = grid_of(lat);
    bool circle = !lon.empty() && std::isfinite(lon[0]);
    for (std::size_t i = 0; i < lon.size() && circle; ++i)
      circle = std::fabs(lon[i] - (lon[0] + 360.0 * static_cast<double>(i) / static_cast<double>(lon.size()))) <= kDegrees;
    if (!grid.empty() && circle) {
      meta.grid = grid;
      meta.lon_start = lon[0];
    }
  }
  return meta;
}

}  // namespace fld::tool
