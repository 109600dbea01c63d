// Formatted-write items. Everything lands in the fixed buffer; what does not fit is dropped.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "units/fmt.h"

namespace fld {

// Items append to buf_ through put and lit, the two places that move len_; both stop at kCapacity,
// so the room left, kCapacity - len_, cannot wrap below zero. Each item returns the object, so
// calls chain.
void Fmt::put(char c, std::size_t n) {
  while (n > 0 && len_ < kCapacity) {
    buf_[len_++] = c;
    --n;
  }
}

Fmt& Fmt::lit(std::string_view text) {
  const std::size_t n = std::min(text.size(), kCapacity - len_);
  std::memcpy(buf_.data() + len_, text.data(), n);
  len_ += n;
  return *this;
}

Fmt& Fmt::a(std::string_view text, int w) {
  const std::size_t width = w > 0 ? static_cast<std::size_t>(w) : 0;
  // With w = 5, "abc" gets two blanks first; with w = 2 it becomes "ab". A zero or negative w
  // writes nothing.
  if (width >= text.size()) {
    put(' ', width - text.size());
    return lit(text);
  }
  return lit(text.substr(0, width));
}

Fmt& Fmt::a_word(std::int64_t word, int w) {
  const auto bytes = std::bit_cast<std::array<char, 8>>(word);
  return a(std::string_view(bytes.data(), bytes.size()), w);
}

Fmt& Fmt::i(std::int64_t value, int w) {
  const std::size_t width = w > 0 ? static_cast<std::size_t>(w) : 0;
  // Magnitude in unsigned arithmetic, so INT64_MIN has one too.
  std::uint64_t m =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::array<char, 20> digits{};  // 2^64 has 20 digits
  std::size_t n = 0;
  // Digits come out lowest first, so they are put in reverse below; the body runs once even for 0.
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  // The sign takes a column: -42 needs 3, so w = 2 gives "**".
  const std::size_t need = n + (value < 0 ? 1 : 0);
  if (need > width) {
    put('*', width);
    return *this;
  }
  put(' ', width - need);
  if (value < 0) put('-');
  while (n > 0) put(digits[--n]);
  return *this;
}

Fmt& Fmt::x(int n) {
  put(' ', n > 0 ? static_cast<std::size_t>(n) : 0);
  return *this;
}

Fmt& Fmt::slash() {
  put('\n');
  return *this;
}

}  // namespace fld
