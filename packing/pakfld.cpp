// Quantized packing of a field: value x becomes the integer
//     truncate(XSCAL * (x - XMIN) + 0.5),   XSCAL = BIGGEST / (XMAX - XMIN),
// with BIGGEST = 2^min(NBITS, 31) - 1, and a reader rebuilds
//     XMIN + ((XMAX - XMIN) / BIGGEST) * integer,
// taken as XMAX itself when within half a step of it. Packing leaves in X what a reader will
// rebuild, so the writer's later use of the field agrees with every reader's.
//
// Arithmetic is IEEE double, each operation rounded by itself in the order written (the build
// keeps the compiler from contracting or reordering it). The range words come from a file, so a
// range of 1.0E-38 or less is taken as a constant field whatever the integers say.
//
// X and IX may be the same storage (callers pass one real array for both): each pass reads value
// I in one form before writing it in the other, and nothing reads an index after another has
// written it.
//
// Speed: the quantize and rebuild passes take blocks of kBlock values, loading a whole block
// before storing any of it: with the two arrays possibly overlapping, that is what lets g++ -O2
// vectorise each block without run-time overlap checks. The integers always lie in 0 ... 2^31 - 1,
// so converting through 32 bits is exact and lets the packed double <-> int32 conversions of SSE2
// be used. The minimum and maximum are kept in kBlock independent lanes and combined at the end,
// which gives the same result as the one-by-one scan (see scan_range).
//
// Reading a record at 8, 16 or 32 bits (densities 8, 4 and 2) is the main cost of reading a
// quantized file, and there unpacking into shared storage skips the integers: each value is
// rebuilt from its field in a register (see unpack_direct), with an AVX2 kernel where the machine
// has one and an SSE2 one otherwise. A separate IX still receives the integers, through GBYTESB.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "packing/fields.h"
#include "packing/packing.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

constexpr double VLARGE = 1.0E38;
constexpr double SMALL = 1.0E-38;
constexpr double HALF = 0.5;
constexpr std::size_t kBlock = 8;

// The integer of one value; XSCAL * (x - XMIN) + 0.5 lies in 0 ... BIGGEST + 0.5.
inline std::int64_t quantize(double x, double XMIN, double XSCAL) {
  return static_cast<std::int32_t>((XSCAL * (x - XMIN)) + HALF);
}

// One rebuilt value, snapped to XMAX within TEST of it (a select, not a branch).
inline double rebuild_one(double q, double XMIN, double XMAX, double XSCALI, double TEST) {
  const double x = XMIN + (XSCALI * q);
  return std::fabs(x - XMAX) < TEST ? XMAX : x;
}

// A range too small to scale by: both ends become one, the one nearer zero when they have
// opposite signs.
void settle(double& XMIN, double& XMAX) {
  if (XMAX >= 0.0 && XMIN >= 0.0) {
    XMAX = XMIN;
  } else if (XMAX <= 0.0 && XMIN <= 0.0) {
    XMIN = XMAX;
  } else if (std::fabs(XMAX) >= std::fabs(XMIN)) {
    XMAX = XMIN;
  } else {
    XMIN = XMAX;
  }
}

// IX(I) = integer of X(I).
void quantize_all(const double* X, std::int64_t* IX, std::size_t n, double XMIN, double XSCAL) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    double x[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) x[l] = X[i + l];
    std::int64_t q[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) q[l] = quantize(x[l], XMIN, XSCAL);
    for (std::size_t l = 0; l < kBlock; ++l) IX[i + l] = q[l];
  }
  for (std::size_t l = 0; l < n % kBlock; ++l, ++i) IX[i] = quantize(X[i], XMIN, XSCAL);
}

// X(I) rebuilt from IX(I), which holds 0 ... 2^31 - 1.
void rebuild_all(double* X, const std::int64_t* IX, std::size_t n, double XMIN, double XMAX,
                 double XSCALI, double TEST) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::int32_t q[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) q[l] = static_cast<std::int32_t>(IX[i + l]);
    double x[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) x[l] = rebuild_one(q[l], XMIN, XMAX, XSCALI, TEST);
    for (std::size_t l = 0; l < kBlock; ++l) X[i + l] = x[l];
  }
  for (; i < n; ++i) {
    X[i] = rebuild_one(static_cast<std::int32_t>(IX[i]), XMIN, XMAX, XSCALI, TEST);
  }
}

void rebuild(double* X, const std::int64_t* IX, std::size_t n, double XMIN, double XMAX,
             double RANGE, double BIGGEST) {
  const double TEST = (RANGE / BIGGEST) * HALF;
  const double XSCALI = RANGE / BIGGEST;
  rebuild_all(X, IX, n, XMIN, XMAX, XSCALI, TEST);
}

#if defined(__x86_64__)
// Unpacking straight from the packed words, at the widths whose fields are whole bytes (8, 16 and
// 32 bits: densities 8, 4 and 2). There a word's values, first to last, are its 8-, 16- or 32-bit
// pieces from the most significant down, so reversing the pieces of a word puts them in value
// order. They are widened to 32-bit integers in a register, converted two or four at a time and
// rebuilt with the operations of rebuild_one, in its order: the integers never go to memory.
// Full words are taken two at a time; the words after the last pair value by value.
template <int NB>
[[gnu::always_inline]] inline void rebuild_rest(double* X, const char* JPAK, std::size_t i,
                                                std::size_t n, double XMIN, double XMAX,
                                                double XSCALI, double TEST) {
  using W = detail::Width<NB>;
  constexpr std::size_t N = W::NPACK64;
  for (; i < n; i += N) {  // i is the first value of a word
    std::uint64_t w;
    std::memcpy(&w, JPAK + i / N * 8, 8);
    const std::size_t count = n - i < N ? n - i : N;
    for (std::size_t p = 0; p < count; ++p) {
      const auto q = static_cast<std::int32_t>((w >> W::shift(static_cast<int>(p))) & W::MASK);
      X[i + p] = rebuild_one(q, XMIN, XMAX, XSCALI, TEST);
    }
  }
}

// SSE2, which every x86-64 has: two values a conversion. The comparison is the scalar code's.
struct Sse2Rebuild {
  __m128d XMIN, XMAX, XSCALI, TEST, ABS;
};

// Values from the two low 32-bit lanes of q.
[[gnu::always_inline]] inline void rebuild2(double* X, __m128i q, const Sse2Rebuild& c) {
  const __m128d x = _mm_add_pd(c.XMIN, _mm_mul_pd(c.XSCALI, _mm_cvtepi32_pd(q)));
  const __m128d near = _mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(x, c.XMAX), c.ABS), c.TEST);
  _mm_storeu_pd(X, _mm_or_pd(_mm_and_pd(near, c.XMAX), _mm_andnot_pd(near, x)));
}

// Values from the four 32-bit lanes of q.
[[gnu::always_inline]] inline void rebuild2x2(double* X, __m128i q, const Sse2Rebuild& c) {
  rebuild2(X, q, c);
  rebuild2(X + 2, _mm_shuffle_epi32(q, 0xEE), c);
}

// Eight 16-bit lanes in reverse order: lanes 0 ... 3 of each 64-bit half.
[[gnu::always_inline]] inline __m128i reverse16(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
}

template <int NB>
void unpack_rebuild_sse2(double* X, const char* JPAK, std::size_t n, double XMIN, double XMAX,
                         double XSCALI, double TEST) {
  constexpr std::size_t N = detail::Width<NB>::NPACK64;
  const Sse2Rebuild c = {_mm_set1_pd(XMIN), _mm_set1_pd(XMAX), _mm_set1_pd(XSCALI),
                         _mm_set1_pd(TEST), _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF))};
  const __m128i zero = _mm_setzero_si128();
  const std::size_t pairs = n / (2 * N);
  std::size_t i = 0;
  for (std::size_t k = 0; k < pairs; ++k, i += 2 * N) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(JPAK + 16 * k));
    if constexpr (NB == 8) {
      // Bytes widened to 16 bits, word by word, then reversed within the word.
      const __m128i first = _mm_shuffle_epi32(reverse16(_mm_unpacklo_epi8(w, zero)), 0x4E);
      const __m128i second = _mm_shuffle_epi32(reverse16(_mm_unpackhi_epi8(w, zero)), 0x4E);
      rebuild2x2(X + i, _mm_unpacklo_epi16(first, zero), c);
      rebuild2x2(X + i + 4, _mm_unpackhi_epi16(first, zero), c);
      rebuild2x2(X + i + 8, _mm_unpacklo_epi16(second, zero), c);
      rebuild2x2(X + i + 12, _mm_unpackhi_epi16(second, zero), c);
    } else if constexpr (NB == 16) {
      const __m128i v = reverse16(w);
      rebuild2x2(X + i, _mm_unpacklo_epi16(v, zero), c);
      rebuild2x2(X + i + 4, _mm_unpackhi_epi16(v, zero), c);
    } else {
      static_assert(NB == 32);
      rebuild2x2(X + i, _mm_and_si128(_mm_shuffle_epi32(w, 0xB1), _mm_set1_epi32(0x7FFFFFFF)), c);
    }
  }
  rebuild_rest<NB>(X, JPAK, i, n, XMIN, XMAX, XSCALI, TEST);
}

// The same with AVX2, where the machine has it: a byte shuffle takes four fields of the loaded
// words straight to 32-bit lanes, zero-extended, in value order, and the conversion is four wide.
// The comparison is the ordered, signalling "less than" of the scalar code, so a NaN raises the
// same invalid-operation flag.
struct Avx2Rebuild {
  __m256d XMIN, XMAX, XSCALI, TEST, ABS;
};

[[gnu::target("avx2"), gnu::always_inline]] inline void rebuild4(double* X, __m128i q,
                                                                 const Avx2Rebuild& c) {
  const __m256d x = _mm256_add_pd(c.XMIN, _mm256_mul_pd(c.XSCALI, _mm256_cvtepi32_pd(q)));
  const __m256d off = _mm256_and_pd(_mm256_sub_pd(x, c.XMAX), c.ABS);
  const __m256d near = _mm256_cmp_pd(off, c.TEST, _CMP_LT_OS);
  _mm256_storeu_pd(X, _mm256_blendv_pd(x, c.XMAX, near));
}

template <int NB>
[[gnu::target("avx2"), gnu::always_inline]] inline void unpack_rebuild_avx2(
    double* X, const char* JPAK, std::size_t n, double XMIN, double XMAX, double XSCALI,
    double TEST) {
  constexpr std::size_t N = detail::Width<NB>::NPACK64;
  const Avx2Rebuild c = {_mm256_set1_pd(XMIN), _mm256_set1_pd(XMAX), _mm256_set1_pd(XSCALI),
                         _mm256_set1_pd(TEST),
                         _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))};
  const std::size_t pairs = n / (2 * N);  // two full words at a time
  std::size_t i = 0;
  for (std::size_t k = 0; k < pairs; ++k, i += 2 * N) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(JPAK + 16 * k));
    if constexpr (NB == 8) {
      // Bytes 7, 6, ... 0 of the first word, then of the second; -1 clears a byte.
      const __m128i m0 = _mm_setr_epi8(7, -1, -1, -1, 6, -1, -1, -1, 5, -1, -1, -1, 4, -1, -1, -1);
      const __m128i m1 = _mm_setr_epi8(3, -1, -1, -1, 2, -1, -1, -1, 1, -1, -1, -1, 0, -1, -1, -1);
      const __m128i m2 =
          _mm_setr_epi8(15, -1, -1, -1, 14, -1, -1, -1, 13, -1, -1, -1, 12, -1, -1, -1);
      const __m128i m3 =
          _mm_setr_epi8(11, -1, -1, -1, 10, -1, -1, -1, 9, -1, -1, -1, 8, -1, -1, -1);
      rebuild4(X + i, _mm_shuffle_epi8(w, m0), c);
      rebuild4(X + i + 4, _mm_shuffle_epi8(w, m1), c);
      rebuild4(X + i + 8, _mm_shuffle_epi8(w, m2), c);
      rebuild4(X + i + 12, _mm_shuffle_epi8(w, m3), c);
    } else if constexpr (NB == 16) {
      // The 16-bit pieces 3, 2, 1, 0 of the first word, then of the second.
      const __m128i m0 = _mm_setr_epi8(6, 7, -1, -1, 4, 5, -1, -1, 2, 3, -1, -1, 0, 1, -1, -1);
      const __m128i m1 =
          _mm_setr_epi8(14, 15, -1, -1, 12, 13, -1, -1, 10, 11, -1, -1, 8, 9, -1, -1);
      rebuild4(X + i, _mm_shuffle_epi8(w, m0), c);
      rebuild4(X + i + 4, _mm_shuffle_epi8(w, m1), c);
    } else {
      static_assert(NB == 32);
      rebuild4(X + i, _mm_and_si128(_mm_shuffle_epi32(w, 0xB1), _mm_set1_epi32(0x7FFFFFFF)), c);
    }
  }
  rebuild_rest<NB>(X, JPAK, i, n, XMIN, XMAX, XSCALI, TEST);
}

// The AVX2 version of a width, called only where the machine has AVX2. The choice is made by a
// look at the CPU at the first call, not by the loader's function versions: those resolve before
// a sanitizer's runtime is ready, and a ThreadSanitizer build would not start.
template <int NB>
[[gnu::target("avx2")]] void unpack_rebuild_wide(double* X, const char* JPAK, std::size_t n,
                                                 double XMIN, double XMAX, double XSCALI,
                                                 double TEST) {
  unpack_rebuild_avx2<NB>(X, JPAK, n, XMIN, XMAX, XSCALI, TEST);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace
#else
}  // namespace
#endif

bool detail::unpack_direct(double* X, const char* JPAK, std::size_t n, std::int64_t NBITS,
                           double XMIN, double XMAX, bool baseline) {
#if !defined(__x86_64__)
  (void)X, (void)JPAK, (void)n, (void)XMIN, (void)XMAX, (void)baseline;
  (void)NBITS;
  return false;  // elsewhere every width goes through the integers
#else
  if (NBITS != 8 && NBITS != 16 && NBITS != 32) return false;
  const double RANGE = XMAX - XMIN;
  const std::int64_t LARGEST = (std::int64_t{1} << std::min<std::int64_t>(NBITS, 31)) - 1;
  const double BIGGEST = static_cast<double>(LARGEST);
  const double TEST = (RANGE / BIGGEST) * HALF;
  const double XSCALI = RANGE / BIGGEST;
  if (!baseline && has_avx2()) {
    switch (NBITS) {
      case 8: unpack_rebuild_wide<8>(X, JPAK, n, XMIN, XMAX, XSCALI, TEST); break;
      case 16: unpack_rebuild_wide<16>(X, JPAK, n, XMIN, XMAX, XSCALI, TEST); break;
      default: unpack_rebuild_wide<32>(X, JPAK, n, XMIN, XMAX, XSCALI, TEST); break;
    }
  } else {
    switch (NBITS) {
      case 8: unpack_rebuild_sse2<8>(X, JPAK, n, XMIN, XMAX, XSCALI, TEST); break;
      case 16: unpack_rebuild_sse2<16>(X, JPAK, n, XMIN, XMAX, XSCALI, TEST); break;
      default: unpack_rebuild_sse2<32>(X, JPAK, n, XMIN, XMAX, XSCALI, TEST); break;
    }
  }
  return true;
#endif
}

namespace {

// The unpacking of PAKFLD, from the packed words at IXPAK (at any alignment). With IX the storage
// of X (as every caller passes it) the integers end overwritten by the values, so at the widths
// of unpack_direct they need not be stored at all; a separate IX keeps them too.
void unpack(double* X, std::int64_t* IX, const char* IXPAK, std::int64_t NWDS, std::int64_t NBITS,
            double& XMIN, double& XMAX) {
  if (NBITS > 32) XIT("PAKFLD", -1);
  if (NBITS < 2) XIT("PAKFLD", -2);
  const std::int64_t LARGEST = (std::int64_t{1} << std::min<std::int64_t>(NBITS, 31)) - 1;
  const double BIGGEST = static_cast<double>(LARGEST);
  const std::size_t n = NWDS > 0 ? static_cast<std::size_t>(NWDS) : 0;
  const double RANGE = XMAX - XMIN;
  if (static_cast<void*>(IX) == static_cast<void*>(X) && std::fabs(RANGE) > SMALL &&
      detail::unpack_direct(X, IXPAK, n, NBITS, XMIN, XMAX)) {
    return;
  }
  detail::gather_bytes(IXPAK, IX, NBITS, NWDS);
  if (std::fabs(RANGE) <= SMALL) {
    settle(XMIN, XMAX);
    std::fill_n(X, n, XMIN);
    return;
  }
  rebuild(X, IX, n, XMIN, XMAX, RANGE, BIGGEST);
}

}  // namespace

void detail::unpack_bytes(double* X, const char* IXPAK, std::int64_t NWDS, std::int64_t NBITS,
                          double XMIN, double XMAX) {
  unpack(X, reinterpret_cast<std::int64_t*>(X), IXPAK, NWDS, NBITS, XMIN, XMAX);
}

void detail::scan_range(const double* X, std::size_t n, double& XMIN, double& XMAX) {
  double lo[kBlock], hi[kBlock];
  std::fill_n(lo, kBlock, VLARGE);
  std::fill_n(hi, kBlock, -VLARGE);
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t l = 0; l < kBlock; ++l) {
      const double x = X[i + l];
      lo[l] = x < lo[l] ? x : lo[l];
      hi[l] = x > hi[l] ? x : hi[l];
    }
  }
  double mn = VLARGE, mx = -VLARGE;
  for (std::size_t l = 0; l < kBlock; ++l) {
    if (lo[l] < mn) mn = lo[l];
    if (hi[l] > mx) mx = hi[l];
  }
  for (std::size_t l = 0; l < n % kBlock; ++l, ++i) {  // the last, short block
    if (X[i] < mn) mn = X[i];
    if (X[i] > mx) mx = X[i];
  }
  if (mn == 0.0) mn = *std::find(X, X + n, 0.0);
  if (mx == 0.0) mx = *std::find(X, X + n, 0.0);
  XMIN = mn;
  XMAX = mx;
}

void PAKFLD(double* X, std::int64_t* IX, std::int64_t* IXPAK, std::int64_t NWDS, std::int64_t NBITS,
            double& XMIN, double& XMAX, std::int64_t KIND) {
  if (KIND < 0) {
    unpack(X, IX, reinterpret_cast<const char*>(IXPAK), NWDS, NBITS, XMIN, XMAX);
    return;
  }
  if (NBITS > 32) XIT("PAKFLD", -1);
  if (NBITS < 2) XIT("PAKFLD", -2);
  const std::int64_t LARGEST = (std::int64_t{1} << std::min<std::int64_t>(NBITS, 31)) - 1;
  const double BIGGEST = static_cast<double>(LARGEST);
  const std::size_t n = NWDS > 0 ? static_cast<std::size_t>(NWDS) : 0;

  detail::scan_range(X, n, XMIN, XMAX);
  const double RANGE = XMAX - XMIN;
  if (std::fabs(RANGE) <= SMALL) {
    std::fill_n(IX, n, std::int64_t{0});
    settle(XMIN, XMAX);
    SBYTESB(IXPAK, IX, NBITS, NWDS);
    std::fill_n(X, n, XMIN);
    return;
  }
  const double XSCAL = BIGGEST / RANGE;
  quantize_all(X, IX, n, XMIN, XSCAL);
  SBYTESB(IXPAK, IX, NBITS, NWDS);
  rebuild(X, IX, n, XMIN, XMAX, RANGE, BIGGEST);
}

}  // namespace fld
