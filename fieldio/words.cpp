#include "fieldio/fieldio.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fld::detail {

void copy_without_negative_zero(const std::int64_t* from, std::int64_t* to, std::int64_t* also,
                                std::int64_t n) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  // Two words a vector: a word is the pattern when both of its 32-bit halves match the pattern's
  // halves (SSE2 compares 32 bits at a time, not 64).
  const __m128i pattern = _mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0);
  const auto fixed = [&](__m128i w) {
    const __m128i halves = _mm_cmpeq_epi32(w, pattern);
    const __m128i both = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_andnot_si128(both, w);
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i a = fixed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    const __m128i b = fixed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 2), b);
    if (also) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(also + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(also + i + 2), b);
    }
  }
#endif
  for (; i < n; ++i) {
    const std::int64_t w = without_negative_zero(from[i]);
    to[i] = w;
    if (also) also[i] = w;
  }
}

}  // namespace fld::detail
