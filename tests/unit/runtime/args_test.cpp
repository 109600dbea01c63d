/*
 * Checks that a command line handed over by set_args is read back through arg_count, arg and
 * get_arg, with an index outside the list giving empty text or blanks rather than a failure. The
 * fixture owns the character arrays and the pointer table, and a test calls set_args before it
 * reads.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "runtime/args.h"
#include "units/units.h"

namespace fld {
namespace {

// Hands a command line over for the test's life, then an empty one.
class ArgsTest : public testing::Test {
 protected:
  // The strings are read in place from this fixture's arrays, so the hold on them is dropped
  // before they are destroyed.
  void TearDown() override { set_args(0, nullptr); }
  std::array<char, 7> prog_{"pillar"};
  std::array<char, 7> first_{"in.fld"};
  std::array<char, 1> empty_{""};
  std::array<char, 12> long_{"output=list"};
  std::array<char*, 5> argv_{prog_.data(), first_.data(), empty_.data(), long_.data(), nullptr};
};

TEST_F(ArgsTest, CountsTheArgumentsAfterTheProgramName) {
  set_args(4, argv_.data());
  EXPECT_EQ(arg_count(), 3);
  EXPECT_EQ(arg(0), "pillar");
  EXPECT_EQ(arg(1), "in.fld");
  EXPECT_EQ(arg(2), "");
  EXPECT_EQ(arg(3), "output=list");
  EXPECT_EQ(arg(4), "");
  EXPECT_EQ(arg(-1), "");
  // The strings are the caller's own, not copies.
  EXPECT_EQ(arg(1).data(), first_.data());
}

TEST_F(ArgsTest, GetArgCutsOrFillsWithBlanks) {
  set_args(4, argv_.data());
  static const struct {
    std::int64_t n;
    std::size_t size;
    const char* want;
  } cases[] = {
      {1, 10, "in.fld    "}, {1, 6, "in.fld"}, {1, 2, "in"},       {3, 6, "output"},
      {2, 3, "   "},         {4, 4, "    "},   {0, 8, "pillar  "}, {1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "argument " << c.n << " into " << c.size);
    // The '#' fill exposes any position get_arg leaves unwritten: "in.fld" into 10 must end in
    // four blanks.
    std::string out(c.size, '#');
    get_arg(c.n, out);
    EXPECT_EQ(out, c.want);
  }
}

TEST_F(ArgsTest, NoCommandLineMeansNoArguments) {
  set_args(0, nullptr);
  EXPECT_EQ(arg_count(), 0);
  EXPECT_EQ(arg(0), "");
  std::string out(4, '#');
  get_arg(1, out);
  EXPECT_EQ(out, "    ");
}

}  // namespace
}  // namespace fld
