// The byte order of each unformatted unit, from the setting programs compiled by gfortran read.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace fld {

inline constexpr int kUnits = 1000;  // unit numbers 0 ... 999

// Byte order of unformatted units, as set by GFORTRAN_CONVERT_UNIT in the environment. Big-endian
// mode stores markers and every 8-byte word most significant byte first.
//   value     := mode | mode ';' exceptions | exceptions | (empty)
//   exceptions:= exception { ';' exception }
//   exception := mode ':' units | units          (a bare list is big_endian)
//   units     := item { ',' item },  item := N | N '-' M
//   mode      := native | swap | big_endian | little_endian   (any case)
class Convert {
 public:
  // Reads a setting. False, with the reason in `why`, when the text does not follow the grammar.
  bool parse(std::string_view text, std::string& why);
  // Reads GFORTRAN_CONVERT_UNIT; a malformed value is refused with a message on standard error
  // that quotes it, and the run ends abnormally.
  static Convert from_environment();
  bool big_endian(int unit) const { return unit >= 0 && unit < kUnits && big_[unit]; }

 private:
  std::array<bool, kUnits> big_{};
};

}  // namespace fld
