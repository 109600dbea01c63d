#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "driver/driver.h"
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

std::array<std::int64_t, 8> IB;  // the label of the last pair added to the set

// Reals that RECUP2 stores for the record in IBUF: one per value, two per value where a real
// takes two host words.
std::int64_t stored_reals(std::span<std::int64_t> IBUF) {
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  const std::int64_t width = std::max(MACHTYP.MACHINE, MACHTYP.INTSIZE);
  std::int64_t n = 0;
  if (__builtin_mul_overflow(std::max<std::int64_t>(NWDS, 0), width, &n)) return -1;
  return n;
}

}  // namespace

void GETSET2(std::int64_t NF, std::span<double> G, std::span<std::int64_t> LEV, std::int64_t& NLEV,
             std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK, bool& FITS) {
  const std::int64_t SPEC = NC4TO8("SPEC");
  const std::int64_t FOUR = NC4TO8("FOUR");
  NLEV = 0;
  FITS = true;

  do {
    RECGET(NF, -1, 0, 0, 0, IBUF, MAXPK, OK);
    if (!OK) return;
  } while (!detail::holds_field(IBUF[0]));

  OK = true;
  const std::int64_t INITN = IBUF[2];
  const std::int64_t INITL = IBUF[3];
  const bool IS_SPEC = IBUF[0] == SPEC || IBUF[0] == FOUR;
  // The label passed RECGET, so this product fits; doubling it may not, and then no level fits.
  std::int64_t NWDS = IBUF[4] * IBUF[5];
  bool slots_fit = !(IS_SPEC && __builtin_mul_overflow(NWDS, 2, &NWDS));
  NWDS = std::max<std::int64_t>(NWDS, 0);

  for (;;) {
    ++NLEV;
    if (NLEV <= static_cast<std::int64_t>(LEV.size()))
      LEV[static_cast<std::size_t>(NLEV - 1)] = IBUF[3];
    else
      FITS = false;

    // The level goes to its slot only when all of it fits in G.
    std::int64_t at = 0, end = 0;
    const std::int64_t n = stored_reals(IBUF);
    if (FITS && slots_fit && n >= 0 && !__builtin_mul_overflow(NLEV - 1, NWDS, &at) &&
        !__builtin_add_overflow(at, n, &end) && end <= static_cast<std::int64_t>(G.size()))
      RECUP2(G.data() + at, IBUF);
    else
      FITS = false;
    std::copy_n(IBUF.begin(), 8, IB.begin());

    bool REC = false;
    RECGET(NF, -1, 0, 0, 0, IBUF, MAXPK, REC);
    if (!REC) return;
    if (detail::continues_set(IBUF, INITN, INITL)) continue;

    // The pair begins whatever follows the set: step back over its two records.
    units().backspace(static_cast<int>(NF));
    units().backspace(static_cast<int>(NF));
    std::copy(IB.begin(), IB.end(), IBUF.begin());
    return;
  }
}

}  // namespace fld
