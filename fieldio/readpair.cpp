#include <algorithm>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld::detail {
namespace {

// Host word of the label record that holds label word I: with 32-bit host words each 64-bit file
// word is two host words, a character word in the first half and a number in the second.
constexpr std::int64_t IBUFPT[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 4, 5, 8, 10, 12, 14, 16}};

}  // namespace

Io read_label(std::int64_t NF, std::span<std::int64_t> IBUF) {
  NC4TO8("    ");  // its first call sets MACHTYP
  const std::int64_t MACHINE = MACHTYP.MACHINE;
  std::int64_t LENGTH = 8 * MACHINE;
  bool OK = false;
  RDBUF(NF, IBUF, LENGTH, OK);
  if (!OK) return LENGTH == 0 ? Io::end : Io::error;
  for (int I = 0; I < 8; ++I) IBUF[I] = IBUF[IBUFPT[MACHINE == 2][I] - 1];
  if (LENDIAN()) {
    const std::int64_t NBYTES = MACHINE == 2 ? 4 : 8;
    REVERSE(IBUF[0], NBYTES);
    REVERSE(IBUF[2], NBYTES);
  }
  // A 32-bit-word host writes a negative level n as 2^32 + n.
  if (IBUF[3] > 2147483647) IBUF[3] -= 4294967296;
  return Io::ok;
}

Io read_data(std::int64_t NF, std::span<std::int64_t> IBUF, std::int64_t LEN, std::int64_t NPACK) {
  const std::span<std::int64_t> data = IBUF.subspan(8);
  bool OK = false;
  RDBUF(NF, data, LEN, OK);
  if (!OK) return units().last() == Io::end ? Io::end : Io::error;
  if (LENDIAN()) {
    const bool text = IBUF[0] == NC4TO8("LABL") || IBUF[0] == NC4TO8("CHAR");
    fix_data_words(data.first(static_cast<std::size_t>(std::max<std::int64_t>(LEN, 0))), text,
                   IBUF[0] == NC4TO8("SPEC"), NPACK);
  }
  return Io::ok;
}

}  // namespace fld::detail
