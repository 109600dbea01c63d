/*
 * Builds the metadata of one mapped netCDF variable from its own attributes and then from its
 * time, level and horizontal coordinates. Each group of fields is filled only when its coordinate
 * exists and passes the tests for it; otherwise it stays at its default. Coordinate numbers are
 * read as doubles and compared with level codes, computed latitudes or evenly spaced longitudes. A
 * failed read returns its failure at once, so no half-filled metadata reaches the caller.
 */
#include "fieldfile/learn.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include <pillar/dataset.h>
#include "fieldfile/roles.h"

namespace fld::tool {
namespace {

// Coordinates stored as floats hold a latitude to within 4e-6 degrees.
constexpr double kDegrees = 1e-5;

// The netCDF call reads the whole variable, so n must be its full length: a smaller n would let it
// write past the end of v.
Result<std::vector<double>> values_of(const NcFile& nc, int var, std::size_t n) {
  std::vector<double> v(n);
  if (n == 0) return v;
  Result<std::string> name = nc.var_name(var);
  if (!name) return name.failure();
  if (Status read = nc.check(nc_get_var_double(nc.id(), var, v.data()), "reading coordinate " + *name); !read)
    return read.failure();
  return v;
}

// want is a copy because it is reversed in place for the second try, which accepts rows running
// the other way.
bool close_to(const std::vector<double>& got, std::vector<double> want) {
  const auto near = [&] {
    // The test is written as "not within" so that a NaN coordinate counts as a mismatch.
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
  // For 64 rows want is 2.4048 / 64.5 radians, about 2.136 degrees. A regular grid of 64 rows
  // starts 1.406 degrees from the pole, far outside the 5 percent allowed.
  constexpr double kJ0 = 2.404825557695773, kDegree = 3.14159265358979323846 / 180.0;
  const double first = 90.0 - std::max(std::fabs(lat.front()), std::fabs(lat.back()));
  const double want = kJ0 / (static_cast<double>(lat.size()) + 0.5) / kDegree;
  return std::fabs(first - want) <= 0.05 * want;
}

// "gaussian" or "regular" for latitudes as export makes them, in either order; else empty.
std::string grid_of(const std::vector<double>& lat) {
  const auto n = static_cast<int>(lat.size());
  std::vector<double> regular(lat.size());
  // Rows at the centres of n equal bands: n = 4 gives -67.5, -22.5, 22.5 and 67.5.
  for (int j = 0; j < n; ++j) regular[static_cast<std::size_t>(j)] = -90.0 + (j + 0.5) * 180.0 / n;
  if (close_to(lat, regular)) return "regular";
  return near_gaussian(lat) && close_to(lat, pillar::gaussian_latitudes(n)) ? "gaussian" : "";
}

// Level coordinates as export writes them without a metadata pair are named so.
bool default_level_name(std::string_view name) {
  if (name == "lev") return true;
  // The bare prefix is refused here because all_of is true for no characters: "lev_2" passes,
  // "lev_" and "lev_a" do not.
  if (!name.starts_with("lev_") || name.size() == 4) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<pillar::Metadata> learned(const NcFile& nc, const Mapped& m) {
  pillar::Metadata meta;
  // Each read runs only if the one before it succeeded and otherwise passes its failure on, so
  // testing the last result covers all four.
  Result<std::string> name = nc.var_name(m.var);
  Result<std::string> units = name ? nc.get_text(m.var, "units") : name;
  Result<std::string> standard_name = units ? nc.get_text(m.var, "standard_name") : units;
  Result<std::string> long_name = standard_name ? nc.get_text(m.var, "long_name") : standard_name;
  if (!long_name) return long_name.failure();
  if (*name != m.code) meta.name = *name;
  meta.units = *units;
  meta.standard_name = *standard_name;
  if (*long_name != m.code) meta.long_name = *long_name;

  // A missing dimension gives -1, handled below like a dimension without a coordinate variable.
  Result<int> t = m.time_dim >= 0 ? coordinate(nc, m.time_dim) : Result<int>(-1);
  if (!t) return t.failure();
  if (*t >= 0 && m.steps_are_times) {
    Result<std::string> time_units = nc.get_text(*t, "units");
    Result<std::string> calendar = time_units ? nc.get_text(*t, "calendar") : time_units;
    if (!calendar) return calendar.failure();
    meta.time_units = *time_units;
    meta.time_calendar = *calendar;
  }

  Result<int> z = m.lev_dim >= 0 ? coordinate(nc, m.lev_dim) : Result<int>(-1);
  if (!z) return z.failure();
  if (*z >= 0) {
    Result<std::string> lev_name = nc.var_name(*z);
    Result<std::string> lev_units = lev_name ? nc.get_text(*z, "units") : lev_name;
    Result<std::string> positive = lev_units ? nc.get_text(*z, "positive") : lev_units;
    if (!positive) return positive.failure();
    Result<std::vector<double>> values = values_of(nc, *z, m.levels.size());
    if (!values) return values.failure();
    const std::vector<double>& v = *values;
    // Stays true while each value equals the code at the same position. Codes 1000 and 850 with
    // values 1000.0 and 850.0, under the name "lev" and without units or positive, record nothing;
    // a value of 850.5 records name, attributes and all values.
    bool codes = true;
    for (std::size_t k = 0; k < v.size(); ++k) codes = codes && v[k] == static_cast<double>(m.levels[k]);
    if (!lev_units->empty() || !positive->empty() || !codes || !default_level_name(*lev_name)) {
      meta.lev_name = *lev_name;
      meta.lev_units = *lev_units;
      meta.lev_positive = *positive;
      for (std::size_t k = 0; k < v.size(); ++k) meta.lev_values.push_back({m.levels[k], v[k]});
    }
  }

  Result<int> y = coordinate(nc, m.lat_dim);
  if (!y) return y.failure();
  Result<int> x = coordinate(nc, m.lon_dim);
  if (!x) return x.failure();
  const bool exported = nc.has_att(m.var, "field_name");
  if (*y >= 0 && *x >= 0 && (!exported || nc.has_att(m.var, "field_grid"))) {
    Result<std::size_t> nlat = nc.dim_len(m.lat_dim);
    if (!nlat) return nlat.failure();
    Result<std::vector<double>> lat = values_of(nc, *y, *nlat);
    if (!lat) return lat.failure();
    Result<std::size_t> nlon = nc.dim_len(m.lon_dim);
    if (!nlon) return nlon.failure();
    Result<std::vector<double>> lons = values_of(nc, *x, *nlon);
    if (!lons) return lons.failure();
    const std::vector<double>& lon = *lons;
    const std::string grid = grid_of(*lat);
    // The longitudes must step by 360/n eastward from the first: four starting at 10 must be 10,
    // 100, 190 and 280. A row that repeats its start at the end, such as 0, 120, 240, 360, is
    // refused.
    bool circle = !lon.empty() && std::isfinite(lon[0]);
    for (std::size_t i = 0; i < lon.size() && circle; ++i)
      circle = std::fabs(lon[i] - (lon[0] + 360.0 * static_cast<double>(i) / static_cast<double>(lon.size()))) <= kDegrees;
    // Grid and starting longitude are set together or not at all.
    if (!grid.empty() && circle) {
      meta.grid = grid;
      meta.lon_start = lon[0];
    }
  }
  return meta;
}

}  // namespace fld::tool
