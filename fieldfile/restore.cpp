/*
 * Turns level codes into the values and attributes of a vertical coordinate, in one function that
 * keeps no state.
 */
#include "fieldfile/restore.h"

#include <algorithm>

namespace fld::tool {

LevelAxis level_axis(const pillar::Metadata* m, const std::vector<std::int64_t>& levels, const LevelChoice& given) {
  LevelAxis a;
  a.name = m && !m->lev_name.empty() ? m->lev_name : "lev";
  a.values.assign(levels.begin(), levels.end());
  if (given.scale) {
    // The code is the value times the scale, so code 8500 with scale 10 gives 850. A scale also
    // keeps the pair's values out of use.
    for (double& v : a.values) v /= *given.scale;
  } else if (m) {
    std::vector<double> known;
    for (const std::int64_t code : levels) {
      const auto at = std::find_if(m->lev_values.begin(), m->lev_values.end(),
                                   [&](const pillar::LevelValue& l) { return l.code == code; });
      if (at == m->lev_values.end()) break;
      known.push_back(at->value);
    }
    // All or none: one code without a value leaves the codes in place, so the two never mix.
    if (known.size() == levels.size()) a.values = std::move(known);
  }
  // Judged by the result, not its source: a scale of 1 still counts as coded.
  const bool coded = std::equal(a.values.begin(), a.values.end(), levels.begin(),
                                [](double v, std::int64_t code) { return v == static_cast<double>(code); });
  if (coded)
    a.atts.emplace_back("long_name", "level code (label word 4)");
  else
    a.codes.assign(levels.begin(), levels.end());
  const std::string units = !given.units.empty() ? given.units : m ? m->lev_units : "";
  if (!units.empty()) a.atts.emplace_back("units", units);
  if (m && !m->lev_positive.empty()) a.atts.emplace_back("positive", m->lev_positive);
  a.atts.emplace_back("axis", "Z");
  a.has_units = !units.empty();
  return a;
}

}  // namespace fld::tool
