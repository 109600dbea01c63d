// Value and range words: bit copies on this host, with negative zero stored as zero; and the
// conversions for a host whose reals are binary32.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cstdint>
#include <limits>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "support/child_file.h"

namespace {

using fld::test::ChildFile;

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

TEST(Ieee, HostFormatsFromTheSquareRootOfTwo) {
  EXPECT_EQ(fld::detail::real_format(), fld::detail::RealFormat::binary64);
  EXPECT_EQ(fld::detail::format_of<double>(), fld::detail::RealFormat::binary64);
  EXPECT_EQ(fld::detail::format_of<float>(), fld::detail::RealFormat::binary32);
  EXPECT_EQ(fld::detail::format_of<long double>(), fld::detail::RealFormat::other);
}

TEST(Ieee, Binary32WideningAndNarrowing) {
  // Normal numbers widen to the binary64 pattern of the same number and narrow back unchanged.
  for (float f : {1.0f, -1.0f, 0.1f, 3.4028235e38f, 1.17549435e-38f, -123456.789f}) {
    std::uint32_t high = 0, low = 0;
    fld::detail::widen32(std::bit_cast<std::uint32_t>(f), high, low);
    const auto wide = std::bit_cast<std::uint64_t>(static_cast<double>(f));
    EXPECT_EQ((std::uint64_t{high} << 32) | low, wide) << f;
    std::uint32_t real = 0;
    ASSERT_TRUE(fld::detail::narrow32(high, low, real));
    EXPECT_EQ(real, std::bit_cast<std::uint32_t>(f)) << f;
  }
  std::uint32_t high = 1, low = 1;
  fld::detail::widen32(0x80000000u, high, low);  // negative zero: two zero words
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 0u);

  const auto narrow = [](double d, std::uint32_t& real) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    return fld::detail::narrow32(static_cast<std::uint32_t>(bits >> 32),
                                 static_cast<std::uint32_t>(bits), real);
  };
  std::uint32_t real = 7;
  ASSERT_TRUE(narrow(1.0, real));
  EXPECT_EQ(real, 0x3F800000u);
  ASSERT_TRUE(narrow(1.0e-300, real));  // below the range: zero
  EXPECT_EQ(real, 0u);
  ASSERT_TRUE(narrow(1.0 + 0x1p-30, real));  // the fraction is truncated
  EXPECT_EQ(real, 0x3F800000u);
  EXPECT_FALSE(narrow(1.0e300, real));  // above the range
}

TEST(IeeeDeathTest, ErrorLinesEndTheRunWithoutTheBanner) {
  ChildFile listing("ieee");
  EXPECT_EXIT(
      {
        fld::units().open(6, listing.in_child(), fld::Form::formatted);
        fld::detail::ieee_fail("DECODR2", "IEEE 32-BIT OVERFLOW.");
      },
      ::testing::ExitedWithCode(134), ::testing::MatchesRegex("run aborted: exit status 134\n"));
  EXPECT_EQ(listing.text(), "0 *** ERROR *** DECODR2: IEEE 32-BIT OVERFLOW.\n");
}

}  // namespace
