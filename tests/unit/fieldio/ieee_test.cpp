// Value and range words: bit copies, with negative zero stored as zero.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cstdint>
#include <limits>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace {

constexpr std::int64_t kNegativeZero = std::numeric_limits<std::int64_t>::min();

// Patterns that floating-point arithmetic would change or trap on: signalling and quiet NaNs
// with payloads, infinities, subnormals; and negative zero, the one pattern that is changed.
constexpr std::array<std::uint64_t, 10> kPatterns = {
    0x3FF8000000000000,  // 1.5
    0x7FF0000000000123,  // signalling NaN with a payload
    0xFFF8DEADBEEF0001,  // negative quiet NaN with a payload
    0x7FF0000000000000,  // +infinity
    0xFFF0000000000000,  // -infinity
    0x0000000000000001,  // smallest subnormal
    0x800FFFFFFFFFFFFF,  // largest negative subnormal
    0x7FEFFFFFFFFFFFFF,  // largest finite
    0x0000000000000000,  // zero
    0x8000000000000000,  // negative zero
};

std::uint64_t stored(std::uint64_t pattern) { return pattern == 0x8000000000000000u ? 0 : pattern; }

TEST(Ieee, WordsAreBitCopiesWithNegativeZeroStoredAsZero) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  fld::set_fp_traps();  // a value touched by arithmetic would end the test
  std::array<double, kPatterns.size()> LCM{};
  for (std::size_t k = 0; k < kPatterns.size(); ++k) LCM[k] = std::bit_cast<double>(kPatterns[k]);
  const auto before = LCM;

  std::array<std::int64_t, kPatterns.size()> IEEEF{};
  fld::IEEEPK(static_cast<std::int64_t>(kPatterns.size()), LCM.data(), IEEEF.data());
  for (std::size_t k = 0; k < kPatterns.size(); ++k) {
    EXPECT_EQ(static_cast<std::uint64_t>(IEEEF[k]), stored(kPatterns[k])) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(LCM[k]), std::bit_cast<std::uint64_t>(before[k])) << k;
  }

  // Reading rewrites negative zeros in the words themselves.
  for (std::size_t k = 0; k < kPatterns.size(); ++k) IEEEF[k] = static_cast<std::int64_t>(kPatterns[k]);
  std::array<double, kPatterns.size()> back{};
  fld::IEEEUP(static_cast<std::int64_t>(kPatterns.size()), back.data(), IEEEF.data());
  for (std::size_t k = 0; k < kPatterns.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back[k]), stored(kPatterns[k])) << k;
    EXPECT_EQ(static_cast<std::uint64_t>(IEEEF[k]), stored(kPatterns[k])) << k;
  }

  for (std::uint64_t p : kPatterns) {
    std::int64_t word = 7;
    fld::ENCODR2(&word, std::bit_cast<double>(p));
    EXPECT_EQ(static_cast<std::uint64_t>(word), stored(p));
    word = static_cast<std::int64_t>(p);
    double x = 0.0;
    fld::DECODR2(&word, x);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(x), stored(p));
    EXPECT_EQ(static_cast<std::uint64_t>(word), stored(p));
  }
  fld::IEEEPK(0, LCM.data(), IEEEF.data());  // no values: nothing converted
  fld::IEEEPK(-3, LCM.data(), IEEEF.data());
  EXPECT_EQ(IEEEF[0], static_cast<std::int64_t>(kPatterns[0]));
  std::fesetenv(&saved);
}

}  // namespace
