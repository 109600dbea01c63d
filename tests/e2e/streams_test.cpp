// pillar and fieldfile on pipes, FIFOs and devices, on an input changed while it is read, and on a
// listing that many runs append to at once. Every run has a time limit: a program that holds the
// other end of its own pipe never ends, and the test must say so instead of waiting with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/expect.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::abort_notice;
using fld::test::banner;
using fld::test::columns;
using fld::test::Gen;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::progress;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::run_pillar;
using fld::test::run_program;
using fld::test::same_bytes;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

constexpr int kLimit = 60;  // seconds; a run takes well under one

// Runs a shell command line in `dir`, with PILLAR and FIELDFILE naming the built programs.
Result shell(const std::string& dir, const std::string& command) {
  return run_program("/bin/sh", dir, {"sh", "-c", command},
                     {"PILLAR=" PILLAR_EXECUTABLE, "FIELDFILE=" FIELDFILE_EXECUTABLE}, kLimit);
}

std::string command_line(const std::string& in, const std::string& out) {
  return "0** " PILLAR_EXECUTABLE "(" + in + "," + out + ")\n";
}

// A t63-like input of 20 MB: 9 sets of 128 x 64 points on 35 levels.
struct LargeInput {
  TempDir dir;
  std::string reference;  // the columns of a run on the regular file
  std::string listing;    // its printed lines after the command line
  LargeInput() {
    std::string levels = "1";
    for (int l = 2; l <= 35; ++l) levels += "," + std::to_string(l);
    const Result made = run_fieldfile(
        dir.path(), {"make", "in.fld", "--kind", "GRID", "--dims", "128", "64", "--levels", levels,
                     "--steps", "9", "--name", "TEMP", "--density", "1"});
    EXPECT_EQ(made.status, 0) << made.err;
    const Result r = run_pillar(dir.path(), {"in.fld", "ref.col"}, {}, kLimit);
    EXPECT_EQ(r.status, 0) << r.err;
    reference = read_file(dir.file("ref.col"));
    listing = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(listing, progress(128, 64, 35) + banner("PILLAR", 0));
  }
};

const LargeInput& large_input() {
  static const LargeInput input;  // made once, removed when the tests end
  return input;
}

// The input through a pipe and through a FIFO, the output into a FIFO: the same columns and lines
// as from and to regular files, and the run ends by itself.
TEST(PillarStreams, PipesAndFifosCarryTheInputAndTheOutput) {
  const LargeInput& in = large_input();
  const std::string dir = in.dir.path();
  ASSERT_EQ(::mkfifo(in.dir.file("p").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(in.dir.file("q").c_str(), 0600), 0);
  static const struct {
    const char* what;
    const char* command;
    const char* in;
    const char* out;
    const char* columns;
  } cases[] = {
      {"a pipe as standard input", "cat in.fld | \"$PILLAR\" /dev/stdin pipe.col", "/dev/stdin",
       "pipe.col", "pipe.col"},
      {"a FIFO that cat writes", "cat in.fld > p & \"$PILLAR\" p fifo.col", "p", "fifo.col",
       "fifo.col"},
      {"a FIFO that cat reads", "cat q > got.col & \"$PILLAR\" in.fld q; s=$?; wait; exit $s",
       "in.fld", "q", "got.col"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = shell(dir, c.command);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, command_line(c.in, c.out) + in.listing);
    EXPECT_TRUE(same_bytes(read_file(in.dir.file(c.columns)), in.reference));
  }
}

// fieldfile reads a pipe as it reads the file.
TEST(PillarStreams, FieldfileListsAPipe) {
  const LargeInput& in = large_input();
  const Result file = run_fieldfile(in.dir.path(), {"ls", "in.fld"});
  ASSERT_EQ(file.status, 0);
  const Result r = shell(in.dir.path(), "cat in.fld | \"$FIELDFILE\" ls /dev/stdin");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, file.out);
}

// A reader that goes away early is a failed write, ended with 134 and the reason, never a hang
// or a success: the columns through a pipe into head, and through a FIFO.
TEST(PillarStreams, AReaderThatStopsEarlyIsAFailedWrite) {
  const LargeInput& in = large_input();
  const std::string dir = in.dir.path();
  ASSERT_EQ(::mkfifo(in.dir.file("early").c_str(), 0600), 0);
  static const struct {
    const char* what;
    const char* command;
    const char* out;
  } cases[] = {
      {"standard output into head",
       "{ \"$PILLAR\" in.fld /dev/stdout LIST1; echo $? > status1; } | head -c 1000 > /dev/null",
       "/dev/stdout"},
      {"a FIFO that head reads",
       "head -c 1000 early > /dev/null & \"$PILLAR\" in.fld early LIST2; echo $? > status2; wait",
       "early"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++k;
    const Result r = shell(dir, c.command);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(read_file(in.dir.file("status" + std::to_string(k))), "134\n");
    // The write that fails says where, before the notice.
    EXPECT_TRUE(r.err.starts_with(std::string(c.out) + ": record ")) << r.err;
    EXPECT_TRUE(
        r.err.ends_with(": cannot write: Broken pipe\n" + fld::test::pillar_abort("in.fld")))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(read_file(in.dir.file("LIST" + std::to_string(k))),
              " ** " PILLAR_EXECUTABLE "(in.fld," + std::string(c.out) + ",output=LIST" +
                  std::to_string(k) + ") **\n" + banner("RECPUT", -2));
  }
}

// A regular input ends where it ended when it was opened. Here it is cut to nothing while pillar
// converts its first set (held up by its output, a FIFO read only later), at a pair boundary
// that falls exactly where the unit's buffer ends: the next read finds no bytes there, which is
// a changed file, not the end of the input. Only the first set stays converted.
TEST(PillarStreams, AnInputCutWhileItIsReadIsAnError) {
  TempDir dir;
  Gen g;
  // Pairs of 72 + 8 + 8 x 32758 bytes: four fill the 1 MiB buffer.
  std::vector<std::vector<Pair>> sets;
  for (const char* name : {"A", "B", "C"}) sets.push_back(g.levels("GRID", name, 2, 16379, 2));
  std::string input;
  for (const auto& s : sets) input += on_disk(s);
  ASSERT_EQ(on_disk(sets[0]).size() * 2, std::size_t{1} << 20);
  write_file(dir.file("in"), input);
  ASSERT_EQ(::mkfifo(dir.file("q").c_str(), 0600), 0);

  Result r;
  std::thread run([&] {
    r = run_pillar(dir.path(), {"--max-words", "32758", "in", "q", "LIST"}, {}, kLimit);
  });
  std::string got;
  const int fd = ::open(dir.file("q").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char b[65536];
  ssize_t n = ::read(fd, b, 1);  // the first column: the input's first megabyte has been read
  ASSERT_EQ(n, 1);
  got.append(b, 1);
  ASSERT_EQ(::truncate(dir.file("in").c_str(), 0), 0);
  while ((n = ::read(fd, b, sizeof b)) > 0) got.append(b, static_cast<std::size_t>(n));
  ::close(fd);
  run.join();

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, abort_notice(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("LIST")),
            " ** pillar(in,q,output=LIST) **\n" + progress(16379, 2, 2) +
                "0 RECGET - CANNOT READ A LABEL RECORD: in: record 9 at byte offset 1048576: the "
                "file held " +
                std::to_string(input.size()) +
                " bytes when it was opened but holds 0 "
                "now: it was changed while being read; read it again once nothing writes it\n" +
                banner("RECGET", -2));
  EXPECT_TRUE(same_bytes(got, columns(sets[0])));
}

// Fifteen runs append to one listing at once: every command line and every banner is there, each
// line whole.
TEST(PillarStreams, RunsAppendingToOneListingKeepEveryLine) {
  TempDir dir;
  constexpr int kRuns = 15;
  const std::string sample = read_file(EXAMPLES_DIR "/sample.fld");
  std::string command;
  for (int k = 1; k <= kRuns; ++k) {
    write_file(dir.file("in" + std::to_string(k)), sample);
    command += "\"$PILLAR\" in" + std::to_string(k) + " out" + std::to_string(k) + " LIST & ";
  }
  const Result r = shell(dir.path(), command + "wait");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  std::multiset<std::string> lines;
  std::istringstream list(read_file(dir.file("LIST")));
  for (std::string line; std::getline(list, line);) lines.insert(line);
  const std::string done = banner("PILLAR", 0).substr(0, banner("PILLAR", 0).size() - 1);
  std::set<std::string> allowed = {"", "     8 BY     4 BY     4 LEVELS CONVERTED",
                                   " TO    32 COLUMNS OF     4 LEVELS EACH", done};
  for (int k = 1; k <= kRuns; ++k) {
    const std::string line = " ** " PILLAR_EXECUTABLE "(in" + std::to_string(k) + ",out" +
                             std::to_string(k) + ",output=LIST) **";
    EXPECT_EQ(lines.count(line), 1u) << line;
    allowed.insert(line);
  }
  EXPECT_EQ(lines.count(done), std::size_t{kRuns});
  for (const std::string& line : lines)
    EXPECT_TRUE(allowed.count(line)) << "a broken line: " << line;
  EXPECT_EQ(lines.size(), std::size_t{kRuns} * 6);
}

}  // namespace
