// What the bit-field gather and scatter share: the field positions of a width, the 2 x 64-bit
// vector type that their kernels work in, and their way of ending the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace fld::detail {

using u64 = std::uint64_t;
// Two 64-bit lanes; g++ lowers the operators to SSE2 here, to plain code where there are no
// vectors.
using V2 = u64 __attribute__((vector_size(16)));

// The bits of a field that are stored and returned: 31 at most, so the top bit of a 32-bit field
// is always 0.
constexpr u64 field_mask(std::int64_t NBITS) { return (u64{1} << (NBITS < 31 ? NBITS : 31)) - 1; }

// Field positions of a width NB (1 ... 32) in a 64-bit word, known at compile time.
template <int NB>
struct Width {
  static constexpr int NPACK32 = 32 / NB;
  static constexpr int NPACK64 = 2 * NPACK32;
  static constexpr u64 MASK = field_mask(NB);
  // Lowest bit of field p (0-based) of a word.
  static constexpr int shift(int p) {
    return p < NPACK32 ? 32 + (NPACK32 - 1 - p) * NB : (NPACK64 - 1 - p) * NB;
  }
};

// The check both routines make before touching anything: a width outside 1 ... 32 (0 would
// divide by zero, so it is as illegal as one above 32) prints the routine's line on unit 6 and
// aborts the run, without the banner.
inline void check_call(std::string_view routine, std::int64_t NBITS) {
  if (NBITS >= 1 && NBITS <= 32) return;
  detail::write_listing(std::string("0*** ERROR *** ") + std::string(routine) +
                        ": NBITS > 32 IS ILLEGAL.");
  abort_run();
}

}  // namespace fld::detail
