#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/runtime.h"

namespace fld {
namespace {

// Set-up made by the first call: the order of the four bytes within a half (IORDR), the halves
// taken first to last (KSTRT, KFNSH, KINCR) and their number (KUPPR), two on a host whose
// integer word holds all 8 bytes.
bool set_up = false;
std::array<std::int64_t, 4> IORDR{};
std::int64_t KSTRT = 0;
std::int64_t KFNSH = 0;
std::int64_t KINCR = 0;
std::int64_t KUPPR = 0;
// The code, then four blanks.
std::array<std::array<char, 4>, 2> C4{};

void make_set_up() {
  MACHTYP.MACHINE = ME32O64(0);
  MACHTYP.INTSIZE = INTEFLT(0);
  KUPPR = (MACHTYP.MACHINE == 1 && MACHTYP.INTSIZE == 1) ? 2 : 1;
  if (LENDIAN()) {
    IORDR = {4, 3, 2, 1};
    KSTRT = KUPPR;
    KFNSH = 1;
    KINCR = -1;
  } else {
    IORDR = {1, 2, 3, 4};
    KSTRT = 1;
    KFNSH = KUPPR;
    KINCR = 1;
  }
  set_up = true;
}

}  // namespace

// The half taken first ends up in the high-order bytes; on a little-endian host that is the
// blank half, and each half is taken last character first, so memory reads code then blanks.
std::int64_t NC4TO8(std::string_view CHO4) {
  if (!set_up) make_set_up();
  C4[0].fill(' ');
  for (std::size_t I = 0; I < C4[0].size() && I < CHO4.size(); ++I) C4[0][I] = CHO4[I];
  C4[1].fill(' ');
  std::uint64_t R = 0;
  for (std::int64_t K = KSTRT; K != KFNSH + KINCR; K += KINCR) {
    for (const std::int64_t I : IORDR) {
      R = (R << 8) | static_cast<unsigned char>(C4[K - 1][I - 1]);
    }
  }
  return static_cast<std::int64_t>(R);
}

namespace detail {

void nc4to8_reset() {
  set_up = false;
  IORDR = {};
  KSTRT = KFNSH = KINCR = KUPPR = 0;
  C4 = {};
}

}  // namespace detail
}  // namespace fld
