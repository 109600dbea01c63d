#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "support/child_file.h"
#include "support/support.h"
#include "units/units.h"

namespace {

using fld::test::InDir;
using fld::test::read_file;
using fld::test::TempDir;
using fld::test::write_file;

std::string text(const fld::Text128& t) { return std::string(t.data(), t.size()); }
// Blanks go in first because copy writes only the characters s has; a longer s is cut at the
// array's size.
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
  // Were a shell to read this name, the semicolon, the substitution or the backquotes would run
  // touch and leave a "pwned" file in the working directory.
  const std::string odd = "a dir; touch pwned $(touch pwned2) 'q\" `touch pwned3`";
  std::filesystem::create_directory(odd);
  // Starts at the opposite of the expected answer, so the call must set it.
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
    // The length is set even when the answer is no, and counts the name without its padding: 8 for
    // "data.fld", 7 for "missing". DIRNAM changes only for a directory.
    EXPECT_EQ(LENDIR, static_cast<std::int64_t>(std::string(path).size()));
    EXPECT_EQ(text(DIRNAM), text(blank_text("unchanged")));
  }
}

// The probe's result lies in a directory of the run's own: a file or a symbolic link named
// ".tmp_dirtst" in the working directory is neither read, nor written through, nor removed.
TEST(DirtstTest, AResultFileInTheWorkingDirectoryIsLeftAlone) {
  TempDir dir;
  InDir in(dir.path());
  std::filesystem::create_directory("a dir");
  write_file("target", "someone's data\n");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a file");
    if (link)
      std::filesystem::create_symlink("target", ".tmp_dirtst");
    else
      write_file(".tmp_dirtst", "/elsewhere\n");
    bool LDIR = true;
    std::int64_t LENDIR = 0;
    fld::Text128 DIRNAM = blank_text("unchanged");
    fld::DIRTST(text(blank_text("not-a-directory")), LDIR, LENDIR, DIRNAM);
    EXPECT_FALSE(LDIR);
    EXPECT_EQ(text(DIRNAM), text(blank_text("unchanged")));
    fld::DIRTST(text(blank_text("a dir")), LDIR, LENDIR, DIRNAM);
    EXPECT_TRUE(LDIR);
    EXPECT_EQ(text(DIRNAM), text(blank_text("a dir")));
    EXPECT_EQ(read_file("target"), "someone's data\n");
    EXPECT_EQ(
        link ? std::filesystem::read_symlink(".tmp_dirtst").string() : read_file(".tmp_dirtst"),
        link ? "target" : "/elsewhere\n");
    std::filesystem::remove(".tmp_dirtst");
  }
}

// The private directory is made under $TMPDIR and is gone once the answer is read.
TEST(DirtstTest, TheResultsDirectoryIsRemoved) {
  TempDir dir, tmp;
  InDir in(dir.path());
  const char* was = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards the pointer
  // serves only to tell unset from empty.
  const std::string kept = was != nullptr ? was : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  bool LDIR = false;
  std::int64_t LENDIR = 0;
  fld::Text128 DIRNAM{};
  // One path that is a directory and one that is missing, so the cleanup is checked after both
  // answers.
  fld::DIRTST(text(blank_text(".")), LDIR, LENDIR, DIRNAM);
  fld::DIRTST(text(blank_text("missing")), LDIR, LENDIR, DIRNAM);
  // Restored before the checks, so that later tests in this process don't inherit a temporary
  // directory that is about to go.
  if (was != nullptr)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(fld::test::entries(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(fld::test::entries(dir.path()), std::vector<std::string>{});
}

TEST(OfappndTest, OpensAtTheEndOrCreates) {
  TempDir dir;
  const std::string text_file = dir.file("list"), records = dir.file("data"),
                    fresh = dir.file("new");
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
  // The directory exists this time, so only the unknown form can fail; it must do so before the
  // file is created, as the last check shows.
  fld::OFAPPND(44, dir.file("list"), "SIDEWAYS", IOS);
  EXPECT_EQ(IOS, EINVAL);
  fld::units().write(44, fld::Fmt().lit("still here"));
  fld::units().close(44);
  EXPECT_EQ(read_file(kept), "still here\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("list")));
}

}  // namespace
