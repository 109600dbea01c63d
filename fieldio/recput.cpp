#include <algorithm>

#include "fieldio/fieldio.h"
#include "fieldio/words.h"
#include "runtime/runtime.h"

namespace fld {

void RECPUT(std::int64_t NF, std::span<std::int64_t> IBUF) {
  const std::int64_t LABL = NC4TO8("LABL");
  const std::int64_t CHAR = NC4TO8("CHAR");
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  const std::int64_t IMAX = std::max<std::int64_t>(LEN - 8, 0);
  if (IMAX > static_cast<std::int64_t>(IBUF.size()) - 8) {
    // The label calls for more data words than the buffer holds: nothing is written, so the file
    // never ends in a pair whose data record is cut short.
    PRTLAB(IBUF);
    XIT("RECPUT", -2);
  }
  const std::span<std::int64_t> data = IBUF.subspan(8, static_cast<std::size_t>(IMAX));
  const bool text = IBUF[0] == LABL || IBUF[0] == CHAR;
  const bool little = LENDIAN();
  if (little) {
    if (text) detail::fix_words(data);
    REVERSE(IBUF[0], 8);
    REVERSE(IBUF[2], 8);
  }
  bool OK = false;
  WRTBUF(NF, IBUF, 8, OK);  // one host word per label word: the label record is IBUF(1 ... 8)
  if (little) {
    REVERSE(IBUF[0], 8);
    REVERSE(IBUF[2], 8);
  }
  if (!OK) XIT("RECPUT", -1);
  WRTBUF(NF, data, IMAX, OK);
  if (little && text) detail::fix_words(data);
  if (!OK) XIT("RECPUT", -2);
}

}  // namespace fld
