// Inside the API: values in the text of metadata pairs, one to a line, escaped so that any bytes
// survive, and numbers in the shortest form that reads back as the same value.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace pillar::detail {

// `value` on one line: a backslash, a line feed and every other control byte escaped; with
// `in_key`, '=' and '/' too, which separate the parts of a key.
void escaped(std::string_view value, std::string& out, bool in_key = false);
// The bytes `value` stands for; nothing when an escape is malformed.
std::optional<std::string> unescaped(std::string_view value);
// The shortest form that reads back as the same value, without an exponent where one is not
// needed (100000, not 1e+05); `single`: as a float.
std::string number(double x, bool single = false);

template <class T>
bool parse_number(std::string_view text, T& x) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace pillar::detail
