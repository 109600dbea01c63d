// The level coordinate export writes for a name: from its metadata pair, or from what the user
// gives, or the level codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pillar/metadata.h>

namespace fld::tool {

// What the user gives export: --level-units, --level-scale.
struct LevelChoice {
  std::string units;
  std::optional<double> scale;  // the code is the value times the scale, as import takes it
};

struct LevelAxis {
  std::string name;  // the dimension's name, made unique later
  std::vector<double> values;
  std::vector<std::pair<std::string, std::string>> atts;
  std::vector<double> codes;  // for attribute label_word4, when the values are not the codes
  bool has_units = false;
};

// The options first, then the pair (`m`, null without one): its name, units, positive and the
// value of each code, when it holds every code of `levels`; else the codes themselves.
LevelAxis level_axis(const pillar::Metadata* m, const std::vector<std::int64_t>& levels, const LevelChoice& given);

}  // namespace fld::tool
