#include <algorithm>
#include <cstring>

#include "fieldio/fieldio.h"
#include "packing/packing.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

bool IPKGT4 = false;  // the density-above-4 warning has been printed this run
bool IPK3WR = false;  // the density-3 advisory has been printed this run

}  // namespace

void RECPK2(std::span<std::int64_t> IBUF, std::int64_t MAXPK, double* LCM) {
  std::int64_t& word8 = IBUF[7];
  if (word8 > 4 || word8 < -4) {
    word8 = word8 > 0 ? 4 : -4;
    if (!IPKGT4) {
      IPKGT4 = true;
      units().write(6, Fmt()
                           .slash()
                           .lit("0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON "
                                "ALL WRITTEN RECORDS.")
                           .slash());
    }
  } else if ((word8 == 3 || word8 == -3) && !IPK3WR) {
    IPK3WR = true;
    units().write(6, Fmt()
                         .slash()
                         .lit("0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND "
                              "THE USE OF A")
                         .slash()
                         .x(21)
                         .lit("PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME")
                         .slash()
                         .x(21)
                         .lit("DATA STORAGE SPACE).")
                         .slash());
  }
  if (!detail::RECPK2(IBUF, MAXPK, LCM)) {
    PRTLAB(IBUF);
    XIT("RECPK2", -2);
  }
}

bool detail::RECPK2(std::span<std::int64_t> IBUF, std::int64_t MAXPK, double* LCM) {
  const std::int64_t CHAR = NC4TO8("CHAR");
  const std::int64_t SPEC = NC4TO8("SPEC");
  std::int64_t& word8 = IBUF[7];
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  const bool text = holds_text(IBUF[0]);
  if (IBUF[0] == CHAR && NPACK >= 2) {
    // Text is never quantized: a "CHAR" record asked for at a higher density is written at
    // density 1, so its label describes the record that holds its text.
    word8 = 1;
    LBLCHK(LEN, NWDS, NPACK, IBUF);
  }
  if (LEN - 8 > MAXPK) return false;
  std::int64_t* const data = IBUF.data() + 8;
  if (NPACK == 0 || (NPACK == 1 && text)) {
    if (NWDS > 0) std::memcpy(data, LCM, static_cast<std::size_t>(NWDS) * 8);
    return true;
  }
  if (NPACK == 1) {
    IEEEPK(NWDS, LCM, data);
    return true;
  }
  word8 = NPACK;  // the written density is never negative
  const std::int64_t NBITS = 64 / NPACK;
  const bool is_spec = IBUF[0] == SPEC;
  // A "SPEC" record keeps its first value exactly, in a range word before the payload.
  double* const X = is_spec ? LCM + 1 : LCM;
  const std::int64_t count = std::max<std::int64_t>(is_spec ? NWDS - 1 : NWDS, 0);
  double XMIN = 0.0, XMAX = 0.0;
  PAKFLD(X, reinterpret_cast<std::int64_t*>(X), data + (is_spec ? 3 : 2), count, NBITS, XMIN, XMAX,
         1);
  ENCODR2(data, XMIN);
  ENCODR2(data + 1, XMAX);
  if (is_spec) ENCODR2(data + 2, LCM[0]);
  return true;
}

}  // namespace fld
