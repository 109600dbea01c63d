/*
 * Converts labels and their short text codes to and from 64-bit words, leaving the layout itself
 * to the fld and detail helpers.
 */
#include <cstring>

#include <pillar/fieldfile.h>

#include "api/common.h"
#include "runtime/runtime.h"
#include "sets/sets.h"

namespace pillar {

std::int64_t code_word(std::string_view code) { return fld::NC4TO8(code); }

std::string word_code(std::int64_t word) {
  char bytes[8];
  std::memcpy(bytes, &word, 8);
  // Only the first four bytes in memory count; any blanks among them stay.
  return {bytes, 4};
}

bool Label::holds_text() const { return fld::detail::holds_text(code_word(kind)); }

std::array<std::int64_t, 8> Label::words() const {
  std::array<std::int64_t, 8> words{};
  detail::to_words(*this, words);
  return words;
}

Label Label::from_words(std::span<const std::int64_t, 8> words) {
  return detail::from_words(words);
}

}  // namespace pillar
