// make_sample FILE: writes the small sample field file of the README: temperature ("TEMP") on 4
// pressure levels at steps 0 and 6, then zonal wind ("U") on the same levels at step 0, each
// level a GRID field of 8 x 4 points at packing density 1. The values are smooth functions of
// longitude, latitude, level and step, computed in plain double arithmetic, so the file is the
// same on every run and every machine.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <numbers>

#include "driver/driver.h"
#include "fieldio/fieldio.h"
#include "fieldio/units.h"
#include "runtime/runtime.h"

namespace {

constexpr std::int64_t ILG = 8;
constexpr std::int64_t JLAT = 4;
constexpr std::array<std::int64_t, 4> LEVELS = {1000, 850, 500, 250};

double temperature(std::int64_t i, std::int64_t j, std::int64_t level, std::int64_t step) {
  const double lat = -67.5 + 45.0 * static_cast<double>(j);
  const double lon = 45.0 * static_cast<double>(i);
  const double surface = 300.0 - 0.5 * std::fabs(lat) + 0.1 * static_cast<double>(step);
  const double lapse = 0.06 * static_cast<double>(1000 - level);
  return std::round((surface - lapse + 2.0 * std::sin(lon * std::numbers::pi / 180.0)) * 100.0) / 100.0;
}

double wind(std::int64_t i, std::int64_t j, std::int64_t level) {
  const double lat = -67.5 + 45.0 * static_cast<double>(j);
  const double jet = 30.0 * std::cos(lat * std::numbers::pi / 90.0) * static_cast<double>(1000 - level) / 750.0;
  return std::round((jet + static_cast<double>(i % 3)) * 100.0) / 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample FILE\n", stderr);
    return 2;
  }
  fld::units().open(1, argv[1], fld::Form::unformatted);
  fld::units().rewind(1);
  std::array<std::int64_t, 8 + ILG * JLAT> IBUF{};
  std::array<double, ILG * JLAT> G{};
  struct {
    const char* name;
    std::int64_t step;
  } const sets[] = {{"TEMP", 0}, {"TEMP", 6}, {"U", 0}};
  for (const auto& set : sets) {
    for (const std::int64_t level : LEVELS) {
      for (std::int64_t j = 0; j < JLAT; ++j)
        for (std::int64_t i = 0; i < ILG; ++i)
          G[static_cast<std::size_t>(j * ILG + i)] =
              set.name[0] == 'T' ? temperature(i, j, level, set.step) : wind(i, j, level);
      fld::SETLAB(IBUF, fld::NC4TO8("GRID"), set.step, fld::NC4TO8(set.name), level, ILG, JLAT, 0, 1);
      fld::PUTFLD2(1, G.data(), IBUF, ILG * JLAT);
    }
  }
  fld::units().close(1);
  return 0;
}
