/*
 * Saves the label, packs and writes the pair from the caller's own buffer, then restores the
 * label.
 */
#include <array>
#include <cstdint>
#include <span>

#include "fieldio/fieldio.h"
#include "sets/sets.h"

namespace fld {
namespace {

// One copy serves all calls, so two must not run at once.
std::array<std::int64_t, 8> JBUF;  // the caller's label words

}  // namespace

void PUTFLD2(std::int64_t NF, double* G, std::span<std::int64_t> IBUF, std::int64_t MAXPK) {
  for (std::size_t K = 0; K < 8; ++K) JBUF[K] = IBUF[K];
  RECPK2(IBUF, MAXPK, G);
  RECPUT(NF, IBUF);
  // Words past the eighth stay as packing and writing left them.
  for (std::size_t K = 0; K < 8; ++K) IBUF[K] = JBUF[K];
}

}  // namespace fld
