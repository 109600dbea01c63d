#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"
#include "runtime/runtime.h"
#include "sets/sets.h"

namespace fld {
namespace {

std::array<std::int64_t, 8> IB;  // the label of the last pair added to the set

// "4 x 2", or "2 x 4 x 2" for the complex values of "SPEC" and "FOUR".
void put_size(Fmt& f, std::span<const std::int64_t> label, std::int64_t SPEC, std::int64_t FOUR) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%" PRId64 " x %" PRId64,
                label[0] == SPEC || label[0] == FOUR ? "2 x " : "", label[4], label[5]);
  f.lit(text);
}

// A level whose size is not the first level's would not lie at its own slot of G: the columns
// would mix the values of different levels. No writer makes such a set.
[[noreturn]] void other_size(std::int64_t NF, std::span<const std::int64_t> IBUF,
                             std::span<const std::int64_t> FIRST) {
  const std::int64_t SPEC = NC4TO8("SPEC");
  const std::int64_t FOUR = NC4TO8("FOUR");
  Fmt what;
  what.lit("the level holds ");
  put_size(what, IBUF, SPEC, FOUR);
  what.lit(" values; the set's first level holds ");
  put_size(what, FIRST, SPEC, FOUR);
  // Named at its label record, which the run never reads again.
  units().backspace(static_cast<int>(NF));
  units().backspace(static_cast<int>(NF));
  units().write(6, Fmt()
                       .lit("0 GETSET2 - A LEVEL OF ANOTHER SIZE: ")
                       .lit(units()
                                .fault_here(static_cast<int>(NF), FaultKind::framing,
                                            std::string(what.text()))
                                .line()));
  XIT("GETSET2", -1);
}

// The place of level k (from 0) of a set of NWDS values a level in G, or nullptr when the level
// does not fit there whole.
double* level_in(std::span<double> G, std::int64_t k, std::int64_t NWDS) {
  std::int64_t from = 0, end = 0;
  if (__builtin_mul_overflow(k, NWDS, &from) || __builtin_add_overflow(from, NWDS, &end) ||
      end > static_cast<std::int64_t>(G.size()))
    return nullptr;
  return G.data() + from;
}

// Reads the very next pair of unit NF, as RECGET(NF, -1, 0, 0, 0, ...) reads it, its label into
// IBUF. Once the label is read and sized, `where` names the slot of G its values take, or
// nullptr: they then go to IBUF(9 ...) and `placed` is false. False at the end of the input.
template <class Where>
bool read_pair(std::int64_t NF, std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool MEND,
               detail::Sizes& sizes, bool& placed, const Where& where) {
  detail::PairReader reader(units(), NF);
  // A set of negative dimensions would be read as levels of no values: refused at its label.
  const detail::ReadOptions options{.capacity = MAXPK, .refuse_negative = true, .mend = MEND};
  placed = false;
  const Io label = reader.label(IBUF, options);
  if (label == Io::end) return false;
  if (label == Io::error)
    detail::read_failed(NF, reader, IBUF, MAXPK, "CANNOT READ A LABEL RECORD");
  detail::Pair pair;
  double* to = nullptr;
  if (reader.measure(IBUF, pair, options) == Io::ok && pair.sizes.NWDS > 0 &&
      detail::holds_field(IBUF[0]))
    to = where(IBUF, pair.sizes.NWDS);
  if (reader.values(IBUF, pair, to, options) != Io::ok)
    detail::read_failed(NF, reader, IBUF, MAXPK, "CANNOT READ THE DATA RECORD");
  sizes = pair.sizes;
  placed = to != nullptr;
  return true;
}

}  // namespace

void GETSET2(std::int64_t NF, std::span<double> G, std::span<std::int64_t> LEV, std::int64_t& NLEV,
             std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK, bool& FITS, bool MEND) {
  NLEV = 0;
  FITS = true;

  detail::Sizes sizes;
  bool placed = false;
  // Until a set begins, the first pair of values that fits G goes to level 0's slot.
  const auto first_slot = [&](std::span<const std::int64_t>, std::int64_t NWDS) {
    return LEV.empty() ? nullptr : level_in(G, 0, NWDS);
  };
  do {
    if (!read_pair(NF, IBUF, MAXPK, MEND, sizes, placed, first_slot)) {
      OK = false;
      return;
    }
  } while (!detail::holds_field(IBUF[0]));

  OK = true;
  const std::int64_t INITN = IBUF[2];
  const std::int64_t INITL = IBUF[3];
  // Values of each level as RECUP2 unpacks them, none for a label of no points.
  const std::int64_t NWDS = std::max<std::int64_t>(sizes.NWDS, 0);
  std::array<std::int64_t, 8> FIRST;
  std::copy_n(IBUF.begin(), 8, FIRST.begin());

  for (;;) {
    ++NLEV;
    if (NLEV <= static_cast<std::int64_t>(LEV.size()))
      LEV[static_cast<std::size_t>(NLEV - 1)] = IBUF[3];
    else
      FITS = false;

    // The level goes to its slot only when all of it fits in G; read straight there, it is there.
    if (!placed) {
      double* const to = FITS ? level_in(G, NLEV - 1, NWDS) : nullptr;
      if (to != nullptr)
        detail::RECUP2(to, IBUF, sizes);
      else
        FITS = false;
    }
    std::copy_n(IBUF.begin(), 8, IB.begin());

    // The pair read next goes to the slot of level NLEV + 1 when it continues the set with as many
    // values as its first, and that level fits G and LEV; any other pair goes through IBUF.
    const auto next_slot = [&](std::span<const std::int64_t> label,
                               std::int64_t values) -> double* {
      if (!FITS || values != NWDS || !detail::continues_set(label, INITN, INITL) ||
          NLEV >= static_cast<std::int64_t>(LEV.size()))
        return nullptr;
      return level_in(G, NLEV, values);
    };
    if (!read_pair(NF, IBUF, MAXPK, MEND, sizes, placed, next_slot)) return;
    if (detail::continues_set(IBUF, INITN, INITL)) {
      if (std::max<std::int64_t>(sizes.NWDS, 0) != NWDS) other_size(NF, IBUF, FIRST);
      continue;
    }

    // The pair begins whatever follows the set: step back over its two records.
    units().backspace(static_cast<int>(NF));
    units().backspace(static_cast<int>(NF));
    std::copy(IB.begin(), IB.end(), IBUF.begin());
    return;
  }
}

}  // namespace fld
