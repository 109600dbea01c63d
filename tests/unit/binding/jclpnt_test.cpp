/*
 * Checks how JCLPNT binds a list of unit numbers to a program's command-line arguments, and how it
 * refuses lists and arguments that do not fit. The calls run in death-test children, because they
 * change global state and may end the process. A child leaves its results in the files of a
 * ChildDir, on standard error and in its exit status, and the parent compares these afterwards.
 * Switches such as JCLPNTP.APPNDMD are therefore set inside the child, before the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "support/as_program.h"
#include "support/child_file.h"
#include "support/support.h"

namespace {

using fld::test::banner;
using fld::test::ChildDir;
using fld::test::read_file;
using fld::test::write_file;

// What a call bound, as one text: NF, then the nonzero entries of IUA, IUST and FD.
std::string bound(std::int64_t NF) {
  std::ostringstream s;
  s << "NF " << NF << " IUA";
  for (std::int64_t u : fld::JCLPNTU.IUA)
    if (u != 0) s << ' ' << u;
  s << " IUST";
  // Entry k belongs to unit k + 1, so the text shows unit numbers: IUST[4] appears as 5:-1.
  for (std::size_t k = 0; k < fld::JCLPNTU.IUST.size(); ++k)
    if (fld::JCLPNTU.IUST[k] != 0) s << ' ' << k + 1 << ':' << fld::JCLPNTU.IUST[k];
  s << " FD";
  for (std::size_t k = 0; k < fld::JCLPNTC.FD.size(); ++k)
    if (fld::JCLPNTC.FD[k] != 0) s << ' ' << k + 1 << ':' << fld::JCLPNTC.FD[k];
  return s.str();
}

// Runs, in a death-test child, the program "prog ARGS..." whose unit list is `list`: JCLPNT, then
// `after`.
template <class After>
[[noreturn]] void run_binding(const ChildDir& dir, const std::vector<std::int64_t>& list,
                              const std::vector<std::string>& args, After after) {
  std::vector<std::string> argv = {"prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  fld::test::as_program(dir, argv, [&] {
    // JCLPNT takes the length of the list in NF and gives back the number of bound units there, so
    // it needs a variable: three units and no arguments come back as 1.
    auto NF = static_cast<std::int64_t>(list.size());
    fld::JCLPNT(NF, list);
    after(NF);
  });
}

struct Binding {
  const char* label;
  std::vector<std::int64_t> list;
  std::vector<std::string> args;   // after the program name
  std::string bound;               // what bound() gives after the call
  std::string printed;             // what reached standard output
  std::vector<std::string> files;  // files the call must have created
};
void PrintTo(const Binding& b, std::ostream* os) { *os << b.label; }

class JclpntBindingTest : public testing::TestWithParam<Binding> {};

TEST_P(JclpntBindingTest, BindsTheListToTheArguments) {
  const Binding& b = GetParam();
  const ChildDir dir("binding");
  const auto child = [&] {
    // The name is relative: the child runs in dir, where the parent then finds the file. The
    // stream is a temporary, so the text is written out before the child ends.
    run_binding(dir, b.list, b.args, [](std::int64_t NF) { std::ofstream("bound") << bound(NF); });
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir.file("bound")), b.bound);
  EXPECT_EQ(read_file(dir.file("stdout")), b.printed);
  for (const std::string& f : b.files) EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;
}

// In each row a unit's FD entry is its place in the list plus 2, bound or not: in the first row
// units 1, 11 and 5 have 3, 4 and 5. A bound unit has IUST -1 if its list entry is negative or it
// is unit 5 or 6, and otherwise 1. A "_" leaves its unit out of IUA and NF, while unit 6 is bound
// even with no argument.
INSTANTIATE_TEST_SUITE_P(
    Lists, JclpntBindingTest,
    testing::Values(
        // Units 5 and 6 of the list come first in IUA, the positional units after them.
        Binding{"PositionalFormattedAndInput",
                {1, -11, 5},
                {"f.bin", "t.txt", "input=c"},
                "NF 3 IUA 5 1 11 IUST 1:1 5:-1 11:-1 FD 1:3 5:5 11:4",
                "0** prog(f.bin,t.txt,input=c)\n",
                {"f.bin", "t.txt", "c"}},
        Binding{"Unit5ByPosition",
                {5, 1},
                {"cards", "f"},
                "NF 2 IUA 5 1 IUST 1:1 5:-1 FD 1:4 5:3",
                "0** prog(input=cards,f)\n",
                {"cards", "f"}},
        Binding{"InputKeywordAnywhere",
                {1, 2, 5},
                {"input=c", "_"},
                "NF 1 IUA 5 IUST 5:-1 FD 1:3 2:4 5:5",
                "0** prog(input=c,_)\n",
                {"c"}},
        // At the position of unit 6 the whole argument is the printed-output file's name.
        Binding{"InputKeywordAtUnit6",
                {1, 2, 6},
                {"_", "_", "input=x"},
                "NF 1 IUA 6 IUST 6:-1 FD 1:3 2:4 6:5",
                "",
                {"input=x"}},
        Binding{"NoArguments",
                {1, 2, 6},
                {},
                "NF 1 IUA 6 IUST 6:-1 FD 1:3 2:4 6:5",
                "0** prog\n",
                {}}));

// The printed-output file gets the command line after what it already held.
TEST(JclpntOutputTest, AppendsTheCommandLineToTheListing) {
  const ChildDir dir("listing");
  write_file(dir.file("input=x"), "earlier\n");
  const auto child = [&] {
    fld::test::as_program(dir, {"prog", "_", "_", "input=x"}, [] {
      std::int64_t NF = 3;
      fld::JCLPNT(NF, 1, 2, 6);
    });
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir.file("input=x")), "earlier\n ** prog(_,_,output=input=x) **\n");
  EXPECT_EQ(read_file(dir.file("stdout")), "");
}

struct Refusal {
  const char* label;
  std::vector<std::int64_t> list;
  std::vector<std::string> args;
  std::int64_t code;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class JclpntRefusalDeathTest : public testing::TestWithParam<Refusal> {};

TEST_P(JclpntRefusalDeathTest, EndsTheRunWithItsCode) {
  const Refusal& r = GetParam();
  const ChildDir dir("refusal");
  // Nothing follows the call: if JCLPNT returned, the child would exit with 0 and the test would
  // fail.
  const auto child = [&] { run_binding(dir, r.list, r.args, [](std::int64_t) {}); };
  EXPECT_EXIT(child(), testing::ExitedWithCode(134), "run aborted: exit status 134\n");
  EXPECT_EQ(read_file(dir.file("stdout")), banner("JCLPNT", r.code));
}

// The parentheses in the first row make 91 entries of unit 1; braces would make a list of the two
// units 91 and 1. Code -5 covers both failures of the input keyword: no unit 5 in the list, and
// unit 5 already taken by position, as "a" takes it in Unit5BoundTwice.
INSTANTIATE_TEST_SUITE_P(
    Codes, JclpntRefusalDeathTest,
    testing::Values(Refusal{"MoreThan90Units", std::vector<std::int64_t>(91, 1), {}, -1},
                    Refusal{"MoreArgumentsThanUnits", {1}, {"a", "b"}, -2},
                    Refusal{"Unit97WithUnit5", {5, -97}, {}, -3},
                    Refusal{"Unit98WithUnit5", {98, 5}, {}, -3},
                    Refusal{"InputWithoutUnit5", {1, 2}, {"input=x"}, -5},
                    Refusal{"Unit5BoundTwice", {5, 1}, {"a", "input=b"}, -5},
                    Refusal{"UnitZeroReached", {1, 0}, {"a", "b"}, -6},
                    Refusal{"UnitAbove100Reached", {101}, {"a"}, -6}));

// A unit the program marks as reading an existing file refuses a name that is missing, before
// anything is opened for any argument; unmarked units and "_" are bound as before.
TEST(JclpntMustExistTest, RefusesAMissingFileBeforeOpeningAnything) {
  const struct {
    const char* what;
    std::vector<std::int64_t> list;
    std::vector<std::string> args;
    std::int64_t must;               // the marked unit
    std::string refusal;             // the line on standard error, or "" when bound
    std::vector<std::string> files;  // the directory afterwards
  } cases[] = {
      {"a missing input",
       {1, 2, 6},
       {"in", "out", "list"},
       1,
       "JCLPNT: cannot open in for unit 1: No such file or directory; the file must exist\n",
       {"stdout"}},
      {"a missing text input",
       {2, -12},
       {"out", "t.txt"},
       12,
       "JCLPNT: cannot open t.txt for unit 12: No such file or directory; the file must exist\n",
       {"stdout"}},
      {"a missing card file",
       {1, 5},
       {"out", "input=cards"},
       5,
       "JCLPNT: cannot open cards for unit 5: No such file or directory; the file must exist\n",
       {"stdout"}},
      {"an unmarked unit is created", {1, 2}, {"in", "out"}, 2, "", {"in", "out", "stdout"}},
      {"a placeholder is left unbound", {1, 2}, {"_", "out"}, 1, "", {"out", "stdout"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildDir dir("mustexist");
    // Picks the one row that marks unit 2: its file must exist beforehand, while the file of the
    // unmarked unit 1 is created by the call.
    if (c.must == 2) write_file(dir.file("out"), "");
    const auto child = [&] {
      // MUSTEX is indexed by the unit number less one. The mark is set in the child, so it is gone
      // for the next row.
      fld::JCLPNTE.MUSTEX[static_cast<std::size_t>(c.must - 1)] = true;
      run_binding(dir, c.list, c.args, [](std::int64_t) {});
    };
    if (c.refusal.empty()) {
      EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^$");
    } else {
      // The anchors allow nothing else on standard error. The message serves as a regular
      // expression, so a new row whose text has characters such as parentheses would need them
      // escaped.
      EXPECT_EXIT(child(), testing::ExitedWithCode(134),
                  "^" + c.refusal + "run aborted: exit status 134\n$");
      EXPECT_EQ(read_file(dir.file("stdout")), banner("JCLPNT", -8));
    }
    // The whole directory is compared, so a file opened before the refusal would show: in the
    // first row neither out nor list may appear.
    EXPECT_EQ(fld::test::entries(dir.path()), c.files);
  }
}

// In directory mode a first argument that names a directory is recorded but not opened, and the
// directory's name is left for the caller.
TEST(JclpntDirectoryTest, LeavesADirectoryArgumentUnopened) {
  const ChildDir dir("dirmode");
  std::filesystem::create_directory(dir.file("models"));
  for (const char* first : {"models", "plain"}) {
    const auto child = [&] {
      fld::test::as_program(dir, {"prog", first, "out"}, [] {
        // LDIR is request and answer in one: set before the call, it stays true for models and
        // comes back false for plain.
        fld::JCLPNTD.LDIR = true;
        std::int64_t NF = 2;
        fld::JCLPNT(NF, 1, 2);
        std::ofstream("bound") << bound(NF) << " LDIR " << fld::JCLPNTD.LDIR << " LENDIR "
                               << fld::JCLPNTD.LENDIR << " DIRNAM "
                               << std::string(fld::JCLPNTD.DIRNAM.data(), 7) << " open "
                               << fld::units().connected(1);
      });
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    // Seven characters of DIRNAM are compared: models and one blank of padding, or seven zero
    // bytes for plain. The zeros need the count constructor, as a literal would end at the first
    // one.
    const std::string is_dir = std::string(first) == "models"
                                   ? "LDIR 1 LENDIR 6 DIRNAM models  open 0"
                                   : "LDIR 0 LENDIR 5 DIRNAM " + std::string(7, '\0') + " open 1";
    EXPECT_EQ(read_file(dir.file("bound")), "NF 2 IUA 1 2 IUST 1:1 2:1 FD 1:3 2:4 " + is_dir)
        << first;
    EXPECT_FALSE(std::filesystem::exists(dir.file(".tmp_dirtst")));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("plain")));
}

// In append mode every argument file is opened at its end.
TEST(JclpntAppendTest, OpensArgumentFilesAtTheirEnd) {
  const ChildDir dir("append");
  const std::string record = fld::test::words_record(std::vector<std::int64_t>{7});
  write_file(dir.file("a.bin"), record);
  write_file(dir.file("b.txt"), "first line\n");
  const auto child = [&] {
    fld::test::as_program(dir, {"prog", "a.bin", "b.txt"}, [] {
      fld::JCLPNTP.APPNDMD = true;
      std::int64_t NF = 2;
      // Unit 1 is written unformatted and unit 12, negative in the list, as text, so both kinds of
      // file are tried.
      fld::JCLPNT(NF, 1, -12);
      const std::int64_t w = 7;
      (void)fld::units().write_words(1, {&w, 1});
      fld::units().write(12, fld::Fmt().lit("second line"));
    });
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  // The child writes the same word 7 that the file already held, so appending gives two equal
  // records where overwriting would leave one.
  EXPECT_EQ(read_file(dir.file("a.bin")), record + record);
  EXPECT_EQ(read_file(dir.file("b.txt")), "first line\nsecond line\n");
}

}  // namespace
