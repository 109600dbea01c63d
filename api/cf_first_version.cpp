// The first version's metadata of a variable that fieldfile export wrote from a field file
// without metadata: only what its labels cannot hold and export's own coordinates leave out, so
// that such a file comes back as the field file it was made from.
#include <algorithm>
#include <cmath>
#include <string_view>

#include <pillar/cf.h>
#include <pillar/dataset.h>

#include "api/cf_internal.h"

namespace pillar::detail {
namespace {

// Coordinates stored as floats hold a latitude to within 4e-6 degrees.
constexpr double kDegrees = 1e-5;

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
  return !lat.empty() && n <= kMaxGaussianRows && near_gaussian(lat) &&
                 close_to(lat, gaussian_latitudes(n))
             ? "gaussian"
             : "";
}

// Level coordinates as export writes them without a metadata pair are named so.
bool default_level_name(std::string_view name) {
  if (name == "lev") return true;
  if (!name.starts_with("lev_") || name.size() == 4) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const CfVariable* coordinate(const CfDataset& d, const CfVariable& v, int axis) {
  if (axis < 0) return nullptr;
  const std::string& dim = v.dims[static_cast<std::size_t>(axis)];
  const CfVariable* c = d.variable(dim);
  return c && c->dims.size() == 1 && c->dims[0] == dim && c->has_values && !is_text(c->type)
             ? c
             : nullptr;
}

}  // namespace

Metadata cf_first_version(const CfDataset& d, const CfField& f, bool steps_are_times) {
  const CfVariable& v = d.variables[f.var];
  Metadata meta;
  if (v.name != f.code) meta.name = v.name;
  meta.units = v.text_attribute("units");
  meta.standard_name = v.text_attribute("standard_name");
  if (const std::string long_name = v.text_attribute("long_name"); long_name != f.code)
    meta.long_name = long_name;
  if (const CfVariable* t = coordinate(d, v, f.t); t && steps_are_times) {
    meta.time_units = t->text_attribute("units");
    meta.time_calendar = t->text_attribute("calendar");
  }
  if (const CfVariable* z = coordinate(d, v, f.z)) {
    const std::vector<double>& values = z->values;
    bool codes = values.size() == f.levels.size();
    for (std::size_t k = 0; codes && k < values.size(); ++k)
      codes = values[k] == static_cast<double>(f.levels[k]);
    const std::string units = z->text_attribute("units"), positive = z->text_attribute("positive");
    if (!units.empty() || !positive.empty() || !codes || !default_level_name(z->name)) {
      meta.lev_name = z->name;
      meta.lev_units = units;
      meta.lev_positive = positive;
      for (std::size_t k = 0; k < values.size() && k < f.levels.size(); ++k)
        meta.lev_values.push_back({f.levels[k], values[k]});
    }
  }
  const CfVariable* y = coordinate(d, v, f.y);
  const CfVariable* x = coordinate(d, v, f.x);
  // A grid given to export is not learned: only one export took from a metadata pair.
  if (y && x && v.attribute("field_grid")) {
    const std::vector<double>& lon = x->values;
    const std::string grid = grid_of(y->values);
    bool circle = !lon.empty() && std::isfinite(lon[0]);
    for (std::size_t i = 0; i < lon.size() && circle; ++i)
      circle = std::fabs(lon[i] - (lon[0] + 360.0 * static_cast<double>(i) /
                                                static_cast<double>(lon.size()))) <= kDegrees;
    if (!grid.empty() && circle) {
      meta.grid = grid;
      meta.lon_start = lon[0];
    }
  }
  return meta;
}

}  // namespace pillar::detail
