// The metadata pair: what import learned of a netCDF variable that its labels cannot hold, kept
// in the field file as the text of a CHAR pair before the variable's first set, and read back by
// export and by the dataset a field file reads as. Its text is lines of key=value after a first line naming the format and its version;
// README's "Field files on disk" describes it for programs of other authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pillar::detail {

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
  std::string name;           // the netCDF variable's name
  std::string units, standard_name, long_name;
  std::string time_units, time_calendar;
  std::string lev_name, lev_units, lev_positive;
  std::vector<LevelValue> lev_values;  // in the order of the levels
  std::string grid;                    // "gaussian" or "regular"
  std::optional<double> lon_start;     // degrees east of the first longitude

  bool empty() const;
  bool operator==(const Metadata&) const = default;
};

// The pair's text: the header line and one line per known member, each ending in a line feed,
// filled with blanks to a whole number of 8-byte words.
std::string metadata_text(const Metadata& m);
// The metadata of a pair's text; nothing when the text is no metadata of this version. Lines that
// are not key=value, unknown keys and values that do not parse are left out.
std::optional<Metadata> parse_metadata(std::string_view text);
// The text as fieldfile ls shows it, on one line: its entries separated by "; ".
std::string metadata_line(std::string_view text);

}  // namespace pillar::detail
