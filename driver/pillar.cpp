#include <algorithm>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binding/binding.h"
#include "driver/driver.h"
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

constexpr std::int64_t NFIL = 3;
constexpr std::int64_t NPACK = 1;

// The set's values, level after level.
double G[MAXDAT];

// Columns are gathered a block of neighbouring points at a time: on each level the block's
// values lie side by side in G, so G is read a cache line at a time instead of one value per
// line. The records written, and their order, are those of one column at a time.
constexpr std::int64_t KBLOCK = 8;

// The levels of the set and the values of the columns share their storage: the levels are never
// read, and the first block gathered overwrites them.
union LevelsOrColumns {
  std::int64_t LEV[MAXLEV];
  double COLUMN[KBLOCK][MAXLEV];
} LC;

// COLUMN(b) = the values of point FIRST + b on levels 1 ... NLEV, for b < n (at most KBLOCK).
void gather(std::int64_t FIRST, std::int64_t NWDS, std::int64_t NLEV, std::int64_t n) {
  const double* level = G + (FIRST - 1);
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, level += NWDS)
    for (std::int64_t b = 0; b < n; ++b) LC.COLUMN[b][IPCOL] = level[b];
}

// The same for a whole block, two neighbouring points a load. Values are moved, never computed.
void gather_block(std::int64_t FIRST, std::int64_t NWDS, std::int64_t NLEV) {
#if defined(__SSE2__)
  const double* level = G + (FIRST - 1);
  for (std::int64_t IPCOL = 0; IPCOL < NLEV; ++IPCOL, level += NWDS) {
    for (std::int64_t b = 0; b < KBLOCK; b += 2) {
      const __m128d pair = _mm_loadu_pd(level + b);
      _mm_storel_pd(&LC.COLUMN[b][IPCOL], pair);
      _mm_storeh_pd(&LC.COLUMN[b + 1][IPCOL], pair);
    }
  }
#else
  gather(FIRST, NWDS, NLEV, KBLOCK);
#endif
}

void progress_lines(std::int64_t ILG, std::int64_t JLAT, std::int64_t NLEV, std::int64_t NWDS) {
  units().write(6, Fmt().x(1).i(ILG, 5).lit(" BY ").i(JLAT, 5).lit(" BY ").i(NLEV, 5).lit(
                           " LEVELS CONVERTED").slash());
  units().write(6, Fmt().x(1).lit("TO ").i(NWDS, 5).lit(" COLUMNS OF ").i(NLEV, 5).lit(
                           " LEVELS EACH").slash());
}

[[noreturn]] void too_large(std::int64_t ILG, std::int64_t JLAT, std::int64_t NLEV) {
  units().write(6, Fmt().slash().slash().i(ILG, 5).lit(" BY ").i(JLAT, 5).lit(" BY ").i(NLEV, 5).lit(
                           " ARRAY TOO LARGE").slash().slash());
  XIT("PILLAR", -4);
}

// Label words can hold anything; word 7 of a set without points is never written, so a
// product that leaves the 64-bit range only has to be harmless.
std::int64_t wrapping(std::uint64_t v) { return static_cast<std::int64_t>(v); }

}  // namespace

void PILLAR() {
  set_fp_traps();
  std::int64_t NF = NFIL;
  JCLPNT(NF, 1, 2, 6);
  units().rewind(1);
  units().rewind(2);
  // The output holds what this run writes and nothing else, even when it writes nothing.
  units().end_file(2);

  const std::int64_t GRID = NC4TO8("GRID");
  const std::int64_t ZONL = NC4TO8("ZONL");
  std::span<std::int64_t> IBUF(ICOM.IBUF);
  std::int64_t NSET = 0;
  for (;;) {
    std::int64_t NLEV = 0;
    bool OK = false, FITS = false;
    GETSET2(1, G, LC.LEV, NLEV, IBUF, MAXPK, OK, FITS);
    if (!OK) {
      // Every column is handed to the system before the run claims success: a write that fails
      // only now (a full disk, a device that takes nothing) is a data record that was not
      // written.
      if (units().flush(2) != Io::ok) {
        units().write(6, Fmt().lit("0 RECPUT - CANNOT WRITE THE COLUMNS: ").lit(units().fault()));
        XIT("RECPUT", -2);
      }
      XIT("PILLAR", NSET > 0 ? 0 : -1);
    }
    if (NLEV > MAXLEV) XIT("PILLAR", -2);
    if (IBUF[0] != GRID && IBUF[0] != ZONL) XIT("PILLAR", -3);
    ++NSET;

    const std::int64_t ILG = IBUF[4];
    const std::int64_t JLAT = IBUF[5];
    IBUF[6] = wrapping(static_cast<std::uint64_t>(ILG) * 1000u + static_cast<std::uint64_t>(JLAT));
    // The label passed the record reader, so ILG x JLAT fits; NLEV is at most MAXLEV here. A set
    // of no points (or fewer than none) holds no value, however many levels it has; of more than
    // MAXDAT points it is too large before its levels are counted.
    const std::int64_t NWDS = ILG * JLAT;
    const bool too_many = NWDS > 0 && (NWDS > MAXDAT || NWDS * NLEV > MAXDAT);
    // A set whose levels differ in size may not fit G although its first level's size does.
    if (too_many || !FITS) too_large(ILG, JLAT, NLEV);

    SETLAB(IBUF, ZONL, -1, -1, -1, NLEV, 1, -1, NPACK);
    for (std::int64_t FIRST = 1; FIRST <= NWDS; FIRST += KBLOCK) {
      const std::int64_t n = std::min(KBLOCK, NWDS - FIRST + 1);
      if (n == KBLOCK)
        gather_block(FIRST, NWDS, NLEV);
      else
        gather(FIRST, NWDS, NLEV, n);
      for (std::int64_t b = 0; b < n; ++b) {
        IBUF[3] = FIRST + b;
        PUTFLD2(2, LC.COLUMN[b], IBUF, MAXPK);
      }
    }

    if (NSET == 1) progress_lines(ILG, JLAT, NLEV, NWDS);
  }
}

}  // namespace fld
