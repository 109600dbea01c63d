// Value and range words: bit copies, with negative zero stored as zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cstdint>
#include <limits>
#include <vector>

#include "fieldio/fieldio.h"
#include "fieldio/words.h"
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
  for (std::size_t k = 0; k < kPatterns.size(); ++k)
    IEEEF[k] = static_cast<std::int64_t>(kPatterns[k]);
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

// Records are looked at whole and copied straight when they hold no negative zero, and copied
// word by word where one may be. One word of each kind at each place of records of every length
// up to three blocks of eight and beyond comes out as a word-by-word copy leaves it; so does the
// columns' writer's in-place mending.
TEST(Ieee, EveryPlaceOfEveryLengthAgreesWithTheWordByWordCopy) {
  constexpr std::uint64_t kOdd[] = {
      0x8000000000000000,  // negative zero
      0x8000000000000001,  // its upper half only: looked at word by word, kept
      0x0000000080000000,  // its lower half only
      0x3FF8000000000000,  // none of it
  };
  for (std::int64_t n = 0; n <= 27; ++n) {
    for (const std::uint64_t odd : kOdd) {
      for (std::int64_t at = 0; at < std::max<std::int64_t>(n, 1); ++at) {
        std::vector<std::int64_t> words(static_cast<std::size_t>(n) + 1, 0x4000000000000000);
        if (n > 0) words[static_cast<std::size_t>(at)] = static_cast<std::int64_t>(odd);
        std::vector<std::int64_t> expected = words;
        for (std::int64_t k = 0; k < n; ++k)
          expected[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(
              stored(static_cast<std::uint64_t>(words[static_cast<std::size_t>(k)])));

        std::vector<std::int64_t> IEEEF = words;
        std::vector<double> LCM(words.size(), 9.0);
        fld::IEEEUP(n, LCM.data(), IEEEF.data());
        for (std::int64_t k = 0; k < n; ++k)
          EXPECT_EQ(std::bit_cast<std::int64_t>(LCM[static_cast<std::size_t>(k)]),
                    expected[static_cast<std::size_t>(k)])
              << n << " " << at << " " << odd;
        EXPECT_EQ(LCM[static_cast<std::size_t>(n)], 9.0) << n;  // nothing past the record
        EXPECT_EQ(IEEEF, expected) << n << " " << at << " " << odd;

        std::vector<std::int64_t> mended = words;
        fld::detail::mend_negative_zero(mended.data(), n);
        EXPECT_EQ(mended, expected) << n << " " << at << " " << odd;
      }
    }
  }
}

}  // namespace
