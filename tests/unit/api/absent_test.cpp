// The list of time indexes at which an exported variable holds no set: runs are written as
// FIRST-LAST, and a list another program wrote is read leniently where it is still one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pillar/metadata.h>

namespace {

using pillar::absent_text;
using pillar::absent_times;

std::vector<bool> bits(const std::string& s) {
  std::vector<bool> v;
  for (const char c : s) v.push_back(c == '1');
  return v;
}

TEST(AbsentFields, TextNamesEachIndexWithoutASetAndJoinsRuns) {
  static const struct {
    const char* present;
    const char* want;
  } cases[] = {{"", ""},          {"111", ""},       {"0", "0"},
               {"101", "1"},      {"00", "0-1"},     {"1011110000", "1,6-9"},
               {"0100", "0,2-3"}, {"01010", "0,2,4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.present);
    EXPECT_EQ(absent_text(bits(c.present)), c.want);
    // What is written reads back as the indexes it names.
    std::vector<bool> absent = bits(c.present);
    absent.flip();
    EXPECT_EQ(absent_times(c.want, absent.size()), absent);
  }
}

TEST(AbsentFields, ReadsBlanksAndAnyOrderPassesOverIndexesBeyondTheTimes) {
  static const struct {
    const char* text;
    std::size_t times;
    const char* want;
  } cases[] = {{" ", 3, "000"},       {" 2 , 0 ", 3, "101"}, {"1-1", 3, "010"},
               {"2-9", 4, "0011"},    {"7,0", 2, "10"},      {"0-18446744073709551615", 2, "11"},
               {"1, 0 - 1", 3, "110"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(absent_times(c.text, c.times), bits(c.want));
  }
}

TEST(AbsentFields, RefusesWhatIsNoListOfIndexes) {
  for (const char* text : {"x", "1,", ",1", "1,,2", "-1", "3-1", "1-", "1.0", "+1", "1-2-3",
                           "18446744073709551616", "0x1", "1;2"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(absent_times(text, 4), std::nullopt);
  }
}

}  // namespace
