#include "runtime/runtime.h"

namespace fld::detail {

bool nc4to8_ready = false;

// A host word holds the whole character word, code and blanks, so the set-up has only MACHTYP to
// set; detail::code_word assembles the bytes in the host's order.
void nc4to8_set_up() {
  MACHTYP.MACHINE = ME32O64(0);
  MACHTYP.INTSIZE = INTEFLT(0);
  nc4to8_ready = true;
}

void nc4to8_reset() { nc4to8_ready = false; }

}  // namespace fld::detail
