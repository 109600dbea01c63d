// Which time indexes of an exported variable hold no set of the field file: its attribute
// absent_fields, so that import tells a field nobody wrote from a field of missing values, both
// being the fill value in the file. The text lists indexes of time, counting from 0, a run of
// them written FIRST-LAST ("1,4-7"); it is empty when the variable has a set at every step.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pillar::detail {

inline constexpr const char* kAbsentFields = "absent_fields";

// The text of the indexes t < present.size() whose present[t] is false.
std::string absent_text(const std::vector<bool>& present);
// For each of the `times` indexes, whether the text lists it; indexes beyond are passed over.
// Nothing when the text is no such list.
std::optional<std::vector<bool>> absent_times(std::string_view text, std::size_t times);

}  // namespace pillar::detail
