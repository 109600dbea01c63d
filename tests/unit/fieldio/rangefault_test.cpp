// Range words of quantized records: those that unpacking cannot rebuild from without a
// floating-point trap are found before it, and every range a writer packs is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "fieldio/rangefault.h"
#include "packing/packing.h"
#include "runtime/runtime.h"

namespace {

// The fault for a record of the density with range words XMIN and XMAX.
std::string fault_of(double xmin, double xmax, std::int64_t density) {
  std::array<std::int64_t, 16> ibuf{};
  ibuf[7] = density;
  ibuf[8] = std::bit_cast<std::int64_t>(xmin);
  ibuf[9] = std::bit_cast<std::int64_t>(xmax);
  char out[160];
  return std::string(fld::detail::range_fault(ibuf, density, out));
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(RangeFault, NamesRangeWordsThatUnpackingWouldTrapOn) {
  const double inf = INFINITY;
  static const struct {
    double xmin, xmax;
    const char* want;
  } cases[] = {
      {-40.0, 310.5, ""},
      {310.5, -40.0, ""},  // a downward range rebuilds downward
      {1e38, -1e38, ""},   // what packing no value leaves
      {5.0, 5.0, ""},
      {-DBL_MAX, -DBL_MAX, ""},
      {-DBL_MAX / 4, DBL_MAX / 4, ""},
      {-inf, 1.0, "the range words hold -inf and 1; a quantized record's range is finite"},
      {0.0, inf, "the range words hold 0 and inf; a quantized record's range is finite"},
      {from_bits(0x7FF8000000000000), 1.0,
       "the range words hold nan and 1; a quantized record's range is finite"},
      {1.0, from_bits(0x7FF0000000000123),  // signalling: never compared as a real
       "the range words hold 1 and nan; a quantized record's range is finite"},
      {-1e308, 1e308, "the range words hold -1e+308 and 1e+308, a range too wide to unpack"},
      {DBL_MAX, -DBL_MAX,
       "the range words hold 1.7976931348623157e+308 and -1.7976931348623157e+308, a range too "
       "wide to unpack"},
      // XMAX - XMIN is DBL_MAX, but rebuilding the largest integer passes it.
      {-DBL_MAX / 2, DBL_MAX / 2,
       "the range words hold -8.988465674311579e+307 and 8.988465674311579e+307, a range too "
       "wide to unpack"},
  };
  for (const auto& c : cases) {
    for (const std::int64_t density : {2, 3, 4, 32}) {
      SCOPED_TRACE(std::to_string(c.xmin) + " " + std::to_string(c.xmax) + " density " +
                   std::to_string(density));
      // The check itself raises nothing a trap would stop the run for, however wide the range.
      std::feclearexcept(FE_ALL_EXCEPT);
      const std::string fault = fault_of(c.xmin, c.xmax, density);
      EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO), 0);
      EXPECT_EQ(fault, c.want);
    }
  }
}

// Packs {XMIN, XMAX} at the density with traps off; true when no invalid operation or overflow
// was raised, as a writer's run (traps on) would then go on.
bool packs(double xmin, double xmax, std::int64_t density) {
  std::fenv_t saved;
  std::feholdexcept(&saved);
  std::array<double, 2> x = {xmin, xmax};
  std::array<std::int64_t, 2> payload{};
  double lo = 0.0, hi = 0.0;
  fld::PAKFLD(x.data(), reinterpret_cast<std::int64_t*>(x.data()), payload.data(), 2, 64 / density,
              lo, hi, 1);
  const bool clean = !std::fetestexcept(FE_INVALID | FE_OVERFLOW);
  std::fesetenv(&saved);
  return clean;
}

// Unpacks integers 0 and the largest (the first two values of a word) with traps on; exits 0
// when they come back as exactly XMIN and XMAX.
[[noreturn]] void unpack_ends(double xmin, double xmax, std::int64_t density) {
  fld::set_fp_traps();
  const std::int64_t nbits = 64 / density;
  const std::uint64_t top = (std::uint64_t{1} << std::min<std::int64_t>(nbits, 31)) - 1;
  // One field a group: the second value is the lower group.
  const std::uint64_t word = 32 / nbits == 1 ? top : (top << (32 - 2 * nbits)) << 32;
  std::array<std::int64_t, 1> payload = {static_cast<std::int64_t>(word)};
  std::array<double, 2> x{};
  double lo = xmin, hi = xmax;
  fld::PAKFLD(x.data(), reinterpret_cast<std::int64_t*>(x.data()), payload.data(), 2, nbits, lo, hi,
              -1);
  std::_Exit(x[0] == xmin && x[1] == xmax ? 0 : 1);
}

class WidestRangeDeathTest : public ::testing::TestWithParam<int> {};

// From XMIN = -DBL_MAX / 2 the writer packs a field up to some largest XMAX, found here by
// bisection over the bit patterns: that record is read, and unpacking its smallest and largest
// integer with traps on raises none; one unit in the last place more and the writer itself traps,
// and the reader refuses it.
TEST_P(WidestRangeDeathTest, TheWidestRangeAWriterPacksIsRead) {
  const std::int64_t density = GetParam();
  const double xmin = -DBL_MAX / 2;
  std::uint64_t good = std::bit_cast<std::uint64_t>(DBL_MAX / 4);
  std::uint64_t bad = std::bit_cast<std::uint64_t>(DBL_MAX / 2);
  ASSERT_TRUE(packs(xmin, from_bits(good), density));
  ASSERT_FALSE(packs(xmin, from_bits(bad), density));
  while (bad - good > 1) {
    const std::uint64_t mid = good + (bad - good) / 2;
    (packs(xmin, from_bits(mid), density) ? good : bad) = mid;
  }
  const double xmax = from_bits(good);
  EXPECT_EQ(fault_of(xmin, xmax, density), "");
  EXPECT_NE(fault_of(xmin, from_bits(bad), density), "");

  EXPECT_EXIT(unpack_ends(xmin, xmax, density), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Densities, WidestRangeDeathTest,
                         ::testing::Values(2, 3, 4, 8, 16, 22, 32));

}  // namespace
