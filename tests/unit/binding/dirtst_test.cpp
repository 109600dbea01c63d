#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "binding/binding.h"
#include "units/units.h"
#include "support/child_file.h"
#include "support/support.h"

namespace {

using fld::test::InDir;
using fld::test::read_file;
using fld::test::TempDir;
using fld::test::write_file;

std::string text(const fld::Text128& t) { return std::string(t.data(), t.size()); }
fld::Text128 blank_text(const std::string& s) {
  fld::Text128 t;
  t.fill(' ');
  s.copy(t.data(), t.size());
  return t;
}

// The path reaches the probe as one argument: no character of it is read by a shell.
TEST(DirtstTest, ProbesAPathLiterally) {
  TempDir dir;
  InDir in(dir.path());
  const std::string odd = "a dir; touch pwned $(touch pwned2) 'q\" `touch pwned3`";
  std::filesystem::create_directory(odd);
  bool LDIR = false;
  std::int64_t LENDIR = 0;
  fld::Text128 DIRNAM = blank_text("unchanged");
  fld::DIRTST(text(blank_text(odd)), LDIR, LENDIR, DIRNAM);
  EXPECT_TRUE(LDIR);
  EXPECT_EQ(LENDIR, static_cast<std::int64_t>(odd.size()));
  EXPECT_EQ(text(DIRNAM), text(blank_text(odd)));
  for (const char* f : {"pwned", "pwned2", "pwned3", ".tmp_dirtst"})
    EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST(DirtstTest, APlainFileIsNoDirectory) {
  TempDir dir;
  InDir in(dir.path());
  write_file("data.fld", "");
  bool LDIR = true;
  std::int64_t LENDIR = 0;
  fld::Text128 DIRNAM = blank_text("unchanged");
  for (const char* path : {"data.fld", "missing"}) {
    fld::DIRTST(text(blank_text(path)), LDIR, LENDIR, DIRNAM);
    EXPECT_FALSE(LDIR);
    EXPECT_EQ(LENDIR, static_cast<std::int64_t>(std::string(path).size()));
    EXPECT_EQ(text(DIRNAM), text(blank_text("unchanged")));
  }
}

// Whatever result file stands after the probe ran is taken as its answer, and then removed.
TEST(DirtstTest, ReadsAResultFileWhoeverWroteIt) {
  TempDir dir;
  InDir in(dir.path());
  write_file(".tmp_dirtst", "/elsewhere/" + std::string(200, 'd') + "\nsecond line\n");
  bool LDIR = false;
  std::int64_t LENDIR = 0;
  fld::Text128 DIRNAM{};
  fld::DIRTST(text(blank_text("not-a-directory")), LDIR, LENDIR, DIRNAM);
  EXPECT_TRUE(LDIR);
  EXPECT_EQ(LENDIR, 128);
  EXPECT_EQ(text(DIRNAM), ("/elsewhere/" + std::string(200, 'd')).substr(0, 128));
  EXPECT_FALSE(std::filesystem::exists(".tmp_dirtst"));
}

TEST(DirtstDeathTest, AnEmptyResultFileEndsTheRun) {
  const fld::test::ChildDir dir("dirtst");
  write_file(dir.file(".tmp_dirtst"), "");
  const auto child = [&] {
    InDir in(dir.path());
    bool LDIR = false;
    std::int64_t LENDIR = 0;
    fld::Text128 DIRNAM{};
    fld::DIRTST(text(blank_text("x")), LDIR, LENDIR, DIRNAM);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(134),
              "^\\.tmp_dirtst: record 1 at byte offset 0: the file ends before its first line\n"
              "run aborted: exit status 134\n");
}

TEST(OfappndTest, OpensAtTheEndOrCreates) {
  TempDir dir;
  const std::string text_file = dir.file("list"), records = dir.file("data"), fresh = dir.file("new");
  write_file(text_file, "old line\n");
  const std::string record = fld::test::words_record(std::vector<std::int64_t>{1, 2});
  write_file(records, record);
  std::int64_t IOS = -1;
  fld::OFAPPND(41, text_file + "   ", "FORMATTED", IOS);
  EXPECT_EQ(IOS, 0);
  fld::units().write(41, fld::Fmt().lit("new line"));
  fld::OFAPPND(42, records, "UNFORMATTED", IOS);
  EXPECT_EQ(IOS, 0);
  const std::int64_t words[] = {1, 2};
  EXPECT_EQ(fld::units().write_words(42, words), fld::Io::ok);
  fld::OFAPPND(43, fresh, "formatted", IOS);
  EXPECT_EQ(IOS, 0);
  for (int u : {41, 42, 43}) fld::units().close(u);
  EXPECT_EQ(read_file(text_file), "old line\nnew line\n");
  EXPECT_EQ(read_file(records), record + record);
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

// A failed open only reports its status; the unit keeps the connection it had.
TEST(OfappndTest, AFailureKeepsTheUnitsConnection) {
  TempDir dir;
  const std::string kept = dir.file("kept");
  fld::units().open(44, kept, fld::Form::formatted);
  std::int64_t IOS = 0;
  fld::OFAPPND(44, dir.file("no/such/dir/list"), "FORMATTED", IOS);
  EXPECT_EQ(IOS, ENOENT);
  fld::OFAPPND(44, dir.file("list"), "SIDEWAYS", IOS);
  EXPECT_EQ(IOS, EINVAL);
  fld::units().write(44, fld::Fmt().lit("still here"));
  fld::units().close(44);
  EXPECT_EQ(read_file(kept), "still here\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("list")));
}

}  // namespace
