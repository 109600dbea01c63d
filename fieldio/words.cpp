#include <bit>
#include <cstring>

#include "fieldio/fieldio.h"
#include "fieldio/words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fld::detail {
namespace {

// to = from without negative zeros; MEND: from as well.
template <bool MEND, class Word>
void copy_words(Word* from, std::int64_t* to, std::int64_t n) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  // Eight words at a time. A negative zero has 80000000 hexadecimal as its upper half, which
  // few other words have (negative numbers below 2^-1021 in magnitude), so a block whose upper
  // halves all differ from it is copied as it is, and only the rare other block word by word.
  const __m128i upper = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const auto at = [](const std::int64_t* p, std::int64_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
  };
  const auto put = [](std::int64_t* p, std::int64_t k, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), v);
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i a = at(from, i), b = at(from, i + 2), c = at(from, i + 4), d = at(from, i + 6);
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(a, upper), _mm_cmpeq_epi32(b, upper)),
                     _mm_or_si128(_mm_cmpeq_epi32(c, upper), _mm_cmpeq_epi32(d, upper)));
    if (_mm_movemask_epi8(hits) & 0xF0F0) [[unlikely]] {
      for (std::int64_t k = i; k < i + 8; ++k) {
        const std::int64_t w = without_negative_zero(from[k]);
        to[k] = w;
        if constexpr (MEND) from[k] = w;
      }
      continue;
    }
    put(to, i, a);
    put(to, i + 2, b);
    put(to, i + 4, c);
    put(to, i + 6, d);
  }
  for (std::int64_t k = 0; k < n % 8 / 2; ++k, i += 2) {  // pairs of the last, short block
    const __m128i a = at(from, i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, upper)) & 0xF0F0) [[unlikely]]
      break;
    put(to, i, a);
  }
#endif
  for (std::int64_t k = 0; k < 8 && i < n; ++k, ++i) {  // what is left (under 8) word by word
    const std::int64_t w = without_negative_zero(from[i]);
    to[i] = w;
    if constexpr (MEND) from[i] = w;
  }
}

// Four 32-bit lanes: SSE2 where there is nothing wider, plain code where there are no vectors.
using U32x4 = std::uint32_t __attribute__((vector_size(16)));

}  // namespace

bool may_hold_negative_zero(const std::int64_t* words, std::int64_t n) {
  // Eight words a step, the upper half of every word compared with that of a negative zero; the
  // hits of all steps are gathered and looked at once, at the end.
  const U32x4 upper = {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};
  U32x4 hits = {};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    U32x4 a, b, c, d;
    std::memcpy(&a, words + i, 16);
    std::memcpy(&b, words + i + 2, 16);
    std::memcpy(&c, words + i + 4, 16);
    std::memcpy(&d, words + i + 6, 16);
    hits |= reinterpret_cast<U32x4>((a == upper) | (b == upper)) |
            reinterpret_cast<U32x4>((c == upper) | (d == upper));
  }
  // The upper halves are lanes 1 and 3 on a little-endian host, 0 and 2 on a big-endian one.
  constexpr int high = std::endian::native == std::endian::little ? 1 : 0;
  bool any = (hits[high] | hits[high + 2]) != 0;
  for (std::int64_t k = 0; k < 8 && i < n; ++k, ++i)
    any |= (static_cast<std::uint64_t>(words[i]) >> 32) == 0x80000000u;
  return any;
}

void mend_negative_zero(std::int64_t* words, std::int64_t n) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  // Eight words at a time, looked at as in copy_words; a block without the upper half of a
  // negative zero is left as it is.
  const __m128i upper = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const auto hit = [&](std::int64_t k) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k)), upper);
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(hit(i), hit(i + 2)), _mm_or_si128(hit(i + 4), hit(i + 6)));
    if (_mm_movemask_epi8(hits) & 0xF0F0) [[unlikely]] {
      for (std::int64_t k = i; k < i + 8; ++k) words[k] = without_negative_zero(words[k]);
    }
  }
#endif
  for (; i < n; ++i) {
    const std::int64_t w = without_negative_zero(words[i]);
    if (w != words[i]) [[unlikely]]
      words[i] = w;
  }
}

void mend_negative_zero_unaligned(char* bytes, std::int64_t n) {
  const auto mend = [bytes](std::int64_t k) {
    std::int64_t w;
    std::memcpy(&w, bytes + 8 * k, 8);
    const std::int64_t m = without_negative_zero(w);
    if (m != w) [[unlikely]]
      std::memcpy(bytes + 8 * k, &m, 8);
  };
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128i upper = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const auto hit = [&](std::int64_t k) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i_u*>(bytes + 8 * k)),
                           upper);
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(hit(i), hit(i + 2)), _mm_or_si128(hit(i + 4), hit(i + 6)));
    if (_mm_movemask_epi8(hits) & 0xF0F0) [[unlikely]] {
      for (std::int64_t k = i; k < i + 8; ++k) mend(k);
    }
  }
#endif
  for (; i < n; ++i) mend(i);
}

void copy_without_negative_zero(const std::int64_t* from, std::int64_t* to, std::int64_t n) {
  copy_words<false>(from, to, n);
}

void mend_and_copy_negative_zero(std::int64_t* words, std::int64_t* to, std::int64_t n) {
  // Records without a negative zero, nearly all, are looked at once and copied as they are.
  if (!may_hold_negative_zero(words, n)) {
    if (n > 0) std::memmove(to, words, static_cast<std::size_t>(n) * 8);
    return;
  }
  copy_words<true>(words, to, n);
}

}  // namespace fld::detail
