/*
 * Checks the text that Fmt builds from chained items. Each item appends to the same object and
 * returns it for the next call, and text() gives what has gathered so far. The cases cover field
 * widths, joining and line breaks, and the fixed capacity beyond which characters are dropped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "units/units.h"

namespace fld {
namespace {

// The sign counts towards the width: -7 fits in 2 but not in 1. A number that does not fit fills
// its whole field with asterisks, and width 0 gives nothing. The smallest value matters because
// its magnitude does not fit in the same signed type.
TEST(FmtI, RightAlignsOrFillsWithAsterisks) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  static const struct {
    std::int64_t v;
    int w;
    const char* want;
  } cases[] = {
      {0, 1, "0"},
      {0, 5, "    0"},
      {7, 3, "  7"},
      {-7, 3, " -7"},
      {-7, 2, "-7"},
      {-7, 1, "*"},
      {12345, 5, "12345"},
      {123456, 5, "*****"},
      {-1234, 5, "-1234"},
      {-12345, 5, "*****"},
      {kMax, 19, "9223372036854775807"},
      {kMax, 18, "******************"},
      {kMin, 20, "-9223372036854775808"},
      {kMin, 22, "  -9223372036854775808"},
      {kMin, 19, "*******************"},
      {42, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " with I" << c.w);
    EXPECT_EQ(Fmt().i(c.v, c.w).text(), c.want);
  }
}

TEST(FmtA, PadsOnTheLeftOrCutsOnTheRight) {
  static const struct {
    const char* text;
    int w;
    const char* want;
  } cases[] = {
      {"GRID", 4, "GRID"}, {"GRID", 6, "  GRID"}, {"GRID", 2, "GR"},
      {"GRID", 0, ""},     {"", 3, "   "},        {"A B", 5, "  A B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" with A" << c.w);
    EXPECT_EQ(Fmt().a(c.text, c.w).text(), c.want);
  }
}

// The word's own trailing blanks are part of its eight characters, so width 10 puts two blanks
// before all eight, and width 2 keeps the first two bytes.
TEST(FmtA, CharacterWordGivesItsBytesInMemoryOrder) {
  // The bytes 'G' 'R' 'I' 'D' ' ' ' ' ' ' ' ' at increasing addresses on this little-endian host.
  constexpr std::int64_t kGrid = 0x2020202044495247;
  static const struct {
    int w;
    const char* want;
  } cases[] = {{4, "GRID"}, {8, "GRID    "}, {10, "  GRID    "}, {2, "GR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(Fmt().a_word(kGrid, c.w).text(), c.want);
  }
  // Any byte travels as it is, a zero byte included.
  EXPECT_EQ(Fmt().a_word(0x0807060504030201, 8).text(), std::string("\1\2\3\4\5\6\7\10"));
  // The length is given because a string made from the bare literal would stop at the zero byte.
  EXPECT_EQ(Fmt().a_word(0x41, 2).text(), std::string("A\0", 2));
}

TEST(Fmt, ItemsJoinLeftToRightAndSlashStartsALine) {
  Fmt f;
  // Two blanks from x and two from right-aligning NAME in 6 make the four after "0". Of the two
  // slashes in a row, the first ends the NEXT line and the second leaves an empty one.
  f.lit("0").x(2).a("NAME", 6).i(-12, 4).slash().lit("NEXT").slash().slash().i(3, 2);
  EXPECT_EQ(f.text(), "0    NAME -12\nNEXT\n\n 3");
  EXPECT_EQ(Fmt().x(3).text(), "   ");
  EXPECT_EQ(Fmt().x(0).text(), "");
  EXPECT_EQ(Fmt().text(), "");
}

TEST(Fmt, LongOutputIsCutAtTheCapacity) {
  // One write holds 4096 characters.
  Fmt f;
  f.x(100000);
  const std::size_t full = f.text().size();
  EXPECT_EQ(full, 4096u);
  // Once the text is full, every kind of item is dropped without an error, the line break
  // included.
  f.lit("more").a("x", 50).i(123, 10).slash();
  EXPECT_EQ(f.text().size(), full);
  EXPECT_EQ(f.text(), std::string(full, ' '));

  // An item that straddles the end keeps the characters that fit.
  Fmt g;
  // 4093 blanks leave room for three characters, so ABC stays and DEF is lost.
  g.x(static_cast<int>(full) - 3).lit("ABCDEF");
  EXPECT_EQ(g.text(), std::string(full - 3, ' ') + "ABC");
}

}  // namespace
}  // namespace fld
