/*
 * Turns bytes into single-line text and back, and formats numbers. escaped appends to the caller's
 * string without clearing it. unescaped needs no in_key flag, because key separators take the same
 * \xNN form as control bytes; a malformed escape discards everything decoded so far.
 */
#include "api/text_escape.h"

#include <cmath>
#include <cstdio>

namespace pillar::detail {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void escaped(std::string_view value, std::string& out, bool in_key) {
  for (const char c : value) {
    // Where char is signed, a byte such as 0xC3 is negative and would count as below 0x20;
    // unsigned, it is copied through unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f || (in_key && (c == '=' || c == '/'))) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
}

std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (std::size_t k = 0; k < value.size(); ++k) {
    if (value[k] != '\\') {
      out += value[k];
      continue;
    }
    if (++k == value.size()) return std::nullopt;
    switch (value[k]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // k is at the x, so k + 2 must still be inside value: \x3d gives 3 * 16 + 13 = 61, an
        // equals sign.
        const int hi = k + 2 < value.size() ? hex_digit(value[k + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit(value[k + 2]) : -1;
        if (lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        k += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

std::string number(double x, bool single) {
  char text[32];
  // Compared quietly: a NaN (a common fill value) raises no invalid operation.
  const double a = std::fabs(x);
  // These bounds keep fixed notation within text's 32 characters; zero, NaN and infinities fail
  // them and take the general form.
  const bool fixed = std::isgreaterequal(a, 1e-4) && std::isless(a, 1e15);
  // Narrowing first keeps a float short: 0.1f gives 0.1, not 0.10000000149011612.
  const auto r = single
                     ? (fixed ? std::to_chars(text, text + sizeof text, static_cast<float>(x),
                                              std::chars_format::fixed)
                              : std::to_chars(text, text + sizeof text, static_cast<float>(x)))
                     : (fixed ? std::to_chars(text, text + sizeof text, x, std::chars_format::fixed)
                              : std::to_chars(text, text + sizeof text, x));
  return {text, r.ptr};
}

}  // namespace pillar::detail
