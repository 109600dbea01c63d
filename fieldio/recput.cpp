#include <algorithm>
#include <array>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

// Host word of the label record that receives label word I (see the reader's table).
constexpr std::int64_t JBUFPT[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 4, 5, 8, 10, 12, 14, 16}};

}  // namespace

void RECPUT(std::int64_t NF, std::span<std::int64_t> IBUF) {
  const std::int64_t JBLANK = NC4TO8("    ");
  const std::int64_t LABL = NC4TO8("LABL");
  const std::int64_t CHAR = NC4TO8("CHAR");
  const std::int64_t SPEC = NC4TO8("SPEC");
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  const std::int64_t MACHINE = MACHTYP.MACHINE;
  const std::int64_t NBYTES = MACHINE == 2 ? 4 : 8;
  const std::int64_t IMAX = std::max<std::int64_t>(LEN - 8 * MACHINE, 0);
  if (IMAX > static_cast<std::int64_t>(IBUF.size()) - 8) {
    // The label calls for more data words than the buffer holds: nothing is written, so the file
    // never ends in a pair whose data record is cut short.
    PRTLAB(IBUF);
    XIT("RECPUT", -2);
  }
  const std::span<std::int64_t> data = IBUF.subspan(8, static_cast<std::size_t>(IMAX));
  const bool text = IBUF[0] == LABL || IBUF[0] == CHAR;
  const bool is_spec = IBUF[0] == SPEC;
  const bool little = LENDIAN();
  if (little) {
    detail::fix_data_words(data, text, is_spec, NPACK);
    REVERSE(IBUF[0], NBYTES);
    REVERSE(IBUF[2], NBYTES);
  }
  bool OK = false;
  if (MACHINE == 1) {
    WRTBUF(NF, IBUF, 8, OK);  // one host word per label word: the label record is IBUF(1 ... 8)
  } else {
    std::array<std::int64_t, 16> JBUF{};
    for (std::int64_t I = 1; I <= 8; ++I) {
      JBUF[MACHINE * (I - 1)] = 0;
      JBUF[MACHINE * I - 1] = JBLANK;
      JBUF[JBUFPT[MACHINE == 2][I - 1] - 1] = IBUF[I - 1];
    }
    WRTBUF(NF, JBUF, 8 * MACHINE, OK);
  }
  if (little) {
    REVERSE(IBUF[0], NBYTES);
    REVERSE(IBUF[2], NBYTES);
  }
  if (!OK) XIT("RECPUT", -1);
  WRTBUF(NF, data, IMAX, OK);
  if (little) detail::fix_data_words(data, text, is_spec, NPACK);
  if (!OK) XIT("RECPUT", -2);
}

}  // namespace fld
