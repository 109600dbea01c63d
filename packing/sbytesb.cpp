// Scatters NBITS-bit integers into packed words.
//
// Layout: a 64-bit word is two 32-bit groups, the upper group (bits 63 ... 32) first. A group
// holds NPACK32 = 32 / NBITS right-aligned fields, the first value most significant, so value p of
// a word (p = 1 ... NPACK64) has its lowest bit at 32 + (NPACK32 - p) * NBITS when it is in the
// upper group, at (NPACK64 - p) * NBITS when it is in the lower one.
//
// Speed: a record of a quantized file is tens of thousands of values, and this runs once per
// record written. The width is dispatched once per call to a kernel made for it, whose shifts are
// compile-time constants. Full words are built two at a time in 2 x 64-bit vectors (one vector
// lane per output word), so each field costs one mask and one shift for two words; the lane
// transposition that the field order needs is an interleave of two vectors. g++ -O2 does not
// vectorise this loop by itself (its cheap cost model refuses the epilogue, and the per-field
// shifts differ from lane to lane in memory order), hence the generic vector types, which the
// compiler lowers to SSE2 here and to plain code where there are no vectors. The last, partial
// word is built field by field. The result is the same, bit for bit, as clearing the area and
// OR-ing each field into place.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "packing/fields.h"
#include "packing/packing.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

using detail::u64;
using detail::V2;
using detail::Width;

// Fields 2q and 2q + 1 of two consecutive words, folded into their two-lane accumulator.
template <int NB, int Q>
inline V2 fold_pair(V2 acc, const std::int64_t* j0, const std::int64_t* j1) {
  using W = Width<NB>;
  V2 a, b;  // a: fields 2q, 2q + 1 of the first word; b: the same of the second
  std::memcpy(&a, j0 + 2 * Q, sizeof a);
  std::memcpy(&b, j1 + 2 * Q, sizeof b);
  const V2 even = __builtin_shufflevector(a, b, 0, 2);  // field 2q of both words
  const V2 odd = __builtin_shufflevector(a, b, 1, 3);   // field 2q + 1 of both words
  return acc | ((even & W::MASK) << W::shift(2 * Q)) | ((odd & W::MASK) << W::shift(2 * Q + 1));
}

template <int NB, std::size_t... Q>
inline V2 two_words(const std::int64_t* J, std::index_sequence<Q...>) {
  constexpr int N = Width<NB>::NPACK64;
  V2 acc = {0, 0};
  ((acc = fold_pair<NB, static_cast<int>(Q)>(acc, J, J + N)), ...);
  return acc;
}

// Writes the ceil(IDIM / NPACK64) words of the area (IDIM > 0).
template <int NB>
void scatter64(std::int64_t* JPAK, const std::int64_t* J, std::int64_t IDIM) {
  using W = Width<NB>;
  constexpr std::int64_t N = W::NPACK64;
  const std::int64_t FULL = IDIM / N;
  std::int64_t k = 0;
  for (; k + 2 <= FULL; k += 2) {
    const V2 w = two_words<NB>(J + k * N, std::make_index_sequence<N / 2>{});
    std::memcpy(JPAK + k, &w, sizeof w);
  }
  // An odd full word, then the partial one: only the values that exist, the rest of it 0.
  for (; k * N < IDIM; ++k) {
    const std::int64_t* j = J + k * N;
    const std::int64_t COUNT = IDIM - k * N < N ? IDIM - k * N : N;
    u64 w = 0;
    for (std::int64_t p = 0; p < COUNT; ++p) {
      w |= (static_cast<u64>(j[p]) & W::MASK) << W::shift(static_cast<int>(p));
    }
    JPAK[k] = static_cast<std::int64_t>(w);
  }
}

using Kernel = void (*)(std::int64_t*, const std::int64_t*, std::int64_t);

template <std::size_t... I>
constexpr auto make_kernels(std::index_sequence<I...>) {
  return std::array<Kernel, sizeof...(I)>{&scatter64<static_cast<int>(I) + 1>...};
}
constexpr auto kKernels = make_kernels(std::make_index_sequence<32>{});  // widths 1 ... 32

}  // namespace

void SBYTESB(std::int64_t* JPAK, const std::int64_t* J, std::int64_t NBITS, std::int64_t IDIM) {
  detail::check_call("SBYTESB", NBITS);
  if (IDIM <= 0) return;
  kKernels[static_cast<std::size_t>(NBITS - 1)](JPAK, J, IDIM);
}

}  // namespace fld
