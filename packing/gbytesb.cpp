// Gathers NBITS-bit integers from packed words: the inverse of SBYTESB (see sbytesb.cpp for the
// layout). A field comes back as its bits, shifted logically, so it is never negative; for a
// 32-bit width only the low 31 bits of the field are taken.
//
// Speed: this is the inner loop of reading a quantized record. As in SBYTESB the width is
// dispatched once per call to a kernel with compile-time shifts, and full words are taken two at a
// time in 2 x 64-bit vectors, one lane per word: a shift and a mask give one field of both words,
// and interleaving two such vectors gives two consecutive values of each word, stored whole. The
// words past the last full one are read field by field, only as far as the IDIM-th value. Words
// are loaded by memcpy, so the packed area may lie at any alignment.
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

// Fields 2q and 2q + 1 of the two words in w: j0 gets the first word's, j1 the second's.
template <int NB, int Q>
inline void split_pair(V2 w, std::int64_t* j0, std::int64_t* j1) {
  using W = Width<NB>;
  const V2 even = (w >> W::shift(2 * Q)) & W::MASK;     // field 2q of both words
  const V2 odd = (w >> W::shift(2 * Q + 1)) & W::MASK;  // field 2q + 1 of both words
  const V2 a = __builtin_shufflevector(even, odd, 0, 2);
  const V2 b = __builtin_shufflevector(even, odd, 1, 3);
  std::memcpy(j0 + 2 * Q, &a, sizeof a);
  std::memcpy(j1 + 2 * Q, &b, sizeof b);
}

template <int NB, std::size_t... Q>
inline void two_words(V2 w, std::int64_t* J, std::index_sequence<Q...>) {
  constexpr int N = Width<NB>::NPACK64;
  (split_pair<NB, static_cast<int>(Q)>(w, J, J + N), ...);
}

// IDIM > 0.
template <int NB>
void gather64(const char* JPAK, std::int64_t* J, std::int64_t IDIM) {
  using W = Width<NB>;
  constexpr std::int64_t N = W::NPACK64;
  const std::int64_t FULL = IDIM / N;
  std::int64_t k = 0;
  for (; k + 2 <= FULL; k += 2) {
    V2 w;
    std::memcpy(&w, JPAK + k * 8, sizeof w);
    two_words<NB>(w, J + k * N, std::make_index_sequence<N / 2>{});
  }
  // An odd full word, then the values of the partial one (upper group first).
  for (; k * N < IDIM; ++k) {
    std::int64_t* j = J + k * N;
    const std::int64_t COUNT = IDIM - k * N < N ? IDIM - k * N : N;
    u64 w;
    std::memcpy(&w, JPAK + k * 8, 8);
    for (std::int64_t p = 0; p < COUNT; ++p) {
      j[p] = static_cast<std::int64_t>((w >> W::shift(static_cast<int>(p))) & W::MASK);
    }
  }
}

using Kernel = void (*)(const char*, std::int64_t*, std::int64_t);

template <std::size_t... I>
constexpr auto make_kernels(std::index_sequence<I...>) {
  return std::array<Kernel, sizeof...(I)>{&gather64<static_cast<int>(I) + 1>...};
}
constexpr auto kKernels = make_kernels(std::make_index_sequence<32>{});  // widths 1 ... 32

}  // namespace

void GBYTESB(const std::int64_t* JPAK, std::int64_t* J, std::int64_t NBITS, std::int64_t IDIM) {
  detail::gather_bytes(reinterpret_cast<const char*>(JPAK), J, NBITS, IDIM);
}

void detail::gather_bytes(const char* JPAK, std::int64_t* J, std::int64_t NBITS,
                          std::int64_t IDIM) {
  detail::check_call("GBYTESB", NBITS);
  if (IDIM <= 0) return;
  kKernels[static_cast<std::size_t>(NBITS - 1)](JPAK, J, IDIM);
}

}  // namespace fld
