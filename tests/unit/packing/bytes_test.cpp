#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "packing/packing.h"
#include "runtime/runtime.h"
#include "support/child_file.h"
#include "units/units.h"

namespace {

using fld::test::ChildFile;
using Words = std::vector<std::int64_t>;

constexpr std::int64_t kUntouched = 0x5A5A5A5A5A5A5A5A;  // fills words that must not change

std::int64_t npack32(std::int64_t NBITS) { return 32 / NBITS; }
std::int64_t mask(std::int64_t NBITS) { return (std::int64_t{1} << (NBITS < 31 ? NBITS : 31)) - 1; }
// Words of the packed area.
std::int64_t area(std::int64_t NBITS, std::int64_t IDIM) {
  const std::int64_t n64 = 2 * npack32(NBITS);
  return IDIM / n64 + (IDIM % n64 != 0 ? 1 : 0);
}

// A deterministic spread of integers in 0 ... MASK, including both ends.
Words sample(std::int64_t NBITS, std::int64_t n) {
  Words J(static_cast<std::size_t>(n));
  std::uint64_t s = 0x9E3779B97F4A7C15u * static_cast<std::uint64_t>(NBITS);
  for (std::int64_t v = 0; v < n; ++v) {
    s = s * 6364136223846793005u + 1442695040888963407u;
    const std::int64_t m = mask(NBITS);
    J[static_cast<std::size_t>(v)] = v == 0   ? m
                                     : v == 1 ? 0
                                              : static_cast<std::int64_t>(s >> 33) & m;
  }
  return J;
}

struct Example {
  std::int64_t NBITS;
  Words J;
  Words JPAK;      // the packed area
  Words gathered;  // what GBYTESB gives back
};

TEST(BytesTest, WorkedExamples) {
  Words bit1(65, 0);
  bit1[0] = bit1[63] = bit1[64] = 1;
  const Example cases[] = {
      {12, {0xABC, 0x123, 0xFFF}, {0x00ABC12300FFF000}, {0xABC, 0x123, 0xFFF}},
      {12, {1, 2, 3, 4, 5}, {0x0000100200003004, 0x0000500000000000}, {1, 2, 3, 4, 5}},
      // Only 31 bits of a 32-bit field are kept.
      {32, {2147483649, 5}, {0x0000000100000005}, {1, 5}},
      // 21 bits: one field per group, the 11 bits above it spare.
      {21, {1, 2}, {0x0000000100000002}, {1, 2}},
      {11, {1, 2, 3, 4}, {0x0000080200001804}, {1, 2, 3, 4}},
      {12, {-1}, {0x00FFF00000000000}, {4095}},
      {1, bit1, {static_cast<std::int64_t>(0x8000000000000001), std::int64_t{1} << 63}, bit1},
  };
  for (const Example& c : cases) {
    SCOPED_TRACE(testing::Message() << "NBITS " << c.NBITS << " IDIM " << c.J.size());
    const auto IDIM = static_cast<std::int64_t>(c.J.size());
    Words JPAK(c.JPAK.size() + 1, kUntouched);
    fld::SBYTESB(JPAK.data(), c.J.data(), c.NBITS, IDIM);
    Words expected = c.JPAK;
    expected.push_back(kUntouched);
    EXPECT_EQ(JPAK, expected);

    Words J(c.J.size() + 1, kUntouched);
    fld::GBYTESB(JPAK.data(), J.data(), c.NBITS, IDIM);
    expected = c.gathered;
    expected.push_back(kUntouched);
    EXPECT_EQ(J, expected);
  }
}

// Spare bits and the 32nd bit of a 32-bit field are not part of any value.
TEST(BytesTest, GatherTakesOnlyFieldBits) {
  const Words JPAK = {-1};
  static const struct {
    std::int64_t NBITS;
    Words J;
  } cases[] = {
      {12, {4095, 4095, 4095, 4095}},
      {21, {2097151, 2097151}},
      {32, {2147483647, 2147483647}},
      {5, Words(12, 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "NBITS " << c.NBITS);
    Words J(c.J.size(), kUntouched);
    fld::GBYTESB(JPAK.data(), J.data(), c.NBITS, static_cast<std::int64_t>(J.size()));
    EXPECT_EQ(J, c.J);
  }
}

// Each value alone, all its bits set, lands in its own field and nowhere else: two full words, an
// odd full word and a partial word.
TEST(BytesTest, EachValueLandsInItsField) {
  for (std::int64_t NBITS = 1; NBITS <= 32; ++NBITS) {
    const std::int64_t N32 = npack32(NBITS);
    const std::int64_t IDIM = 3 * 2 * N32 + 1;
    const std::int64_t LEN = area(NBITS, IDIM);
    for (std::int64_t v = 0; v < IDIM; ++v) {
      SCOPED_TRACE(testing::Message() << "NBITS " << NBITS << " value " << v + 1);
      Words J(static_cast<std::size_t>(IDIM), 0);
      J[static_cast<std::size_t>(v)] = -1;
      Words expected(static_cast<std::size_t>(LEN), 0);
      // 32-bit group g (0-based, the upper group of a 64-bit word first), slot s within it.
      const std::int64_t g = v / N32, s = v % N32;
      const std::int64_t bit = (N32 - 1 - s) * NBITS;
      expected[static_cast<std::size_t>(g / 2)] = mask(NBITS) << (bit + (g % 2 == 0 ? 32 : 0));
      Words JPAK(static_cast<std::size_t>(LEN), kUntouched);
      fld::SBYTESB(JPAK.data(), J.data(), NBITS, IDIM);
      ASSERT_EQ(JPAK, expected);
    }
  }
}

// Every width, lengths around word boundaries: the values come back, nothing past the packed area
// or past the IDIM-th value is written, nothing past the area is read.
TEST(BytesTest, RoundTripsEveryWidth) {
  for (std::int64_t NBITS = 1; NBITS <= 32; ++NBITS) {
    const std::int64_t N64 = 2 * npack32(NBITS);
    for (std::int64_t IDIM : {std::int64_t{0}, std::int64_t{1}, N64 - 1, N64, N64 + 1, 2 * N64,
                              2 * N64 + 1, 3 * N64, 3 * N64 + N64 / 2, 37 * N64 + 5}) {
      SCOPED_TRACE(testing::Message() << "NBITS " << NBITS << " IDIM " << IDIM);
      const Words values = sample(NBITS, IDIM);
      const std::int64_t LEN = area(NBITS, IDIM);
      Words JPAK(static_cast<std::size_t>(LEN + 2), kUntouched);
      fld::SBYTESB(JPAK.data(), values.data(), NBITS, IDIM);
      EXPECT_EQ(JPAK[static_cast<std::size_t>(LEN)], kUntouched);
      EXPECT_EQ(JPAK[static_cast<std::size_t>(LEN + 1)], kUntouched);

      // Poison what follows the area: a read past it would show in the values.
      JPAK[static_cast<std::size_t>(LEN)] = JPAK[static_cast<std::size_t>(LEN + 1)] = -1;
      Words J(static_cast<std::size_t>(IDIM + 3), kUntouched);
      fld::GBYTESB(JPAK.data(), J.data(), NBITS, IDIM);
      Words expected = values;
      expected.insert(expected.end(), 3, kUntouched);
      ASSERT_EQ(J, expected);
    }
  }
}

// The fields after the last value are 0, so a longer gather of the same area gives zeros there.
TEST(BytesTest, FieldsAfterLastValueAreZero) {
  const Words J = {7, 7, 7, 7, 7};
  Words JPAK(2, kUntouched);
  fld::SBYTESB(JPAK.data(), J.data(), 3, 5);  // 10 three-bit fields to a word
  Words out(10, kUntouched);
  fld::GBYTESB(JPAK.data(), out.data(), 3, 10);
  EXPECT_EQ(out, (Words{7, 7, 7, 7, 7, 0, 0, 0, 0, 0}));
  EXPECT_EQ(JPAK[1], kUntouched);
}

TEST(BytesTest, NoValuesWriteNothing) {
  const Words J = {1, 2, 3};
  for (std::int64_t IDIM : {0, -1, -40}) {
    Words JPAK(2, kUntouched);
    fld::SBYTESB(JPAK.data(), J.data(), 8, IDIM);
    EXPECT_EQ(JPAK, Words(2, kUntouched));
    Words out(2, kUntouched);
    fld::GBYTESB(JPAK.data(), out.data(), 8, IDIM);
    EXPECT_EQ(out, Words(2, kUntouched));
  }
}

struct BadCall {
  const char* label;  // test name
  bool scatter;       // SBYTESB, else GBYTESB
  std::int64_t NBITS;
  const char* line;
};
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.label; }

class BytesDeathTest : public ::testing::TestWithParam<BadCall> {};

// The line on unit 6, then the run-time abort without a banner.
TEST_P(BytesDeathTest, PrintsLineAndAborts) {
  const BadCall& c = GetParam();
  const ChildFile listing("unit6.txt");
  const auto child = [&] {
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    Words J = {1, 2, 3}, JPAK = {kUntouched, kUntouched};
    if (c.scatter) {
      fld::SBYTESB(JPAK.data(), J.data(), c.NBITS, 3);
    } else {
      fld::GBYTESB(JPAK.data(), J.data(), c.NBITS, 3);
    }
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(134),
              ::testing::MatchesRegex("run aborted: exit status 134\n"));
  EXPECT_EQ(listing.text(), std::string(c.line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BytesDeathTest,
    ::testing::Values(
        BadCall{"Scatter33Bits", true, 33, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL."},
        BadCall{"ScatterNegativeWidth", true, -1, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL."},
        BadCall{"ScatterZeroWidth", true, 0, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL."},
        BadCall{"Gather33Bits", false, 33, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL."},
        BadCall{"GatherNegativeWidth", false, -7,
                "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL."}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
