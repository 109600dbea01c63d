#include <cstdint>
#include <limits>
#include <span>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

// Arithmetic on label words, which can hold anything: each step is checked, and one that leaves
// the 64-bit range marks the whole size as too large to represent.
struct Checked {
  bool over = false;
  std::int64_t mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    over |= __builtin_mul_overflow(a, b, &r);
    return r;
  }
  std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    over |= __builtin_add_overflow(a, b, &r);
    return r;
  }
  std::int64_t sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    over |= __builtin_sub_overflow(a, b, &r);
    return r;
  }
};

// The label in 51 columns: kind, step, name, then words 4 ... 8 in 6 columns each.
[[noreturn]] void density_error(std::span<const std::int64_t> IBUF) {
  Fmt f;
  f.x(1).a_word(IBUF[0], 4).i(IBUF[1], 10).x(2).a_word(IBUF[2], 4);
  for (std::size_t K = 3; K < 8; ++K) f.i(IBUF[K], 6);
  units().write(6, f);
  XIT("LBLCHK", -1);
}

// The sizes of any label whose density is in range.
void sizes(std::int64_t& LEN, std::int64_t& NWDS, std::int64_t NPACK,
           std::span<const std::int64_t> IBUF) {
  const std::int64_t KIND = IBUF[0];
  const bool SPEC = KIND == NC4TO8("SPEC");
  Checked c;
  if (KIND == NC4TO8("LABL")) {
    NWDS = 10;
  } else {
    NWDS = c.mul(IBUF[4], IBUF[5]);
    if (SPEC || KIND == NC4TO8("FOUR")) NWDS = c.mul(NWDS, 2);
  }

  if (NPACK <= 1) {
    LEN = c.add(NWDS, 8);  // one word per value, or per 8 characters of text
  } else {
    // Fields never straddle a 32-bit group, so a word holds twice what a group holds.
    const std::int64_t NBITS = 64 / NPACK;
    const std::int64_t NPACK32 = 32 / NBITS;
    const std::int64_t NPACK64 = 2 * NPACK32;
    // SPEC keeps its first value apart, in a word of its own after the two range words.
    const std::int64_t VALUES = SPEC ? c.sub(NWDS, 1) : NWDS;
    const std::int64_t HEAD = SPEC ? 11 : 10;
    const std::int64_t WORDS = VALUES / NPACK64 + (VALUES % NPACK64 + NPACK64 - 1) / NPACK64;
    LEN = c.add(HEAD, WORDS);
  }

  if (c.over) NWDS = LEN = std::numeric_limits<std::int64_t>::max();
}

}  // namespace

namespace detail {

void label_sizes(std::int64_t& LEN, std::int64_t& NWDS, std::int64_t& NPACK,
                 std::span<const std::int64_t> IBUF) {
  if (!density_word(IBUF[7])) density_error(IBUF);
  NPACK = IBUF[7] < 0 ? -IBUF[7] : IBUF[7];
  sizes(LEN, NWDS, NPACK, IBUF);
}

}  // namespace detail
}  // namespace fld
