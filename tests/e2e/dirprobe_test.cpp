// The directory probe: dirprobe, and DIRTST run from a program copied into a directory of the
// test's choosing, so that what lies beside it (and on PATH) is known.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/expect.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::entries;
using fld::test::read_file;
using fld::test::run_program;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

namespace fs = std::filesystem;

Result dirprobe(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"dirprobe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(DIRPROBE_EXECUTABLE, dir, argv);
}

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

TEST(Dirprobe, CreatesItsResultForADirectoryAlone) {
  TempDir dir;
  fs::create_directory(dir.file("a dir"));
  write_file(dir.file("file"), "");
  Result r = dirprobe(dir.path(), {"a dir", "result"});
  expect_status(r, 0);
  EXPECT_EQ(read_file(dir.file("result")), "a dir\n");
  r = dirprobe(dir.path(), {"file", "other"});
  expect_status(r, 1);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a dir", "file", "result"}));
}

// A result name that stands already, as a file or as a symbolic link to one, is refused: the file
// it leads to keeps its bytes.
TEST(Dirprobe, NeverWritesThroughALinkOrOverAFile) {
  TempDir dir;
  fs::create_directory(dir.file("d"));
  write_file(dir.file("precious"), "keep me\n");
  fs::create_symlink("precious", dir.file("link"));
  fs::create_symlink("missing", dir.file("dangling"));
  const struct {
    const char* result;
    const char* err;
  } cases[] = {
      {"link", "dirprobe: cannot create link: File exists\n"},
      {"dangling", "dirprobe: cannot create dangling: File exists\n"},
      {"precious", "dirprobe: cannot create precious: File exists\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const Result r = dirprobe(dir.path(), {"d", c.result});
    expect_status(r, 2, c.err);
    EXPECT_EQ(read_file(dir.file("precious")), "keep me\n");
  }
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A directory with the probing program copied into it, a bin directory to put on PATH, and a
// working directory.
struct Setting {
  TempDir root;
  std::string prog = root.file("prog/dirtst_program"), bin = root.file("bin"),
              work = root.file("work"), tmp = root.file("tmp");
  Setting() {
    for (const std::string& d : {root.file("prog"), bin, work, tmp}) fs::create_directory(d);
    fs::copy_file(DIRTST_PROGRAM, prog);
    fs::create_directory(work + "/a dir");
  }
  Result run(const std::string& path) const {
    return run_program(prog, work, {prog, path},
                       {"PATH=" + bin + ":/usr/bin:/bin", "TMPDIR=" + tmp});
  }
};

// Only the dirprobe beside the running program is run: one earlier on PATH is not, and without
// one beside it the path is taken for no directory, with a line saying why.
TEST(Dirtst, RunsOnlyTheProbeBesideTheProgram) {
  Setting s;
  write_script(s.bin + "/dirprobe", "touch \"$0.ran\"\necho \"$1\" > \"$2\"\n");
  Result r = s.run("a dir");
  expect_status(r, 0, "DIRTST: no dirprobe beside this program; a dir is taken for no directory\n");
  EXPECT_EQ(r.out, "0 5 \n");
  EXPECT_FALSE(fs::exists(s.bin + "/dirprobe.ran"));

  fs::copy_file(DIRPROBE_EXECUTABLE, s.root.file("prog/dirprobe"));
  r = s.run("a dir");
  expect_status(r, 0);
  EXPECT_EQ(r.out, "1 5 a dir\n");
  EXPECT_FALSE(fs::exists(s.bin + "/dirprobe.ran"));
  EXPECT_EQ(entries(s.work), std::vector<std::string>{"a dir"});
  EXPECT_EQ(entries(s.tmp), std::vector<std::string>{});
}

// The result's name is a fresh one under $TMPDIR, handed to the probe as one argument; an empty
// result ends the run, naming it, and its directory is removed all the same.
TEST(Dirtst, AnEmptyResultEndsTheRunAndLeavesNothing) {
  Setting s;
  write_script(s.root.file("prog/dirprobe"), "printf '%s\\n' \"$2\" > \"$0.args\"\n: > \"$2\"\n");
  const Result r = s.run("a dir");
  EXPECT_EQ(r.status, 134);
  const std::string result = read_file(s.root.file("prog/dirprobe.args"));
  ASSERT_TRUE(result.starts_with(s.tmp + "/dirtst-")) << result;
  EXPECT_TRUE(result.ends_with("/result\n")) << result;
  EXPECT_EQ(r.err, result.substr(0, result.size() - 1) +
                       ": record 1 at byte offset 0: the file ends before its first line\n" +
                       fld::test::kAbort);
  EXPECT_EQ(entries(s.tmp), std::vector<std::string>{});
  EXPECT_EQ(entries(s.work), std::vector<std::string>{"a dir"});
}

}  // namespace
