#include "runtime/runtime.h"

namespace fld::detail {

bool nc4to8_ready = false;

// A character word is assembled half by half, each half's four bytes in the host's order, the
// code's half last on a little-endian host and first on a big-endian one: either way its bytes in
// memory are the code, then four blanks, which is how NC4TO8 builds it. A host integer word here
// is always 64 bits (std::int64_t), so a word always holds both halves.
void nc4to8_set_up() {
  MACHTYP.MACHINE = ME32O64(0);
  MACHTYP.INTSIZE = INTEFLT(0);
  nc4to8_ready = true;
}

void nc4to8_reset() { nc4to8_ready = false; }

}  // namespace fld::detail
