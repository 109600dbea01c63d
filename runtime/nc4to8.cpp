#include <mutex>

#include "runtime/runtime.h"

namespace fld::detail {

constinit std::atomic<bool> nc4to8_ready{false};

namespace {
std::mutex set_up_lock;
}  // namespace

// A host word holds the whole character word, code and blanks, so the set-up has only MACHTYP to
// set; detail::code_word assembles the bytes in the host's order.
void nc4to8_set_up() {
  const std::lock_guard<std::mutex> hold(set_up_lock);
  if (nc4to8_ready.load(std::memory_order_relaxed)) return;
  MACHTYP.MACHINE = ME32O64(0);
  MACHTYP.INTSIZE = INTEFLT(0);
  nc4to8_ready.store(true, std::memory_order_release);
}

void nc4to8_reset() { nc4to8_ready.store(false, std::memory_order_release); }

}  // namespace fld::detail
