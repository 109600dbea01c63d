// What a field file keeps for the dataset it reads as, beyond its labels, in the forms other
// programs read and write them: the metadata pair of a variable, and the attribute absent_fields
// of an exported variable.
//
// The metadata pair holds what import learned of a netCDF variable that its labels cannot hold,
// kept in the field file as the text of a CHAR pair before the variable's first set, and read
// back by the dataset a field file reads as (pillar/dataset.h). Its text is lines of key=value
// after a first line naming the format and its version; docs/format.md describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pillar/fieldfile.h>

namespace pillar {

// The first line of a metadata pair's text; a version changes only when a key's meaning does.
inline constexpr std::string_view kMetadataHeader = "fieldfile-metadata 1";
// The most bytes of text a metadata pair holds, within what every reader's buffer takes.
inline constexpr std::size_t kMetadataMaxBytes = 16384;

struct LevelValue {
  std::int64_t code = 0;  // label word 4
  double value = 0.0;     // the level coordinate's value
  bool operator==(const LevelValue&) const = default;
};

// Every member is optional: empty when unknown.
struct Metadata {
  std::string name;  // the netCDF variable's name
  std::string units, standard_name, long_name;
  std::string time_units, time_calendar;
  std::string lev_name, lev_units, lev_positive;
  std::vector<LevelValue> lev_values;  // in the order of the levels
  std::string grid;                    // "gaussian" or "regular"
  std::optional<double> lon_start;     // degrees east of the first longitude

  PILLAR_API bool empty() const;
  bool operator==(const Metadata&) const = default;
};

// The pair's text: the header line and one line per known member, each ending in a line feed,
// filled with blanks to a whole number of 8-byte words.
PILLAR_API std::string metadata_text(const Metadata& m);
// The metadata of a pair's text; nothing when the text is no metadata of this version. Lines that
// are not key=value, unknown keys and values that do not parse are left out.
PILLAR_API std::optional<Metadata> parse_metadata(std::string_view text);
// The text as fieldfile ls shows it, on one line: its entries separated by "; ".
PILLAR_API std::string metadata_line(std::string_view text);

// Which time indexes of an exported variable hold no set of the field file: its attribute
// absent_fields, so that import tells a field nobody wrote from a field of missing values, both
// being the fill value in the file. The text lists indexes of time, counting from 0, a run of
// them written FIRST-LAST ("1,4-7"); it is empty when the variable has a set at every step.
inline constexpr const char* kAbsentFields = "absent_fields";

// The text of the indexes t < present.size() whose present[t] is false.
PILLAR_API std::string absent_text(const std::vector<bool>& present);
// For each of the `times` indexes, whether the text lists it; indexes beyond are passed over.
// Nothing when the text is no such list.
PILLAR_API std::optional<std::vector<bool>> absent_times(std::string_view text, std::size_t times);

}  // namespace pillar
