#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <pillar/cf.h>

namespace pillar {
namespace {

// The matrix of `rows` rows of `cols` values at `a` turned into its transpose, in place: each
// value moves from i * cols + j to j * rows + i, cycle by cycle, a bit a value marking those
// moved (a sixty-fourth of the values' own memory).
void transpose(std::span<double> a, std::size_t rows, std::size_t cols) {
  const std::size_t n = rows * cols;
  if (rows <= 1 || cols <= 1) return;
  std::vector<bool> moved(n, false);
  for (std::size_t start = 1; start + 1 < n; ++start) {
    if (moved[start]) continue;
    double carried = a[start];
    std::size_t at = start;
    do {
      const std::size_t to = at * rows % (n - 1);
      std::swap(carried, a[to]);
      moved[to] = true;
      at = to;
    } while (at != start);
  }
}

}  // namespace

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
  CfValues refused;
  // The value at row j, column i, as its pair holds it; false when it is refused.
  const auto value = [&](std::size_t j, std::size_t i, double& v) {
    v = rows ? raw[j * nx + i] : raw[i * ny + j];
    if (std::isnan(v) || missing(v)) {
      if (fill) {
        v = *fill;
      } else if (density >= 2) {
        refused = {CfValues::Kind::missing, static_cast<std::int64_t>(j),
                   static_cast<std::int64_t>(i)};
        return false;
      } else {
        v = nan;
      }
    } else {
      v = v * f.scale + f.offset;
    }
    if (density >= 2 && !std::isfinite(v)) {
      refused = {CfValues::Kind::infinite, static_cast<std::int64_t>(j),
                 static_cast<std::int64_t>(i)};
      return false;
    }
    return true;
  };
  const bool in_place = raw.data() == out.data();
  if (in_place && !rows) {
    // Columns first, in place: where a value may be refused (densities 2 and more), they are
    // checked in the order of rows first, as below, so that the same one is named; then made
    // where they lie, and the columns turned into rows.
    double v = 0;
    for (std::size_t j = 0; j < ny && density >= 2; ++j)
      for (std::size_t i = 0; i < nx; ++i)
        if (!value(j, i, v)) return refused;
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t j = 0; j < ny; ++j) value(j, i, out[i * ny + j]);
    transpose(out, nx, ny);
  } else {
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i)
        if (!value(j, i, out[(rows || !f.north_first ? j : ny - 1 - j) * nx + i])) return refused;
  }
  // Rows first, each value is stored where it was read, so `out` may be `raw` itself and a field
  // needs no second buffer; rows north first then trade places.
  if ((rows || in_place) && f.north_first)
    for (std::size_t j = 0; j < ny / 2; ++j)
      std::swap_ranges(out.begin() + static_cast<std::ptrdiff_t>(j * nx),
                       out.begin() + static_cast<std::ptrdiff_t>((j + 1) * nx),
                       out.begin() + static_cast<std::ptrdiff_t>((ny - 1 - j) * nx));
  return {};
}

}  // namespace pillar
