#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string>

#include "runtime/runtime.h"
#include "support/child_file.h"
#include "support/expect.h"
#include "support/support.h"
#include "units/units.h"

namespace {

using fld::test::ChildFile;

using fld::test::kAbort;

std::string rule(char c, std::size_t n) { return std::string(n, c); }

struct Banner {
  const char* label;  // test name
  std::string NAME;
  std::int64_t N;
  int status;
  std::string line;
};
void PrintTo(const Banner& c, std::ostream* os) { *os << c.label; }

class XitDeathTest : public ::testing::TestWithParam<Banner> {};

// Every case first writes a line on unit 6 and a record on unit 10: both must be complete in
// their files once the process has ended, whichever way it ended.
TEST_P(XitDeathTest, PrintsBannerAndEnds) {
  const Banner& c = GetParam();
  const ChildFile listing("unit6.txt");
  const ChildFile records("unit10.bin");
  const auto child = [&] {
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    fld::units().open(10, records.in_child(), fld::Form::unformatted);
    fld::units().write(6, fld::Fmt().lit(" LAST LINE"));
    const std::array<std::int64_t, 2> words = {1, 2};
    (void)fld::units().write_words(10, words);
    fld::XIT(c.NAME, c.N);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(c.status),
              ::testing::MatchesRegex(c.status == 0 ? "" : kAbort));
  EXPECT_EQ(listing.text(), " LAST LINE\n" + c.line + "\n");
  EXPECT_EQ(c.line.size(), 104u);
  EXPECT_EQ(records.text(), fld::test::framed(fld::test::bytes64(1) + fld::test::bytes64(2)));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, XitDeathTest,
    ::testing::Values(
        Banner{"Zero", "PILLAR", 0, 0, "0--------  END  PILLAR  " + rule('-', 72) + "       0"},
        Banner{"Error", "PILLAR", -4, 134, "0********  END  PILLAR  " + rule('*', 72) + "      -4"},
        Banner{"LastAbortCode", "RECGET", -100, 134,
               "0********  END  RECGET  " + rule('*', 72) + "    -100"},
        Banner{"BelowAbortCodes", "RECGET", -101, 0,
               "0********  END  RECGET  " + rule('*', 72) + "    -101"},
        Banner{"CodeTooWide", "PILLAR", 123456789, 0,
               "0--------  END  PILLAR  " + rule('-', 72) + "********"},
        Banner{"WidestNegativeCode", "PILLAR", -1234567, 0,
               "0********  END  PILLAR  " + rule('*', 72) + "-1234567"},
        Banner{"LongNameCut", "JCLPNTLONG", 3, 0,
               "0--------  END  JCLPNTLO" + rule('-', 72) + "       3"},
        Banner{"ShortNamePadded", "XIT", -7, 134,
               "0********  END  XIT     " + rule('*', 72) + "      -7"}),
    [](const auto& info) { return std::string(info.param.label); });

// A record still in its buffer when the run stops and then lost must not end as a success.
TEST(StopDeathTest, LostWriteTurnsNormalStopIntoAbort) {
  const ChildFile listing("unit6.txt");
  const auto child = [&] {
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    fld::units().open(10, "/dev/full", fld::Form::unformatted);
    const std::array<std::int64_t, 1> words = {1};
    (void)fld::units().write_words(10, words);
    fld::XIT("PILLAR", 0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(134), ::testing::ContainsRegex(kAbort));
  EXPECT_EQ(listing.text(), "0--------  END  PILLAR  " + rule('-', 72) + "       0\n");
}

// A program of the library that writes with printf and std::cout and ends through XIT, or the
// stops themselves: its output is in its file, in the order written, before the banner, and what
// it wrote on std::clog comes before the abort notice. With the C++ streams out of step with C
// stdio they have buffers of their own, written out as well.
TEST(StopDeathTest, TheProgramsOwnOutputIsWrittenOutFirst) {
  static const struct {
    const char* what;
    bool synced;
    int end;  // 0: XIT with `code`; 1: normal_stop; 2: abort_run
    std::int64_t code;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"XIT, normal end", true, 0, 0, 0, "printf\ncout\n" + fld::test::banner("READER", 0),
       "clog\n"},
      {"XIT, abnormal end", true, 0, -3, 134, "printf\ncout\n" + fld::test::banner("READER", -3),
       "clog\n" + kAbort},
      {"XIT, streams of their own", false, 0, 0, 0,
       "printf\ncout\n" + fld::test::banner("READER", 0), "clog\n"},
      {"XIT, streams of their own, abnormal end", false, 0, -1, 134,
       "printf\ncout\n" + fld::test::banner("READER", -1), "clog\n" + kAbort},
      {"normal stop", true, 1, 0, 0, "printf\ncout\n", "clog\n"},
      {"run-time abort", false, 2, 0, 134, "printf\ncout\n", "clog\n" + kAbort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildFile out("stdout.txt");
    const auto child = [&] {
      if (!c.synced) std::ios::sync_with_stdio(false);
      const int fd = ::open(out.in_child().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(91);
      std::printf("printf\n");
      std::fflush(stdout);  // printf and cout share no buffer when out of step
      std::cout << "cout\n";
      std::clog << "clog\n";
      if (c.end == 1) fld::normal_stop();
      if (c.end == 2) fld::abort_run();
      fld::XIT("READER", c.code);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(c.status), ::testing::MatchesRegex(c.err));
    EXPECT_EQ(out.text(), c.out);
  }
}

// Output of the program's own that cannot be written is a lost write like any other.
TEST(StopDeathTest, LostProgramOutputTurnsNormalStopIntoAbort) {
  const ChildFile listing("unit6.txt");
  const auto child = [&] {
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(91);
    std::printf("lost\n");
    fld::XIT("READER", 0);
  };
  EXPECT_EXIT(
      child(), ::testing::ExitedWithCode(134),
      ::testing::MatchesRegex("cannot write the program's own buffered output: No space left "
                              "on device\n" +
                              kAbort));
  EXPECT_EQ(listing.text(), fld::test::banner("READER", 0));
}

}  // namespace
