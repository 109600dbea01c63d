/*
 * Checks that fld::PAKFLD turns doubles into integer fields of NBITS bits, and back, with exact
 * bit-for-bit results. A pack finds the range, returns it in XMIN and XMAX, writes the integers to
 * IX and the packed words to IXPAK, and replaces X by the values an unpack would give. An unpack
 * needs the same words and range, so the round-trip tests pass XMIN and XMAX straight from one
 * call to the next. Two table-driven suites fix single results; the later tests compare widths,
 * shared storage and the direct kernels with each other. Widths outside 2 to 32 must end the run,
 * which is checked in a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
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
using Reals = std::vector<double>;
using Words = std::vector<std::int64_t>;

constexpr std::int64_t kUntouched = 0x5A5A5A5A5A5A5A5A;
// Put in XMIN and XMAX before a pack to show that they are results there, not inputs, and placed
// after the last value to catch a write past the end.
constexpr double kGarbage = -123456.75;
// Values of the last argument of PAKFLD.
constexpr std::int64_t PACK = 0, UNPACK = -1;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
// Comparing the vectors this returns also compares their lengths.
std::vector<std::uint64_t> bits(const Reals& x) {
  std::vector<std::uint64_t> b;
  for (double v : x) b.push_back(bits(v));
  return b;
}
// Doubles compared by their bits, so -0.0 and 0.0 differ and the last rounding counts.
#define EXPECT_SAME_BITS(a, b) EXPECT_EQ(bits(a), bits(b))

// The division is done per 32-bit half because no field crosses the middle of a word: 12 bits give
// 2 * (32 / 12) = 4 fields, not 64 / 12 = 5. NBITS must lie in 1 to 32; above that the result is 0
// and words() would divide by it.
std::int64_t npack64(std::int64_t NBITS) { return 2 * (32 / NBITS); }
std::size_t words(std::int64_t NBITS, std::size_t n) {
  const auto n64 = static_cast<std::size_t>(npack64(NBITS));
  // Rounds up, so a partly filled word counts: 5 values at 12 bits give (5 + 3) / 4 = 2 words, and
  // no values give 0.
  return (n + n64 - 1) / n64;
}

// Repeating a field leaves its smallest and largest value alone, so the scaling and the expected
// integers of one copy hold for each further copy.
template <typename T>
std::vector<T> tiled(const std::vector<T>& v, int times) {
  std::vector<T> r;
  for (int t = 0; t < times; ++t) r.insert(r.end(), v.begin(), v.end());
  return r;
}

// Reads the fields back as integers, so a test can compare IXPAK with IX without spelling out the
// word layout. The result holds exactly n values, with no guard at the end.
Words gathered(const Words& IXPAK, std::int64_t NBITS, std::size_t n) {
  Words J(n, kUntouched);
  fld::GBYTESB(IXPAK.data(), J.data(), NBITS, static_cast<std::int64_t>(n));
  return J;
}

TEST(PakfldTest, PacksQuartersAtSixteenBits) {
  Reals X = {0.0, 0.5, 1.0, 0.25};
  Words IX(4, kUntouched), IXPAK(2, kUntouched);
  double XMIN = kGarbage, XMAX = kGarbage;
  fld::PAKFLD(X.data(), IX.data(), IXPAK.data(), 4, 16, XMIN, XMAX, PACK);
  EXPECT_SAME_BITS(XMIN, 0.0);
  EXPECT_SAME_BITS(XMAX, 1.0);
  // The scale is 65535 / (1.0 - 0.0): 0.5 gives 32767.5, rounded to 32768, and 0.25 gives
  // 16383.75, rounded to 16384.
  EXPECT_EQ(IX, (Words{0, 32768, 65535, 16384}));
  // The first value takes the highest bits: 0x0000, 0x8000, 0xFFFF and 0x4000 fill one word, and
  // the second word must stay as it was.
  EXPECT_EQ(IXPAK, (Words{0x00008000FFFF4000, kUntouched}));
  // 0.0 + (1.0 / 65535.0) * 32768 and * 16384, each operation rounded.
  const Reals rebuilt = {0.0, 0x1.000100010001p-1, 1.0, 0x1.000100010001p-2};
  // Packing loses precision and shows it at once: X now holds 32768 / 65535, a little above the
  // 0.5 that went in.
  EXPECT_SAME_BITS(X, rebuilt);

  Reals Y(4, kGarbage);
  Words IY(4, kUntouched);
  // Takes the range the pack returned; with other ends the same fields would give other values.
  fld::PAKFLD(Y.data(), IY.data(), IXPAK.data(), 4, 16, XMIN, XMAX, UNPACK);
  EXPECT_SAME_BITS(Y, rebuilt);
  EXPECT_EQ(IY, IX);
  EXPECT_SAME_BITS(XMIN, 0.0);
  EXPECT_SAME_BITS(XMAX, 1.0);
}

// One pack with its exact results. The reals are compared by bits, so a change in the order of the
// arithmetic inside PAKFLD can fail a case without being wrong by more than a last digit.
struct PackCase {
  const char* label;
  std::int64_t NBITS;
  Reals X;
  double XMIN, XMAX;  // returned
  Words IX;           // the integers, which are also the packed fields
  Reals rebuilt;      // X afterwards
};
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.label; }

class PakfldPackTest : public ::testing::TestWithParam<PackCase> {};

// Each case as given, and tiled nine times so that most values go through the blocks that the
// short field leaves out: every position must give the same results.
TEST_P(PakfldPackTest, GivesRangeIntegersAndRebuiltValues) {
  const PackCase& c = GetParam();
  for (int times : {1, 9}) {
    SCOPED_TRACE(testing::Message() << "tiled " << times);
    Reals X = tiled(c.X, times);
    const std::size_t n = X.size();
    // One extra element in each array guards against a write past the end.
    Words IX(n + 1, kUntouched), IXPAK(words(c.NBITS, n) + 1, kUntouched);
    double XMIN = kGarbage, XMAX = kGarbage;
    fld::PAKFLD(X.data(), IX.data(), IXPAK.data(), static_cast<std::int64_t>(n), c.NBITS, XMIN,
                XMAX, PACK);
    EXPECT_SAME_BITS(XMIN, c.XMIN);
    EXPECT_SAME_BITS(XMAX, c.XMAX);
    Words ints = tiled(c.IX, times);
    EXPECT_EQ(gathered(IXPAK, c.NBITS, n), ints);
    // Added only after the comparison with gathered(), whose result has no guard element.
    ints.push_back(kUntouched);
    EXPECT_EQ(IX, ints);
    EXPECT_EQ(IXPAK.back(), kUntouched);
    EXPECT_SAME_BITS(X, tiled(c.rebuilt, times));
  }
}

// OneStepUp puts a value half a step above XMIN and expects it to round up to 1. In AboveLargest
// and BelowMinusLargest the middle value is 32767.5 in exact arithmetic, so the rounding of the
// doubles decides between 32767 and 32768. In the tiny cases with two different ends, both settle
// on the end nearer zero: -5.0E-39 and 4.0E-39 both become 4.0E-39.
INSTANTIATE_TEST_SUITE_P(
    Fields, PakfldPackTest,
    ::testing::Values(
        PackCase{"OneStepUp",
                 16,
                 {0.0, 0.5 / 65535.0, 1.0},
                 0.0,
                 1.0,
                 {0, 1, 65535},
                 {0.0, 0x1.000100010001p-16, 1.0}},
        PackCase{"ThirtyTwoBits",
                 32,
                 {0.0, 1.0, 2.0},
                 0.0,
                 2.0,
                 {0, 1073741824, 2147483647},
                 {0.0, 0x1.00000002p+0, 2.0}},
        PackCase{"NegativeValues",
                 8,
                 {-1.0, -3.0, -2.0},
                 -3.0,
                 -1.0,
                 {255, 0, 128},
                 {-1.0, -3.0, -0x1.fefefefefeffp+0}},
        // The scan starts from 1.0E38 and -1.0E38, so larger values leave XMIN at 1.0E38 ...
        PackCase{"AboveLargest",
                 16,
                 {2.0E38, 3.0E38},
                 1.0E38,
                 3.0E38,
                 {32767, 65535},
                 {0x1.2cec9c2a3a534p+127, 3.0E38}},
        // ... and smaller ones XMAX at -1.0E38, which no value reaches.
        PackCase{"BelowMinusLargest",
                 16,
                 {-2.0E38, -3.0E38},
                 -3.0E38,
                 -1.0E38,
                 {32768, 0},
                 {-0x1.2cec9c2a3a532p+127, -3.0E38}},
        // A range of 1.0E-38 or less: all fields 0, both ends one value, every X that value.
        PackCase{"Constant", 12, {3.0, 3.0, 3.0}, 3.0, 3.0, {0, 0, 0}, {3.0, 3.0, 3.0}},
        PackCase{"SingleValue", 16, {-7.25}, -7.25, -7.25, {0}, {-7.25}},
        PackCase{"RangeOfExactlySmall", 16, {0.0, 1.0E-38}, 0.0, 0.0, {0, 0}, {0.0, 0.0}},
        PackCase{
            "TinyPositive", 16, {5.0E-39, 2.0E-39}, 2.0E-39, 2.0E-39, {0, 0}, {2.0E-39, 2.0E-39}},
        PackCase{"TinyNegative",
                 16,
                 {-3.0E-39, -1.0E-39},
                 -1.0E-39,
                 -1.0E-39,
                 {0, 0},
                 {-1.0E-39, -1.0E-39}},
        PackCase{"TinyAcrossZeroMinNearer",
                 16,
                 {-4.0E-39, 5.0E-39},
                 -4.0E-39,
                 -4.0E-39,
                 {0, 0},
                 {-4.0E-39, -4.0E-39}},
        PackCase{"TinyAcrossZeroMaxNearer",
                 16,
                 {-5.0E-39, 4.0E-39},
                 4.0E-39,
                 4.0E-39,
                 {0, 0},
                 {4.0E-39, 4.0E-39}}),
    [](const auto& info) { return std::string(info.param.label); });

// Of a +0.0 and a -0.0 at the end of the range, the first in the field is the one returned.
TEST(PakfldTest, ZeroEndIsTheFirstZero) {
  for (bool negative_first : {false, true}) {
    SCOPED_TRACE(negative_first ? "-0.0 first" : "+0.0 first");
    const double first = negative_first ? -0.0 : 0.0, second = negative_first ? 0.0 : -0.0;
    // Zero is the smallest value of up and the largest of down, so one layout tests both ends. The
    // two zeros compare equal, and only the order of the scan can choose between them.
    Reals up(21), down(21);
    for (std::size_t i = 0; i < up.size(); ++i) {
      up[i] = 1.0 + static_cast<double>(i);
      down[i] = -up[i];
    }
    // With eight lanes, index 13 is in lane 5 and index 18 in lane 2, so joining the lanes in
    // their own order would meet the later zero first.
    up[13] = down[13] = first;  // the zeros in different lanes of the scan
    up[18] = down[18] = second;
    Words IX(21), IXPAK(words(16, 21));
    double XMIN = kGarbage, XMAX = kGarbage;
    fld::PAKFLD(up.data(), IX.data(), IXPAK.data(), 21, 16, XMIN, XMAX, PACK);
    EXPECT_SAME_BITS(XMIN, first);
    fld::PAKFLD(down.data(), IX.data(), IXPAK.data(), 21, 16, XMIN, XMAX, PACK);
    EXPECT_SAME_BITS(XMAX, first);
  }
}

// The returned range is inverted, XMIN above XMAX, which tells a caller that no value was scanned.
// The arrays stay untouched.
TEST(PakfldTest, PackingNoValuesReturnsTheStartingRange) {
  Reals X = {kGarbage};
  Words IX = {kUntouched}, IXPAK = {kUntouched};
  double XMIN = kGarbage, XMAX = kGarbage;
  fld::PAKFLD(X.data(), IX.data(), IXPAK.data(), 0, 16, XMIN, XMAX, PACK);
  EXPECT_SAME_BITS(XMIN, 1.0E38);
  EXPECT_SAME_BITS(XMAX, -1.0E38);
  EXPECT_SAME_BITS(X[0], kGarbage);
  EXPECT_EQ(IX[0], kUntouched);
  EXPECT_EQ(IXPAK[0], kUntouched);
}

// The length of X sets how many fields are unpacked. The ends are listed twice because a tiny
// range makes PAKFLD change them even when unpacking.
struct UnpackCase {
  const char* label;
  std::int64_t NBITS;
  double XMIN, XMAX;  // given
  Words IXPAK;
  double XMIN_after, XMAX_after;
  Reals X;
};
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.label; }

class PakfldUnpackTest : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(PakfldUnpackTest, RebuildsValues) {
  const UnpackCase& c = GetParam();
  const std::size_t n = c.X.size();
  Reals X(n + 1, kGarbage);
  Words IX(n, kUntouched);
  double XMIN = c.XMIN, XMAX = c.XMAX;
  // The cast is needed because IXPAK is an output when packing. It relies on UNPACK only reading
  // the words, since they belong to a const test parameter.
  fld::PAKFLD(X.data(), IX.data(), const_cast<std::int64_t*>(c.IXPAK.data()),
              static_cast<std::int64_t>(n), c.NBITS, XMIN, XMAX, UNPACK);
  EXPECT_SAME_BITS(XMIN, c.XMIN_after);
  EXPECT_SAME_BITS(XMAX, c.XMAX_after);
  Reals expected = c.X;
  expected.push_back(kGarbage);
  EXPECT_SAME_BITS(X, expected);
}

// Fields 0, 1, 2, 3 repeated: 32 two-bit fields per word.
const Words kSteps = {0x1B1B1B1B1B1B1B1B};

INSTANTIATE_TEST_SUITE_P(
    Fields, PakfldUnpackTest,
    ::testing::Values(
        // The last step lands just short of XMAX and is snapped to it.
        UnpackCase{
            "SnapsToXmax", 2, 0.1, 1.0, kSteps, 0.1, 1.0,
            tiled(Reals{0x1.999999999999ap-4, 0x1.999999999999ap-2, 0x1.6666666666666p-1, 1.0}, 8)},
        // XMAX below XMIN: values run downward and the test of half a step, negative, never
        // holds, so the last step stays just off XMAX.
        UnpackCase{
            "RunsDownward", 2, 1.0, 0.3, kSteps, 1.0, 0.3,
            tiled(Reals{1.0, 0x1.8888888888889p-1, 0x1.1111111111112p-1, 0x1.3333333333334p-2}, 8)},
        // A range of 1.0E-38 or less: the settled XMIN everywhere, whatever the fields hold.
        UnpackCase{"TinyRangeIgnoresFields",
                   16,
                   -1.0E-39,
                   5.0E-39,
                   {0x00008000FFFF4000},
                   -1.0E-39,
                   -1.0E-39,
                   Reals(4, -1.0E-39)},
        UnpackCase{"EqualEnds", 8, 2.5, 2.5, {-1, -1}, 2.5, 2.5, Reals(11, 2.5)},
        UnpackCase{"TinyRangeBelowZero",
                   8,
                   -2.0E-39,
                   -3.0E-39,
                   {-1},
                   -3.0E-39,
                   -3.0E-39,
                   Reals(3, -3.0E-39)}),
    [](const auto& info) { return std::string(info.param.label); });

// Smooth values with a little noise, some below zero.
Reals field(std::size_t n, double offset) {
  Reals x(n);
  std::uint64_t s = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps, and the seed is fixed, so each run sees the same field.
    s = s * 6364136223846793005u + 1442695040888963407u;
    // The top 53 bits fit a double exactly; scaled by 2 to the -53 they lie in 0 to just under 1,
    // and the shift centres them on zero.
    const double noise = static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
    x[i] = offset + 40.0 * std::sin(0.1 * static_cast<double>(i)) + 0.01 * noise;
  }
  return x;
}

TEST(PakfldTest, RoundTripsEveryWidth) {
  const Reals input = field(101, 15.0);
  const double lo = *std::min_element(input.begin(), input.end());
  const double hi = *std::max_element(input.begin(), input.end());
  // Starts at 2 because PAKFLD refuses width 1, although SBYTESB and GBYTESB accept it.
  for (std::int64_t NBITS = 2; NBITS <= 32; ++NBITS) {
    SCOPED_TRACE(testing::Message() << "NBITS " << NBITS);
    // A 32-bit field holds only 31 bits of value, so widths 31 and 32 share the largest integer
    // 2147483647; 12 bits give 4095.
    const std::int64_t LARGEST = (std::int64_t{1} << std::min<std::int64_t>(NBITS, 31)) - 1;
    const std::size_t n = input.size();
    Reals X = input;
    Words IX(n), IXPAK(words(NBITS, n));
    double XMIN = kGarbage, XMAX = kGarbage;
    fld::PAKFLD(X.data(), IX.data(), IXPAK.data(), static_cast<std::int64_t>(n), NBITS, XMIN, XMAX,
                PACK);
    EXPECT_SAME_BITS(XMIN, lo);
    EXPECT_SAME_BITS(XMAX, hi);
    // The ends of the range must use the whole width: the smallest value becomes 0 and the largest
    // LARGEST.
    EXPECT_EQ(*std::min_element(IX.begin(), IX.end()), 0);
    EXPECT_EQ(*std::max_element(IX.begin(), IX.end()), LARGEST);
    EXPECT_EQ(gathered(IXPAK, NBITS, n), IX);
    const double step = (hi - lo) / static_cast<double>(LARGEST);
    for (std::size_t i = 0; i < n; ++i) {
      // Rounding to the nearest integer moves a value by at most half a step. The small extra
      // terms allow for rounding in the doubles, which matters at large widths, where the step is
      // only about 4e-8.
      EXPECT_LE(std::fabs(X[i] - input[i]), 0.5 * step * (1.0 + 1e-6) + 1e-13) << "value " << i + 1;
    }

    Reals Y(n, kGarbage);
    Words IY(n, kUntouched);
    fld::PAKFLD(Y.data(), IY.data(), IXPAK.data(), static_cast<std::int64_t>(n), NBITS, XMIN, XMAX,
                UNPACK);
    EXPECT_SAME_BITS(Y, X);
  }
}

// Callers pass one real array as both X and IX; the results are those of separate arrays.
TEST(PakfldTest, SharedStorageGivesTheSameResults) {
  const Reals input = field(45, -3.0);
  for (std::int64_t NBITS : {2, 8, 12, 16, 31, 32}) {
    SCOPED_TRACE(testing::Message() << "NBITS " << NBITS);
    const std::size_t n = input.size();
    const auto NWDS = static_cast<std::int64_t>(n);
    Reals separate = input, shared = input;
    Words IX(n), pak_separate(words(NBITS, n)), pak_shared(words(NBITS, n));
    double min_separate = 0, max_separate = 0, min_shared = 0, max_shared = 0;
    fld::PAKFLD(separate.data(), IX.data(), pak_separate.data(), NWDS, NBITS, min_separate,
                max_separate, PACK);
    // IX[i] lies on top of X[i], both eight bytes wide. The integers exist there only in passing:
    // on return the storage must hold the rebuilt reals.
    fld::PAKFLD(shared.data(), reinterpret_cast<std::int64_t*>(shared.data()), pak_shared.data(),
                NWDS, NBITS, min_shared, max_shared, PACK);
    EXPECT_SAME_BITS(min_shared, min_separate);
    EXPECT_SAME_BITS(max_shared, max_separate);
    EXPECT_EQ(pak_shared, pak_separate);
    EXPECT_SAME_BITS(shared, separate);

    Reals back(n, kGarbage);
    fld::PAKFLD(back.data(), reinterpret_cast<std::int64_t*>(back.data()), pak_shared.data(), NWDS,
                NBITS, min_shared, max_shared, UNPACK);
    EXPECT_SAME_BITS(back, separate);
  }

  // With a constant field the integers are all 0, and in shared storage they must not be left in
  // place of the 6.5. Nineteen values at 12 bits need (19 + 3) / 4 = 5 words, then the guard.
  Reals constant(19, 6.5);
  Words pak(words(12, 19) + 1, kUntouched);
  double XMIN = 0, XMAX = 0;
  fld::PAKFLD(constant.data(), reinterpret_cast<std::int64_t*>(constant.data()), pak.data(), 19, 12,
              XMIN, XMAX, PACK);
  EXPECT_SAME_BITS(constant, Reals(19, 6.5));
  EXPECT_EQ(pak, (Words{0, 0, 0, 0, 0, kUntouched}));
}

// At 8, 16 and 32 bits unpacking into shared storage goes straight from the words to the values,
// with the widest kernel of the machine or the baseline one (on x86-64). At every length around
// the kernels' blocks of one and two words, and with every field value from 0 to all ones (the
// top bit of a 32-bit field set or not), both give what unpacking through a separate IX gives,
// and neither writes past the field. Ranges: upward, downward (no value snapped), tiny but
// scalable, and ends of opposite signs with -0.0 as XMIN.
TEST(PakfldTest, OnePassUnpackAgreesWithTwoPasses) {
  const double ranges[][2] = {{-3.25, 7.5}, {1.0e3, -2.0}, {1.0, 1.0 + 0x1p-40}, {-0.0, 0.1}};
  for (std::int64_t NBITS : {8, 16, 32}) {
    const auto n64 = static_cast<std::size_t>(npack64(NBITS));
    for (std::size_t n = 1; n <= 5 * n64 + 1; ++n) {
      Words IXPAK(words(NBITS, n));
      std::uint64_t s = 977 + n;
      for (std::size_t k = 0; k < IXPAK.size(); ++k) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        // Words cycle through mixed bits, all ones and all zeros, so the extreme fields appear
        // once n goes beyond the first word.
        IXPAK[k] = static_cast<std::int64_t>(k % 3 == 1 ? ~std::uint64_t{0} : k % 3 == 2 ? 0 : s);
      }
      for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << "NBITS " << NBITS << ", " << n << " values, range "
                                        << r[0] << " ... " << r[1]);
        const auto NWDS = static_cast<std::int64_t>(n);
        Reals expected(n + 1, kGarbage);
        Words IX(n, kUntouched);
        double XMIN = r[0], XMAX = r[1];
        // The separate IX makes this the reference result for the two unpacks below.
        fld::PAKFLD(expected.data(), IX.data(), IXPAK.data(), NWDS, NBITS, XMIN, XMAX, UNPACK);
        EXPECT_EQ(IX, gathered(IXPAK, NBITS, n));

        Reals shared(n + 1, kGarbage);
        // PAKFLD takes the ends by reference, so they are set afresh for each call.
        XMIN = r[0], XMAX = r[1];
        fld::PAKFLD(shared.data(), reinterpret_cast<std::int64_t*>(shared.data()), IXPAK.data(),
                    NWDS, NBITS, XMIN, XMAX, UNPACK);
        EXPECT_SAME_BITS(XMIN, r[0]);
        EXPECT_SAME_BITS(XMAX, r[1]);
        EXPECT_SAME_BITS(shared, expected);

        Reals baseline(n + 1, kGarbage);
        const auto* packed = reinterpret_cast<const char*>(IXPAK.data());
        // The last argument asks for the baseline kernel. A false result means the direct path did
        // not run, so there is nothing to compare.
        if (fld::detail::unpack_direct(baseline.data(), packed, n, NBITS, r[0], r[1], true)) {
          EXPECT_SAME_BITS(baseline, expected);
        }
      }
    }
  }
  Reals X(4, kGarbage);
  const Words one_word = {-1};
  // Width 12 has no direct path: the call must say so and leave X alone, so that a caller can
  // still unpack another way.
  EXPECT_FALSE(fld::detail::unpack_direct(X.data(), reinterpret_cast<const char*>(one_word.data()),
                                          4, 12, 0.0, 1.0));
  EXPECT_SAME_BITS(X, Reals(4, kGarbage));
}

// The code is the number PAKFLD prints at the end of its message: -1 for a width above 32, -2 for
// one below 2.
struct BadWidth {
  const char* label;
  std::int64_t NBITS, code;
};
void PrintTo(const BadWidth& c, std::ostream* os) { *os << c.label; }

class PakfldDeathTest : public ::testing::TestWithParam<BadWidth> {};

TEST_P(PakfldDeathTest, EndsTheRun) {
  const BadWidth& c = GetParam();
  const ChildFile listing("unit6.txt");
  const auto child = [&] {
    // Runs inside the death-test child, so the parent's own unit 6 is not redirected.
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    Reals X = {1.0, 2.0};
    Words IX(2), IXPAK(1);
    double XMIN = 0, XMAX = 0;
    fld::PAKFLD(X.data(), IX.data(), IXPAK.data(), 2, c.NBITS, XMIN, XMAX, PACK);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(134),
              ::testing::MatchesRegex("run aborted: exit status 134\n"));
  // Read after EXPECT_EXIT, once the child has ended. The message goes to unit 6, while the abort
  // text matched above goes to stderr.
  EXPECT_EQ(listing.text(), "0********  END  PAKFLD  " + std::string(72, '*') + "      " +
                                std::to_string(c.code) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Widths, PakfldDeathTest,
                         ::testing::Values(BadWidth{"Above32", 33, -1}, BadWidth{"Width64", 64, -1},
                                           BadWidth{"Width1", 1, -2}, BadWidth{"Width0", 0, -2}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
