#include <cmath>
#include <limits>

#include <pillar/cf.h>

namespace pillar {

CfValues cf_field_values(const CfField& f, std::span<const double> raw, std::span<double> out,
                         std::optional<double> fill, std::int64_t density, bool absent_ok) {
  const auto missing = [&](double v) {
    for (const double m : f.missing)
      if (v == m || (std::isnan(v) && std::isnan(m))) return true;
    return false;
  };
  if (absent_ok && std::all_of(raw.begin(), raw.end(), missing)) return {CfValues::Kind::absent};
  const auto ny = static_cast<std::size_t>(f.ny), nx = static_cast<std::size_t>(f.nx);
  const bool rows = f.y < f.x;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      double v = rows ? raw[j * nx + i] : raw[i * ny + j];
      if (std::isnan(v) || missing(v)) {
        if (fill)
          v = *fill;
        else if (density >= 2)
          return {CfValues::Kind::missing, static_cast<std::int64_t>(j),
                  static_cast<std::int64_t>(i)};
        else
          v = nan;
      } else {
        v = v * f.scale + f.offset;
      }
      if (density >= 2 && !std::isfinite(v))
        return {CfValues::Kind::infinite, static_cast<std::int64_t>(j),
                static_cast<std::int64_t>(i)};
      out[(f.north_first ? ny - 1 - j : j) * nx + i] = v;
    }
  }
  return {};
}

}  // namespace pillar
