/*
 * Reverses the eight bytes of each word in place; a second call restores them.
 */
#include "fieldio/fieldio.h"
#include "fieldio/words.h"
#include "runtime/runtime.h"

namespace fld::detail {

void fix_words(std::span<std::int64_t> data) {
  for (std::int64_t& w : data) REVERSE(w, 8);
}

}  // namespace fld::detail
