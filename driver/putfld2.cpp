/*
 * Sets the first eight words of IBUF aside, lets RECPK2 and RECPUT work on the buffer, then puts
 * those words back, so the caller's label comes through unchanged.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "driver/driver.h"
#include "fieldio/fieldio.h"

namespace fld {
namespace {

std::array<std::int64_t, 8> JBUF;  // the caller's label words

}  // namespace

void PUTFLD2(std::int64_t NF, double* G, std::span<std::int64_t> IBUF, std::int64_t MAXPK) {
  std::copy_n(IBUF.begin(), 8, JBUF.begin());
  RECPK2(IBUF, MAXPK, G);
  RECPUT(NF, IBUF);
  std::copy(JBUF.begin(), JBUF.end(), IBUF.begin());
}

}  // namespace fld
