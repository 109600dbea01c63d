// Formatted lines as the units write them: literals, Aw, Iw, nX and / items.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fld {

// One formatted write: items are appended left to right, slash() ends a line and starts the next.
// Each write starts a new line and its last line ends with it.
class Fmt {
 public:
  Fmt& lit(std::string_view text);        // a quoted literal
  Fmt& a(std::string_view text, int w);   // Aw: blanks first when shorter, first w when longer
  Fmt& a_word(std::int64_t word, int w);  // Aw of a character word: its bytes in memory order
  Fmt& i(std::int64_t value, int w);      // Iw: right-aligned, w asterisks when too wide
  Fmt& x(int n);                          // nX
  Fmt& slash();                           // /
  std::string_view text() const { return {buf_.data(), len_}; }  // lines joined by '\n'

 private:
  void put(char c, std::size_t n = 1);
  static constexpr std::size_t kCapacity = 4096;  // longer output is cut, never overrun
  std::array<char, kCapacity> buf_{};
  std::size_t len_ = 0;
};

}  // namespace fld
