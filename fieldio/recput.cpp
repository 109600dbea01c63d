#include <algorithm>
#include <cstring>

#include "fieldio/fieldio.h"
#include "fieldio/words.h"
#include "runtime/runtime.h"

namespace fld {

void RECPUT(std::int64_t NF, std::span<std::int64_t> IBUF) {
  switch (detail::put_pair(units(), static_cast<int>(NF), IBUF)) {
    case detail::Put::ok:
      return;
    case detail::Put::short_buffer:
      PRTLAB(IBUF);
      XIT("RECPUT", -2);
    case detail::Put::label_lost:
      XIT("RECPUT", -1);
    case detail::Put::data_lost:
      XIT("RECPUT", -2);
  }
}

detail::Put detail::put_pair(Units& u, int unit, std::span<std::int64_t> IBUF) {
  const std::int64_t LABL = NC4TO8("LABL");
  const std::int64_t CHAR = NC4TO8("CHAR");
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  const std::int64_t IMAX = std::max<std::int64_t>(LEN - 8, 0);
  // The label calls for more data words than the buffer holds: nothing is written, so the file
  // never ends in a pair whose data record is cut short.
  if (IMAX > static_cast<std::int64_t>(IBUF.size()) - 8) return Put::short_buffer;
  const std::span<std::int64_t> data = IBUF.subspan(8, static_cast<std::size_t>(IMAX));
  const bool text = IBUF[0] == LABL || IBUF[0] == CHAR;
  const bool little = LENDIAN();
  if (little) {
    if (text) fix_words(data);
    REVERSE(IBUF[0], 8);
    REVERSE(IBUF[2], 8);
  }
  // One host word per label word: the label record is IBUF(1 ... 8).
  const bool OK = u.write_words(unit, IBUF.first(8)) == Io::ok;
  if (little) {
    REVERSE(IBUF[0], 8);
    REVERSE(IBUF[2], 8);
  }
  if (!OK) {
    if (little && text) fix_words(data);
    return Put::label_lost;
  }
  const bool written = u.write_words(unit, data) == Io::ok;
  if (little && text) fix_words(data);
  return written ? Put::ok : Put::data_lost;
}

bool detail::PairRun::start(std::span<const std::int64_t> IBUF, std::int64_t MAXPK) {
  const std::int64_t KIND = IBUF[0];
  if (IBUF[7] < -1 || IBUF[7] > 1 || KIND == NC4TO8("LABL") || KIND == NC4TO8("CHAR")) return false;
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  if (LEN - 8 > MAXPK) return false;
  words_ = std::max<std::int64_t>(LEN - 8, 0);
  mend_ = NPACK == 1;
  std::copy_n(IBUF.begin(), 8, label_.begin());
  if (LENDIAN()) {
    REVERSE(label_[0], 8);
    REVERSE(label_[2], 8);
  }
  return true;
}

void detail::PairRun::put(std::int64_t NF, std::int64_t WORD4, double* VALUES) {
  label_[3] = WORD4;
  auto* const data = reinterpret_cast<std::int64_t*>(VALUES);
  if (mend_) mend_negative_zero(data, words_);
  int written = 0;
  if (units().write_words(static_cast<int>(NF), label_, {data, static_cast<std::size_t>(words_)},
                          written) != Io::ok)
    XIT("RECPUT", written == 0 ? -1 : -2);
}

char* detail::PairRun::claim(std::int64_t NF, std::int64_t n) {
  room_ = units().claim(static_cast<int>(NF), static_cast<std::size_t>(n) * pair_bytes(),
                        std::max<std::size_t>(64, static_cast<std::size_t>(words_) * 8));
  return room_ != nullptr ? room_ + 8 + 64 + 4 : nullptr;
}

void detail::PairRun::commit(std::int64_t NF, std::int64_t WORD4, std::int64_t n) {
  const auto data_marker = static_cast<std::uint32_t>(words_ * 8);
  const std::uint32_t label_marker = 64;
  char* p = room_;
  for (std::int64_t b = 0; b < n; ++b, p += pair_bytes()) {
    label_[3] = WORD4 + b;
    std::memcpy(p, &label_marker, 4);
    std::memcpy(p + 4, label_.data(), 64);
    std::memcpy(p + 68, &label_marker, 4);
    std::memcpy(p + 72, &data_marker, 4);
    if (mend_) mend_negative_zero_unaligned(p + 76, words_);
    std::memcpy(p + 76 + words_ * 8, &data_marker, 4);
  }
  units().commit(static_cast<int>(NF), static_cast<std::size_t>(n) * pair_bytes(), 2 * n);
  room_ = nullptr;
}

}  // namespace fld
