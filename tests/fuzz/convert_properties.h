// What Convert::parse must do with any text, GFORTRAN_CONVERT_UNIT's value: accept it or refuse
// it with a reason, leaving the table as it was, and what it accepts must behave as the grammar
// says:
//   - the unit table depends on the text alone, not on the table the setting replaces;
//   - letter case does not matter: the text in upper and in lower case gets the same verdict
//     and, when accepted, the same table;
//   - entries apply in order: an accepted text followed by ";little_endian:0-999" makes every
//     unit little-endian, by ";big_endian:0-999" every unit big-endian;
//   - only units 0 ... 999 exist: any other number is never big-endian.
// Shared by the fuzzing harness and the test that replays its inputs.
#pragma once

#include <string>
#include <string_view>

#include "units/units.h"

namespace fld::fuzz {

namespace detail {

// A table that is neither all big- nor all little-endian, for a setting to replace.
inline constexpr std::string_view kMixed = "big_endian;little_endian:0-9,500,990-999";

inline bool same_table(const Convert& a, const Convert& b) {
  for (int u = 0; u < kUnits; ++u) {
    if (a.big_endian(u) != b.big_endian(u)) return false;
  }
  return true;
}

inline bool every_unit(const Convert& c, bool big) {
  for (int u = 0; u < kUnits; ++u) {
    if (c.big_endian(u) != big) return false;
  }
  return true;
}

inline std::string with_case(std::string_view text, bool upper) {
  std::string s(text);
  for (char& ch : s) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

}  // namespace detail

// The first of the properties that `text` breaks, or empty when it breaks none.
inline std::string broken_convert_property(std::string_view text) {
  using detail::kMixed;
  using detail::same_table;
  Convert fresh;
  std::string why;
  const bool accepted = fresh.parse(text, why);
  if (!accepted && why.empty()) return "refused without a reason";
  if (!accepted) {
    Convert kept;
    if (!kept.parse(kMixed, why)) return "the mixed table: " + why;
    const Convert before = kept;
    if (kept.parse(text, why) || !same_table(kept, before)) return "a refusal changes the table";
  }

  for (const bool upper : {false, true}) {
    Convert other;
    std::string other_why;
    const std::string in_case = upper ? "upper case" : "lower case";
    if (other.parse(detail::with_case(text, upper), other_why) != accepted) {
      return in_case + " gets another verdict";
    }
    if (accepted && !same_table(fresh, other)) return in_case + " gets another table";
  }
  if (!accepted) return "";

  Convert replaced;
  if (!replaced.parse(kMixed, why)) return "the mixed table: " + why;
  if (!replaced.parse(text, why) || !same_table(fresh, replaced)) {
    return "the table depends on the one it replaces";
  }
  for (const int u : {-2147483647 - 1, -1, kUnits, 2147483647}) {
    if (fresh.big_endian(u)) return "unit " + std::to_string(u) + " is big-endian";
  }
  if (!text.empty()) {
    for (const bool big : {false, true}) {
      const std::string last =
          std::string(text) + (big ? ";big_endian:0-999" : ";little_endian:0-999");
      Convert c;
      if (!c.parse(last, why) || !detail::every_unit(c, big))
        return "a later entry does not win: " + why;
    }
  }
  return "";
}

}  // namespace fld::fuzz
