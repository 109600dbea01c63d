/*
 * Checks how Convert turns the text of a GFORTRAN_CONVERT_UNIT setting into a set of big-endian
 * units. Tables of settings go through parse on a fresh Convert per row; accepted ones are
 * compared as a whole unit set through big_units, refused ones by the exact reason. The
 * environment tests take the same text through from_environment instead. There the process
 * environment is shared state, so ConvertUnitSetting puts the variable back, and a malformed
 * setting, which ends the run, is tried in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fuzz/convert_properties.h"
#include "units/units.h"

namespace fld {
namespace {

// The big-endian units as ranges, "0-9,21-24,26-999", so a table can state a whole unit set.
std::string big_units(const Convert& c) {
  std::string out;
  for (int u = 0; u < kUnits; ++u) {
    // Goes on only at the first unit of a run, so each range is written once: for units 1, 2 and
    // 7, unit 1 writes "1-2", unit 2 is skipped and unit 7 writes "7". The test u > 0 keeps unit 0
    // from asking about unit -1.
    if (!c.big_endian(u) || (u > 0 && c.big_endian(u - 1))) continue;
    int last = u;
    while (last + 1 < kUnits && c.big_endian(last + 1)) ++last;
    if (!out.empty()) out += ',';
    out += std::to_string(u);
    if (last > u) out += '-' + std::to_string(last);
  }
  return out;
}

// A mode without a list applies to every unit, and the exceptions after it change single units:
// "big_endian;native:10-20,25" starts from 0-999 and takes out 10-20 and 25. A list with no mode
// before it counts as big-endian, so "1,3-4;native:3" leaves 1 and 4.
TEST(ConvertParse, ValidSettingsGiveTheirUnitSets) {
  static const struct {
    const char* text;
    const char* big;
  } cases[] = {
      {"", ""},
      {"native", ""},
      {"little_endian", ""},
      {"big_endian", "0-999"},
      {"swap", "0-999"},
      {"Big_Endian", "0-999"},
      {"BIG_ENDIAN:1,2", "1-2"},
      {"SwAp:7", "7"},
      {"big_endian:10-20;native:5", "10-20"},
      {"big_endian:10-20;native:15", "10-14,16-20"},
      {"little_endian;native:10-20,25", ""},
      {"big_endian;native:10-20,25", "0-9,21-24,26-999"},
      {"native;big_endian:7", "7"},
      {"10-20", "10-20"},
      {"1,3-4;native:3", "1,4"},
      {"big_endian:5-5", "5"},
      {"big_endian:1,2;little_endian:2", "1"},
      // A bare list takes the mode of the exception before it.
      {"big_endian;native:3;10-20", "0-2,4-9,21-999"},
      {"swap:1;5", "1,5"},
      {"little_endian;9", "9"},
      // Units beyond 999 concern no unit.
      {"big_endian:999,1000,5000-6000", "999"},
      {"big_endian:0-2147483647", "0-999"},
      {"big_endian:0005", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Convert conv;
    std::string why;
    ASSERT_TRUE(conv.parse(c.text, why)) << why;
    EXPECT_EQ(big_units(conv), c.big);
  }
}

// Character positions in the reasons count from 1 over the whole setting: in "big_endian: 1" the
// keyword fills 1 to 10, the colon is 11 and the blank 12.
TEST(ConvertParse, MalformedSettingsAreRefusedWithTheReason) {
  static const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"big_endain",
       "unknown keyword \"big_endain\"; expected native, swap, big_endian or little_endian"},
      {"bigendian:1",
       "unknown keyword \"bigendian\"; expected native, swap, big_endian or little_endian"},
      {"big_endian;nativ:1",
       "unknown keyword \"nativ\"; expected native, swap, big_endian or little_endian"},
      {"native:", "missing unit list after \"native:\""},
      {"big_endian:;native:1", "missing unit list after \"big_endian:\""},
      {"big_endian:20-10", "range 20-10 runs backwards"},
      {"big_endian:2147483648", "unit number 2147483648 is too large"},
      {"big_endian:1-99999999999999999999999", "unit number 99999999999999999999999 is too large"},
      {"big_endian: 1", "blank at character 12; blanks are not allowed"},
      {" big_endian", "blank at character 1; blanks are not allowed"},
      {"big_endian ", "blank at character 11; blanks are not allowed"},
      {"swap:1,\t2", "blank at character 8; blanks are not allowed"},
      {"big_endian;", "nothing after the last ';'"},
      {"big_endian;native", "\"native\" after ';' needs ':' and a unit list"},
      {"big_endian:1,,2", "unexpected ',' at character 14"},
      {"big_endian:1-", "missing unit number at the end"},
      {"big_endian:1,", "missing unit number at the end"},
      {"big_endian:-1", "unexpected '-' at character 12"},
      {"big_endian:1x", "unexpected 'x' at character 13"},
      {"big_endian:1:2", "unexpected ':' at character 13"},
      {"big_endian,native", "unexpected ',' at character 11"},
      {";big_endian", "unexpected ';' at character 1"},
      {"native:big_endian", "unexpected 'b' at character 8"},
      {"=big_endian", "unexpected '=' at character 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Convert conv;
    std::string why;
    EXPECT_FALSE(conv.parse(c.text, why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(ConvertParse, RefusedSettingLeavesTheUnitsAsTheyWere) {
  Convert conv;
  std::string why;
  ASSERT_TRUE(conv.parse("big_endian:3", why));
  // The part before ';' is valid by itself and would clear unit 3 if it took effect before the
  // backwards range was found.
  EXPECT_FALSE(conv.parse("native;big_endian:4-2", why));
  EXPECT_EQ(big_units(conv), "3");
  // An accepted setting replaces the earlier set instead of adding to it, so the empty one clears
  // unit 3.
  ASSERT_TRUE(conv.parse("", why));
  EXPECT_EQ(big_units(conv), "");
}

// Valid units run from 0 to kUnits - 1. The setting makes all of them big-endian, so the two false
// answers can come only from the unit number being out of range.
TEST(ConvertParse, UnitsOutsideTheTableAreNeverBigEndian) {
  Convert conv;
  std::string why;
  ASSERT_TRUE(conv.parse("big_endian", why));
  EXPECT_TRUE(conv.big_endian(0));
  EXPECT_TRUE(conv.big_endian(kUnits - 1));
  EXPECT_FALSE(conv.big_endian(-1));
  EXPECT_FALSE(conv.big_endian(kUnits));
}

// Sets GFORTRAN_CONVERT_UNIT (or unsets it for nullopt) for the object's life.
class ConvertUnitSetting {
 public:
  explicit ConvertUnitSetting(const std::optional<std::string>& value) {
    // The value is copied because the setenv or unsetenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(kName)) old_ = old;
    if (value) {
      setenv(kName, value->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }
  ~ConvertUnitSetting() {
    if (old_) {
      setenv(kName, old_->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "GFORTRAN_CONVERT_UNIT";
  // Stays nullopt when the variable was unset, which the destructor must tell apart from a
  // variable set to an empty string.
  std::optional<std::string> old_;
};

// Every setting kept from fuzzing the parser keeps the properties the fuzzing harness checks.
TEST(ConvertParse, FuzzingInputsKeepTheProperties) {
  const std::string root = std::string(TEST_SOURCE_DIR) + "/fuzz/convert/";
  for (const char* folder : {"seeds", "regressions"}) {
    // directory_iterator throws on a folder that does not exist.
    if (!std::filesystem::exists(root + folder)) continue;  // no finding kept yet
    for (const auto& e : std::filesystem::directory_iterator(root + folder)) {
      SCOPED_TRACE(e.path().string());
      std::ifstream in(e.path(), std::ios::binary);
      // istreambuf_iterator keeps blanks and line ends, which the parser must see. The extra
      // parentheses stop the line from being parsed as a function declaration.
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_EQ(fuzz::broken_convert_property(text), "");
    }
  }
}

// Each block ends the life of its setting, so the variable is restored before the next block saves
// it.
TEST(ConvertEnvironment, ReadsTheSetting) {
  {
    ConvertUnitSetting unset(std::nullopt);
    EXPECT_EQ(big_units(Convert::from_environment()), "");
  }
  {
    ConvertUnitSetting set("big_endian:1-2;native:2");
    EXPECT_EQ(big_units(Convert::from_environment()), "1");
  }
  {
    ConvertUnitSetting empty("");
    EXPECT_EQ(big_units(Convert::from_environment()), "");
  }
}

TEST(ConvertEnvironmentDeathTest, MalformedSettingEndsTheRunAbnormally) {
  static const struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"big_endain",
       "GFORTRAN_CONVERT_UNIT=\"big_endain\": unknown keyword \"big_endain\"; expected native, "
       "swap, big_endian or little_endian"},
      {"big_endian:10-20; native:5",
       "GFORTRAN_CONVERT_UNIT=\"big_endian:10-20; native:5\": blank at character 18; blanks are "
       "not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The statement runs in a child process, so its setenv does not reach the other tests.
    // ExitedWithCode accepts only a normal exit with that status, not death by a signal, and Eq
    // compares the whole of standard error where a plain string would be taken as a regular
    // expression.
    EXPECT_EXIT(
        {
          setenv("GFORTRAN_CONVERT_UNIT", c.value, 1);
          Convert::from_environment();
        },
        testing::ExitedWithCode(134),
        testing::Eq(std::string(c.line) + "\nrun aborted: exit status 134\n"));
  }
}

}  // namespace
}  // namespace fld
