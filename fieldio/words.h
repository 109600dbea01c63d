// Inside the record layer: the word-level steps of reading and writing data records.
#pragma once

#include <cstdint>
#include <span>

namespace fld::detail {

// The word with the negative-zero pattern (the sign bit alone) made zero, any other word as it
// is. Free of branches and of 64-bit compares, which SSE2 lacks, so loops of it vectorise.
inline std::int64_t without_negative_zero(std::int64_t w) {
  const auto u = static_cast<std::uint64_t>(w);
  const std::uint64_t x = u ^ 0x8000000000000000u;  // 0 for the pattern only
  const std::uint64_t other = (x | (0 - x)) >> 63;  // 1 for every other word
  return static_cast<std::int64_t>(u & ~((other ^ 1) << 63));
}

// False when no word of words(0 ... n-1) holds the negative-zero pattern; true when one may (one
// whose upper half is that of a negative zero).
bool may_hold_negative_zero(const std::int64_t* words, std::int64_t n);
// to(0 ... n-1) = from(0 ... n-1) with the negative-zero pattern made zero; the second form
// makes it zero in `words` too.
void copy_without_negative_zero(const std::int64_t* from, std::int64_t* to, std::int64_t n);
void mend_and_copy_negative_zero(std::int64_t* words, std::int64_t* to, std::int64_t n);
// words(0 ... n-1) with the negative-zero pattern made zero where they lie; only words that hold
// it are stored to.
void mend_negative_zero(std::int64_t* words, std::int64_t n);
// The same for n words stored from `bytes` on, at any alignment (a record's words in a unit's
// buffer lie 4 bytes past its marker).
void mend_negative_zero_unaligned(char* bytes, std::int64_t n);

// The data-word fix-ups of a little-endian host, their own inverse, applied by the reader and
// the writer around each transfer: text words are byte-reversed. A number is one host word
// whatever the record's kind and density, so numbers need none.
void fix_words(std::span<std::int64_t> data);

}  // namespace fld::detail
