/*
 * Opens a unit for appending once its form word and number pass the checks, and reports the
 * outcome only through IOS.
 */
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "binding/binding.h"
#include "units/units.h"

namespace fld {
namespace {

// Only a is trimmed and upper-cased, so b must be given in capitals.
bool same_word(std::string_view a, std::string_view b) {
  a = a.substr(0, detail::trimmed_length(a));
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(a[k])) != b[k]) return false;
  return true;
}

}  // namespace

void OFAPPND(std::int64_t UNIT, std::string_view FILNAME, std::string_view FORMAT,
             std::int64_t& IOS) {
  Form form = Form::unknown;
  if (same_word(FORMAT, "FORMATTED")) form = Form::formatted;
  if (same_word(FORMAT, "UNFORMATTED")) form = Form::unformatted;
  // UNIT is checked before the cast, which could narrow 4294967297 to unit 1.
  if (form == Form::unknown || UNIT < 0 || UNIT >= kUnits) {
    IOS = EINVAL;
    return;
  }
  IOS = units().open_append(static_cast<int>(UNIT), FILNAME, form);
}

}  // namespace fld
