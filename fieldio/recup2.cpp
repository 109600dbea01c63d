#include <algorithm>
#include <cstring>

#include "fieldio/fieldio.h"
#include "packing/packing.h"
#include "runtime/runtime.h"

namespace fld {

void RECUP2(double* LCM, std::span<std::int64_t> IBUF) {
  detail::Sizes sizes;
  LBLCHK(sizes.LEN, sizes.NWDS, sizes.NPACK, IBUF);
  detail::RECUP2(LCM, IBUF, sizes);
}

void detail::RECUP2(double* LCM, std::span<std::int64_t> IBUF, const Sizes& sizes) {
  const std::int64_t NWDS = sizes.NWDS, NPACK = sizes.NPACK;
  const bool text = holds_text(IBUF[0]);
  std::int64_t* const data = IBUF.data() + 8;
  if (NPACK == 0 || (NPACK == 1 && text)) {
    if (NWDS > 0) std::memcpy(LCM, data, static_cast<std::size_t>(NWDS) * 8);
    return;
  }
  if (NPACK == 1) {
    IEEEUP(NWDS, LCM, data);
    return;
  }
  // A packed record of no values has nothing to unpack: its range words (and a SPEC record's
  // first value) need not even be there, and unpacking would compute with whatever IBUF held.
  if (NWDS <= 0) return;
  RECUP2(LCM, IBUF, reinterpret_cast<const char*>(data), sizes);
}

void detail::RECUP2(double* LCM, std::span<std::int64_t> IBUF, const char* payload,
                    const Sizes& sizes) {
  const std::int64_t SPEC = NC4TO8("SPEC");
  const std::int64_t FOUR = NC4TO8("FOUR");
  const std::int64_t NWDS = sizes.NWDS, NPACK = sizes.NPACK;
  std::int64_t* const data = IBUF.data() + 8;
  double XMIN = 0.0, XMAX = 0.0;
  DECODR2(data, XMIN);
  DECODR2(data + 1, XMAX);
  const bool is_spec = IBUF[0] == SPEC;
  if (is_spec) {
    // Decoded from a copy: a unit's buffer is only read. IBUF's own word is mended as DECODR2
    // mends it.
    std::int64_t first = 0;
    std::memcpy(&first, payload + 16, 8);
    DECODR2(&first, LCM[0]);
    if (payload == reinterpret_cast<const char*>(data)) data[2] = first;
  }
  double* const X = is_spec ? LCM + 1 : LCM;
  const std::int64_t count = std::max<std::int64_t>(is_spec ? NWDS - 1 : NWDS, 0);
  detail::unpack_bytes(X, payload + (is_spec ? 24 : 16), count, 64 / NPACK, XMIN, XMAX);

  if (is_spec) {
    // The first M coefficients are real: clear their imaginary parts (never past the field).
    const std::int64_t word7 = IBUF[6];
    const std::int64_t M = word7 <= 99999 ? word7 / 1000 : word7 / 10000;
    const std::int64_t LM2 = std::min(2 * M, NWDS);
    for (std::int64_t I = 2; I <= LM2; I += 2) LCM[I - 1] = 0.0;
  } else if (IBUF[0] == FOUR && IBUF[4] >= 1) {
    // The first coefficient of every row is real.
    for (std::int64_t k = 0; k < IBUF[5]; ++k) LCM[1 + k * 2 * IBUF[4]] = 0.0;
  }
}

}  // namespace fld
