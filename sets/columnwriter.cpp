#include <algorithm>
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
// by side in G, so G is read a cache line at a time instead of one value per line.

// COLUMN(b) = the values of point b on levels 1 ... NLEV, for b < n, column b from b x NLEV.
void gather(double* column, const double* G, std::int64_t NWDS, std::int64_t NLEV, std::int64_t n) {
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, G += NWDS)
    for (std::int64_t b = 0; b < n; ++b) column[b * NLEV + IPCOL] = G[b];
}

// The same into the data words of unit records: column b from to + b x stride bytes on, at any
// alignment (the records' words lie 4 bytes past their markers).
void gather_to(char* to, std::size_t stride, const double* G, std::int64_t NWDS, std::int64_t NLEV,
               std::int64_t n) {
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, G += NWDS)
    for (std::int64_t b = 0; b < n; ++b)
      std::memcpy(to + static_cast<std::size_t>(b) * stride + static_cast<std::size_t>(IPCOL) * 8,
                  G + b, 8);
}

// A whole block, two neighbouring points a load.
void gather_block_to(char* to, std::size_t stride, const double* G, std::int64_t NWDS,
                     std::int64_t NLEV) {
#if defined(__SSE2__)
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, G += NWDS, to += 8) {
    char* col = to;
    for (std::int64_t b = 0; b < ColumnWriter::kBlock; b += 2, col += 2 * stride) {
      const __m128d pair = _mm_loadu_pd(G + b);
      _mm_storel_epi64(reinterpret_cast<__m128i_u*>(col), _mm_castpd_si128(pair));
      _mm_storel_epi64(reinterpret_cast<__m128i_u*>(col + stride),
                       _mm_castpd_si128(_mm_unpackhi_pd(pair, pair)));
    }
  }
#else
  gather_to(to, stride, G, NWDS, NLEV, ColumnWriter::kBlock);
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
    // Each column's label bytes, then its values, in its pair's place.
    constexpr std::size_t label_at = Units::kBytesAt;
    constexpr std::size_t data_at = Units::framed(kLabelBytes) + Units::kBytesAt;
    char* const data = room + data_at;
    if (n == kBlock)
      gather_block_to(data, stride, G, NWDS, words_);
    else
      gather_to(data, stride, G, NWDS, words_, n);
    char* p = room;
    for (std::int64_t b = 0; b < n; ++b, p += stride) {
      label_[3] = FIRST + b;
      std::memcpy(p + label_at, label_.data(), kLabelBytes);
      if (mend_) detail::mend_negative_zero_unaligned(p + data_at, words_);
    }
    const std::size_t sizes[] = {kLabelBytes, static_cast<std::size_t>(words_) * 8};
    units().commit(unit_, sizes, n);
    return;
  }
  gather(column_.data(), G, NWDS, words_, n);
  for (std::int64_t b = 0; b < n; ++b) write_one(FIRST + b, column_.data() + b * words_);
}

void ColumnWriter::write_one(std::int64_t WORD4, double* column) {
  label_[3] = WORD4;
  auto* const data = reinterpret_cast<std::int64_t*>(column);
  if (mend_) detail::mend_negative_zero(data, words_);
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
