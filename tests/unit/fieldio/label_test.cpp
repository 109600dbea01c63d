/*
 * Checks the routines that size, fill in and print a record's eight-word label. Sizes are compared
 * with a table of literal results, some of them past 64 bits, and the label itself must come
 * through unchanged. Printing and the abnormal end run in a death-test child, which has to open
 * unit 6 on a listing file before it calls the routine. The parent then compares that file's text
 * exactly, so column widths and overflowed fields count as much as the numbers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "support/child_file.h"
#include "units/units.h"

namespace {

using fld::test::ChildFile;
using Label = std::array<std::int64_t, 8>;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Its magnitude does not fit in 64 bits, so as a density it has no positive form.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Label label(std::string_view KIND, std::int64_t ILG, std::int64_t JLAT, std::int64_t NPACK) {
  return {fld::NC4TO8(KIND), 12, fld::NC4TO8("ABCD"), 500, ILG, JLAT, 0, NPACK};
}

// LEN counts the eight label words too. For sizes that fit, densities 0 and 1 give 8 + NWDS; above
// that come two range words and the packed words. GRID 4 x 2 at density 3 has 64 / 3 = 21 bits a
// value, two values a word: 8 + 2 + 4 = 14. SPEC doubles the count and keeps its first value
// apart: 3 x 1 at density 2 is 6 values, 8 + 2 + 1 + 3 = 14.
TEST(LblchkTest, LengthsForKindsAndDensities) {
  static const struct {
    std::string_view KIND;
    std::int64_t ILG, JLAT, word8;
    std::int64_t NWDS, LEN;
  } cases[] = {
      {"GRID", 4, 2, 1, 8, 16},
      {"GRID", 4, 2, 2, 8, 14},
      {"GRID", 4, 2, 3, 8, 14},  // 21-bit fields still go two to a word
      {"GRID", 4, 2, 4, 8, 12},
      {"GRID", 4, 2, -2, 8, 14},
      {"GRID", 4, 2, 0, 8, 16},
      {"ZONL", 64, 1, 22, 64, 12},  // 32 two-bit fields per word
      {"ZONL", 65, 1, 32, 65, 13},
      {"SPEC", 3, 1, 2, 6, 14},  // first value in a word of its own
      {"FOUR", 3, 1, 2, 6, 13},
      {"LABL", 0, 0, 1, 10, 18},
      {"GRID", 0, 2, 2, 0, 10},  // the two range words alone
      {"GRID", 0, 2, 1, 0, 8},
      {"CHAR", 4, 2, 0, 8, 16},
      {"GRID", -5, 1, 2, -5, 8},  // negative dimensions follow the formula
      {"GRID", -5, 1, 1, -5, 3},
      {"SPEC", -3, 1, 2, -6, 8},
      // Sizes that leave 64-bit arithmetic come back as the largest word.
      {"GRID", 1LL << 32, 1LL << 32, 1, kMax, kMax},
      {"GRID", kMin, -1, 2, kMax, kMax},
      {"SPEC", 1LL << 62, 1, 2, kMax, kMax},  // the doubling overflows
      {"FOUR", 1LL << 62, 1, 1, kMax, kMax},
      {"SPEC", -(1LL << 62), 1, 2, kMax, kMax},  // NWDS - 1 overflows
      {"GRID", kMax, 1, 1, kMax, kMax},
      {"GRID", kMax, 1, 0, kMax, kMax},
      {"GRID", kMax, 1, 2, kMax, 10 + (1LL << 62)},  // fits, far beyond MAXPK
      {"LABL", kMax, kMax, 1, 10, 18},               // dimensions unused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.KIND << " " << c.ILG << "x" << c.JLAT << " d" << c.word8);
    const Label IBUF = label(c.KIND, c.ILG, c.JLAT, c.word8);
    // No row expects -1, so an output the call leaves unset fails its check.
    std::int64_t LEN = -1, NWDS = -1, NPACK = -1;
    fld::LBLCHK(LEN, NWDS, NPACK, IBUF);
    // Only NPACK gets the magnitude; word 8 of the label keeps its sign.
    EXPECT_EQ(NPACK, c.word8 < 0 ? -c.word8 : c.word8);
    EXPECT_EQ(NWDS, c.NWDS);
    EXPECT_EQ(LEN, c.LEN);
    EXPECT_EQ(IBUF, label(c.KIND, c.ILG, c.JLAT, c.word8));
  }
}

struct BadDensity {
  const char* label;  // test name
  std::int64_t word8;
  const char* field;  // word 8 as I6
};
void PrintTo(const BadDensity& c, std::ostream* os) { *os << c.label; }

class LblchkDeathTest : public ::testing::TestWithParam<BadDensity> {};

TEST_P(LblchkDeathTest, PrintsLabelAndEnds) {
  const BadDensity& c = GetParam();
  const ChildFile listing("unit6.txt");
  const auto child = [&] {
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
    fld::LBLCHK(LEN, NWDS, NPACK, label("GRID", 4, 2, c.word8));
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(134),
              ::testing::MatchesRegex("run aborted: exit status 134\n"));
  const std::string line = std::string(" GRID        12  ABCD   500     4     2     0") + c.field;
  // 45 characters of fixed text and a density field of six.
  EXPECT_EQ(line.size(), 51u);
  EXPECT_EQ(listing.text(),
            line + "\n0********  END  LBLCHK  " + std::string(72, '*') + "      -1\n");
}

INSTANTIATE_TEST_SUITE_P(Densities, LblchkDeathTest,
                         ::testing::Values(BadDensity{"Above32", 33, "    33"},
                                           BadDensity{"Below32", -33, "   -33"},
                                           BadDensity{"NoMagnitude", kMin, "******"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The ninth word lies behind the label and must survive both calls. Only -1 means keep: 0 and -2
// are stored.
TEST(Setlab, SetsEveryWordButMinusOne) {
  std::array<std::int64_t, 9> IBUF = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  fld::SETLAB(IBUF, -1, -1, -1, -1, -1, -1, -1, -1);
  EXPECT_EQ(IBUF, (std::array<std::int64_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  fld::SETLAB(IBUF, 10, -1, -1, -1, 30, 0, -1, -2);
  EXPECT_EQ(IBUF, (std::array<std::int64_t, 9>{10, 2, 3, 4, 30, 0, 7, -2, 9}));
}

// Step and level take ten columns here and the dimensions eight: 12345678901 has eleven digits and
// 123456789 nine, so both print as asterisks, while -1234567 fills its eight exactly.
TEST(PrtlabDeathTest, PrintsLabelAsOneLine) {
  const ChildFile listing("unit6.txt");
  EXPECT_EXIT(
      {
        fld::units().open(6, listing.in_child(), fld::Form::formatted);
        fld::PRTLAB(label("GRID", 4, 2, 1));
        fld::PRTLAB(Label{fld::NC4TO8("  -1"), 12345678901, fld::NC4TO8("NEXT"), -1, 123456789,
                          -1234567, 7, -2});
        fld::normal_stop();
      },
      ::testing::ExitedWithCode(0), ::testing::MatchesRegex(""));
  EXPECT_EQ(listing.text(),
            " GRID        12  ABCD       500       4       2       0       1\n"
            "   -1**********  NEXT        -1********-1234567       7      -2\n");
}

}  // namespace
