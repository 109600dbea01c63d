/*
 * Copies a name byte by byte, replacing control bytes with visible escapes; the result is never
 * shorter than the input.
 */
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace fld::detail {

std::string shown_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char ch : name) {
    // Where char is signed, UTF-8 bytes would be negative and pass the < 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xf];
    } else {
      shown += ch;
    }
  }
  return shown;
}

}  // namespace fld::detail
