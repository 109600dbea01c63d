#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "fieldio/fieldio.h"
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

// The slot of G that the pair RECGET reads next takes when it is a level of the set, so that
// its values go there straight (a quantized record unpacked from the unit's buffer), not through
// IBUF: the first level's slot while no set has begun, then that of level NLEV + 1 for a pair
// that continues the set with as many values as its first.
// A level that does not fit G or LEV, or a pair that does not join the set, goes through IBUF.
class Slot final : public detail::ValuesTo {
 public:
  Slot(std::span<double> G, std::size_t levels) : G_(G), levels_(levels) {}

  // The pair read next would be level NLEV + 1 of the set of INITN and INITL, NWDS values each.
  void next(std::int64_t NLEV, std::int64_t INITN, std::int64_t INITL, std::int64_t NWDS,
            bool FITS) {
    first_ = false;
    nlev_ = NLEV;
    initn_ = INITN;
    initl_ = INITL;
    nwds_ = NWDS;
    fits_ = FITS;
    placed_ = false;
  }
  // Whether the values of the pair just read are in G already.
  bool placed() const { return placed_; }
  void clear() { placed_ = false; }

  double* at(std::span<const std::int64_t> IBUF, const detail::Sizes& sizes) override {
    const std::int64_t NWDS = sizes.NWDS;
    if (!first_ && (!fits_ || NWDS != nwds_ || !detail::continues_set(IBUF, initn_, initl_)))
      return nullptr;
    const std::int64_t k = first_ ? 0 : nlev_;
    if (k >= static_cast<std::int64_t>(levels_)) return nullptr;
    double* const to = level_in(G_, k, NWDS);
    placed_ = to != nullptr;
    return to;
  }

 private:
  std::span<double> G_;
  std::size_t levels_;
  bool first_ = true;
  std::int64_t nlev_ = 0, initn_ = 0, initl_ = 0, nwds_ = 0;
  bool fits_ = true;
  bool placed_ = false;
};

}  // namespace

void GETSET2(std::int64_t NF, std::span<double> G, std::span<std::int64_t> LEV, std::int64_t& NLEV,
             std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK, bool& FITS) {
  NLEV = 0;
  FITS = true;

  detail::Sizes sizes;
  Slot slot(G, LEV.size());
  do {
    slot.clear();
    detail::RECGET(NF, -1, 0, 0, 0, IBUF, MAXPK, OK, sizes, &slot);
    if (!OK) return;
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
    if (!slot.placed()) {
      double* const to = FITS ? level_in(G, NLEV - 1, NWDS) : nullptr;
      if (to != nullptr)
        detail::RECUP2(to, IBUF, sizes);
      else
        FITS = false;
    }
    std::copy_n(IBUF.begin(), 8, IB.begin());

    bool REC = false;
    slot.next(NLEV, INITN, INITL, NWDS, FITS);
    detail::RECGET(NF, -1, 0, 0, 0, IBUF, MAXPK, REC, sizes, &slot);
    if (!REC) return;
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
