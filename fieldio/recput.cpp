#include <algorithm>

#include "fieldio/fieldio.h"
#include "fieldio/words.h"
#include "runtime/runtime.h"

namespace fld {

void RECPUT(std::int64_t NF, std::span<std::int64_t> IBUF) {
  Fault fault;
  if (detail::put_pair(units(), static_cast<int>(NF), IBUF, fault) == Io::ok) return;
  if (fault.kind == FaultKind::too_large) PRTLAB(IBUF);
  // What failed and where, on standard error before the run ends.
  if (fault.kind == FaultKind::write) units().tell_fault(static_cast<int>(NF));
  XIT("RECPUT", fault.data ? -2 : -1);
}

Io detail::put_pair(Units& u, int unit, std::span<std::int64_t> IBUF, Fault& fault) {
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  const std::int64_t IMAX = std::max<std::int64_t>(LEN - 8, 0);
  // The label calls for more data words than the buffer holds: nothing is written, so the file
  // never ends in a pair whose data record is cut short.
  if (IMAX > static_cast<std::int64_t>(IBUF.size()) - 8) {
    fault = u.fault_here(unit, FaultKind::too_large, "the packed record does not fit its buffer");
    fault.data = true;
    return Io::error;
  }
  const std::span<std::int64_t> data = IBUF.subspan(8, static_cast<std::size_t>(IMAX));
  const bool text = holds_text(IBUF[0]);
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
    fault = u.fault();
    return Io::error;
  }
  const bool written = u.write_words(unit, data) == Io::ok;
  if (little && text) fix_words(data);
  if (written) return Io::ok;
  fault = u.fault();
  fault.data = true;
  return Io::error;
}

}  // namespace fld
