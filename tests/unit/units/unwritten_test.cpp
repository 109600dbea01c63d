#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "support/child_file.h"
#include "support/support.h"
#include "units/units.h"

namespace {

using fld::test::ChildDir;
using fld::test::read_file;
using fld::test::write_file;

volatile double zero = 0.0;
volatile double result = 0.0;

// How a run ends, after it opened (and so created) the file "new" on unit 10 and wrote nothing.
struct End {
  const char* label;
  void (*end)();
  int status;
  const char* err;  // all of standard error
  bool removed;     // "new" is gone afterwards
};

const End kEnds[] = {
    {"XitErrorCode", [] { fld::XIT("PILLAR", -1); }, 134, "run aborted: exit status 134\n", true},
    {"Abort", [] { fld::abort_run(); }, 134, "run aborted: exit status 134\n", true},
    {"FloatingPointTrap",
     [] {
       fld::set_fp_traps();
       result = 1.0 / zero;
       fld::normal_stop();
     },
     134, "floating-point trap: division by zero\nrun aborted: exit status 134\n", true},
    {"LostLastWrite",  // a normal stop whose last write is lost
     [] {
       fld::units().open(11, "/dev/full", fld::Form::unformatted);
       const std::array<std::int64_t, 1> words = {1};
       (void)fld::units().write_words(11, words);
       fld::XIT("PILLAR", 0);
     },
     134, "/dev/full: cannot write: No space left on device\nrun aborted: exit status 134\n", true},
    // A normal end keeps it: an empty file is what such a run wrote.
    {"XitZero", [] { fld::XIT("PILLAR", 0); }, 0, "", false},
    {"XitBelowAbortCodes", [] { fld::XIT("PILLAR", -101); }, 0, "", false},
};

class UnwrittenDeathTest : public ::testing::TestWithParam<End> {};
void PrintTo(const End& c, std::ostream* os) { *os << c.label; }

// A file that the run created and never wrote is removed when the run fails, however it ends;
// the listing, which holds the command line, stays.
TEST_P(UnwrittenDeathTest, AFailedRunRemovesTheFileItCreated) {
  const End& c = GetParam();
  const ChildDir dir("unwritten");
  const auto child = [&] {
    fld::units().open(6, dir.file("list"), fld::Form::formatted);
    fld::units().write(6, fld::Fmt().lit("0** program(new)"));
    fld::units().open(10, dir.file("new"), fld::Form::unformatted);
    c.end();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(c.status), "^" + std::string(c.err) + "$");
  EXPECT_EQ(std::filesystem::exists(dir.file("new")), !c.removed);
  EXPECT_TRUE(std::filesystem::exists(dir.file("list")));
}

INSTANTIATE_TEST_SUITE_P(Ends, UnwrittenDeathTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.label); });

// Only a file that this run created and left empty is removed, and only while its name still
// leads to it: a file that existed before, one that holds records, and one put under the name by
// someone else all stay as they are.
TEST(UnwrittenDeathTest, OnlyTheRunsOwnEmptyFileIsRemoved) {
  const ChildDir dir("own");
  write_file(dir.file("old"), "");
  write_file(dir.file("old-records"), "kept bytes");
  const auto child = [&] {
    fld::Units& u = fld::units();
    u.open(6, dir.file("list"), fld::Form::formatted);
    u.open(10, dir.file("old"), fld::Form::unformatted);
    u.open(11, dir.file("old-records"), fld::Form::unformatted);
    u.open(12, dir.file("written"), fld::Form::unformatted);
    const std::array<std::int64_t, 1> words = {7};
    (void)u.write_words(12, words);
    u.open(13, dir.file("replaced"), fld::Form::unformatted);
    write_file(dir.file("other"), "");
    std::rename(dir.file("other").c_str(), dir.file("replaced").c_str());
    u.open(14, dir.file("moved"), fld::Form::unformatted);
    std::rename(dir.file("moved").c_str(), dir.file("moved-away").c_str());
    write_file(dir.file("moved"), "");
    fld::XIT("PILLAR", -1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(134), "");
  EXPECT_EQ(read_file(dir.file("old")), "");
  EXPECT_EQ(read_file(dir.file("old-records")), "kept bytes");
  EXPECT_EQ(read_file(dir.file("written")), fld::test::framed(fld::test::bytes64(7)));
  EXPECT_TRUE(std::filesystem::exists(dir.file("replaced")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("moved")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("moved-away")));
}

// A unit used before any open is connected to fort.N, created when missing, and a failed run
// removes that too when nothing was written in it.
TEST(UnwrittenDeathTest, ADefaultFileCreatedEmptyIsRemoved) {
  const ChildDir dir("default");
  const auto child = [&] {
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(90);
    fld::units().open(6, "list", fld::Form::formatted);
    std::array<std::int64_t, 1> words{};
    if (fld::units().read_words(1, words) != fld::Io::end) std::_Exit(91);
    fld::XIT("PILLAR", -1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(134), "");
  EXPECT_EQ(fld::test::entries(dir.path()), std::vector<std::string>{"list"});
}

}  // namespace
