// What the bit-field gather and scatter share: the field positions of a width, the 2 x 64-bit
// vector type that their kernels work in, and their way of ending the run.
#pragma once

#include <cstdint>

#include "fieldio/units.h"
#include "runtime/runtime.h"

namespace fld::detail {

using u64 = std::uint64_t;
// Two 64-bit lanes; g++ lowers the operators to SSE2 here, to plain code where there are no
// vectors.
using V2 = u64 __attribute__((vector_size(16)));

// Field positions of a width NB (1 ... 32) in a 64-bit word, known at compile time.
template <int NB>
struct Width {
  static constexpr int NPACK32 = 32 / NB;
  static constexpr int NPACK64 = 2 * NPACK32;
  // 31 bits at most: the top bit of a 32-bit field is always 0.
  static constexpr u64 MASK = (u64{1} << (NB < 31 ? NB : 31)) - 1;
  // Lowest bit of field p (0-based) of a word.
  static constexpr int shift(int p) {
    return p < NPACK32 ? 32 + (NPACK32 - 1 - p) * NB : (NPACK64 - 1 - p) * NB;
  }
};

// The routine's line on unit 6, then the run-time abort (no banner).
[[noreturn]] inline void bit_error(const char* line) {
  units().write(6, Fmt().lit(line));
  abort_run();
}

}  // namespace fld::detail
