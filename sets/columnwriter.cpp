#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fieldio/fieldio.h"
#include "fieldio/words.h"
#include "runtime/runtime.h"
#include "sets/sets.h"

namespace fld {
namespace {

// A block of neighbouring points is gathered at a time: on each level the block's values lie side
// by side in G, so G is read a cache line at a time instead of one value per line. The gather is
// the one pass over the values: at density 1 it writes a negative zero as a zero as it moves it
// (IEEEPK's rule, made here so that no column is read over again), and into unit records it lays
// each column's label words beside its values.

// A word as the record takes it: at density 1 (kMend) the negative-zero pattern made zero.
template <bool kMend>
std::int64_t taken(std::int64_t w) {
  return kMend ? detail::without_negative_zero(w) : w;
}

// COLUMN(b) = the values of point b on levels 1 ... NLEV, for b < n, column b from b x NLEV.
template <bool kMend>
void gather(double* column, const double* G, std::int64_t NWDS, std::int64_t NLEV, std::int64_t n) {
  auto* const to = reinterpret_cast<std::int64_t*>(column);
  const auto* from = reinterpret_cast<const std::int64_t*>(G);
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, from += NWDS)
    for (std::int64_t b = 0; b < n; ++b) to[b * NLEV + IPCOL] = taken<kMend>(from[b]);
}

// The records of points FIRST ... FIRST + n - 1 in claimed room: pair b from room + b x stride,
// its label bytes (`label` with word 4 the point) at label_at, its values at data_at, at any
// alignment (the records' words lie 4 bytes past their markers).
struct Records {
  char* room;
  std::size_t stride, label_at, data_at;
};

void put_labels(const Records& r, std::array<std::int64_t, 8>& label, std::int64_t FIRST,
                std::int64_t n) {
  char* p = r.room + r.label_at;
  for (std::int64_t b = 0; b < n; ++b, p += r.stride) {
    label[3] = FIRST + b;
    std::memcpy(p, label.data(), 64);
  }
}

template <bool kMend>
void gather_to(const Records& r, const double* G, std::int64_t NWDS, std::int64_t NLEV,
               std::int64_t n) {
  const auto* from = reinterpret_cast<const std::int64_t*>(G);
  char* const data = r.room + r.data_at;
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, from += NWDS)
    for (std::int64_t b = 0; b < n; ++b) {
      const std::int64_t w = taken<kMend>(from[b]);
      std::memcpy(
          data + static_cast<std::size_t>(b) * r.stride + static_cast<std::size_t>(IPCOL) * 8, &w,
          8);
    }
}

// A whole block, two neighbouring points a load.
template <bool kMend>
void gather_block_to(const Records& r, const double* G, std::int64_t NWDS, std::int64_t NLEV) {
#if defined(__SSE2__)
  // Both 32-bit halves of a word equal to the pattern's: the word is a negative zero.
  const __m128i pattern = _mm_set1_epi64x(static_cast<std::int64_t>(0x8000000000000000u));
  char* to = r.room + r.data_at;
  const std::size_t stride = r.stride;
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, G += NWDS, to += 8) {
    char* col = to;
    for (std::int64_t b = 0; b < ColumnWriter::kBlock; b += 2, col += 2 * stride) {
      __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(G + b));
      if constexpr (kMend) {
        const __m128i halves = _mm_cmpeq_epi32(pair, pattern);
        const __m128i whole = _mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xB1));
        pair = _mm_andnot_si128(whole, pair);
      }
      _mm_storel_epi64(reinterpret_cast<__m128i_u*>(col), pair);
      _mm_storel_epi64(reinterpret_cast<__m128i_u*>(col + stride), _mm_unpackhi_epi64(pair, pair));
    }
  }
#else
  gather_to<kMend>(r, G, NWDS, NLEV, ColumnWriter::kBlock);
#endif
}

}  // namespace

ColumnWriter::ColumnWriter(std::int64_t NF, std::span<const std::int64_t> IBUF,
                           std::span<double> COLUMN)
    : unit_(static_cast<int>(NF)), column_(COLUMN) {
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  words_ = std::max<std::int64_t>(LEN - 8, 0);
  mend_ = NPACK == 1;
  std::copy_n(IBUF.begin(), 8, label_.begin());
  if (LENDIAN()) {
    REVERSE(label_[0], 8);
    REVERSE(label_[2], 8);
  }
}

void ColumnWriter::write(std::int64_t FIRST, const double* G, std::int64_t NWDS, std::int64_t n) {
  const std::size_t stride = pair_bytes();
  const std::size_t longest =
      std::max<std::size_t>(kLabelBytes, static_cast<std::size_t>(words_) * 8);
  // The block goes straight into the unit's buffer when it takes it; a block that would fill it
  // goes record by record, which hands the full buffer over.
  if (char* const room = units().claim(unit_, static_cast<std::size_t>(n) * stride, longest)) {
    const Records records{room, stride, Units::kBytesAt,
                          Units::framed(kLabelBytes) + Units::kBytesAt};
    put_labels(records, label_, FIRST, n);
    if (n == kBlock)
      mend_ ? gather_block_to<true>(records, G, NWDS, words_)
            : gather_block_to<false>(records, G, NWDS, words_);
    else
      mend_ ? gather_to<true>(records, G, NWDS, words_, n)
            : gather_to<false>(records, G, NWDS, words_, n);
    const std::size_t sizes[] = {kLabelBytes, static_cast<std::size_t>(words_) * 8};
    units().commit(unit_, sizes, n);
    return;
  }
  mend_ ? gather<true>(column_.data(), G, NWDS, words_, n)
        : gather<false>(column_.data(), G, NWDS, words_, n);
  for (std::int64_t b = 0; b < n; ++b) write_one(FIRST + b, column_.data() + b * words_);
}

void ColumnWriter::write_one(std::int64_t WORD4, const double* column) {
  label_[3] = WORD4;
  const auto* const data = reinterpret_cast<const std::int64_t*>(column);
  // A failed write says what and where on standard error before the run ends.
  if (units().write_words(unit_, label_) != Io::ok) {
    units().tell_fault(unit_);
    XIT("RECPUT", -1);
  }
  if (units().write_words(unit_, {data, static_cast<std::size_t>(words_)}) != Io::ok) {
    units().tell_fault(unit_);
    XIT("RECPUT", -2);
  }
}

}  // namespace fld
