// Damaged input, made at test time from a sound three-set file, and output that cannot be
// written: pillar either converts correctly or ends with status 134 and a line naming the file
// and what is wrong. Never a signal, never a hang (every run has a time limit), never status 0
// with data left out. The inputs that fuzzing ever found a fault with are run here too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/expect.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::banner;
using fld::test::columns;
using fld::test::Gen;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::progress;
using fld::test::read_file;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

constexpr int kTimeLimit = 20;  // seconds; a sound run of these files takes milliseconds
constexpr std::size_t kPairBytes = 72 + 24;  // a label record, then 2 values framed
using fld::test::abort_notice;

// Three sets T, U, V, each of 2 levels of 2 x 1 points: 6 pairs of 96 bytes.
struct ThreeSets {
  std::vector<std::vector<Pair>> sets;
  std::vector<Pair> pairs;
  ThreeSets() {
    Gen g;
    for (const char* name : {"T", "U", "V"}) {
      sets.push_back(g.levels("GRID", name, 2, 2, 1));
      pairs.insert(pairs.end(), sets.back().begin(), sets.back().end());
    }
  }
};

Result convert(const std::string& input, const std::vector<std::string>& env = {}) {
  TempDir dir;
  write_file(dir.file("in"), input);
  Result r = fld::test::run_pillar(dir.path(), {"in", "out"}, env, kTimeLimit);
  r.out += "\n--- out ---\n" + read_file(dir.file("out"));
  return r;
}

// A run ended by damage: status 134, one RECGET line that names the file, a record and a byte
// offset, the RECGET banner, and the output holding whole sets only, those of `kept`.
void expect_refused(const Result& r, const std::string& kept_columns) {
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, abort_notice(r));
  const std::string tail = banner("RECGET", -2) + "\n--- out ---\n" + kept_columns;
  EXPECT_TRUE(r.out.ends_with(tail)) << r.out.substr(0, r.out.find("--- out ---"));
  const std::size_t line = r.out.find("0 RECGET - CANNOT READ ");
  ASSERT_NE(line, std::string::npos) << r.out;
  const std::string text = r.out.substr(line, r.out.find('\n', line) - line);
  EXPECT_NE(text.find(": in: record "), std::string::npos) << text;
  EXPECT_NE(text.find(" at byte offset "), std::string::npos) << text;
}

// A file cut at any byte: at a pair boundary the run converts the sets of that prefix (the last
// one perhaps with fewer levels) and ends with status 0; anywhere else it ends with RECGET -2,
// and the sets before the damaged pair stay converted, except the one whose read-ahead pair was
// damaged.
TEST(CorruptInput, TruncatedAtEveryByte) {
  const ThreeSets f;
  const std::string whole = on_disk(f.pairs);
  ASSERT_EQ(whole.size(), 6 * kPairBytes);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    const Result r = convert(whole.substr(0, cut));
    ASSERT_FALSE(r.timed_out);
    const std::size_t pair = cut / kPairBytes;  // the pair the cut falls in, or the pairs kept
    if (cut == 0) {
      EXPECT_EQ(r.status, 134);
      EXPECT_EQ(r.out, "0** pillar(in,out)\n" + banner("PILLAR", -1) + "\n--- out ---\n");
    } else if (cut % kPairBytes == 0) {
      // `pair` whole pairs: the sets of two levels, then perhaps the first level of the next.
      std::vector<std::vector<Pair>> kept;
      for (std::size_t p = 0; p < pair; p += 2)
        kept.push_back({f.pairs.begin() + static_cast<std::ptrdiff_t>(p),
                        f.pairs.begin() + static_cast<std::ptrdiff_t>(std::min(p + 2, pair))});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "0** pillar(in,out)\n" +
                           progress(2, 1, static_cast<std::int64_t>(kept[0].size())) +
                           banner("PILLAR", 0) + "\n--- out ---\n" + columns(kept));
    } else {
      // Set s (pairs 2s and 2s + 1) is written once the pair after it has been read.
      std::vector<std::vector<Pair>> kept;
      for (std::size_t s = 0; 2 * s + 2 < pair; ++s) kept.push_back(f.sets[s]);
      expect_refused(r, columns(kept));
    }
  }
}

// Every record marker changed: one more, all bits inverted (a negative count, which says the
// record goes on), or its bytes reversed (a count near 2^30 or beyond the file). Each breaks the
// framing of its record; the sets before it stay converted as above.
TEST(CorruptInput, EveryMarkerChanged) {
  const ThreeSets f;
  const std::string whole = on_disk(f.pairs);
  struct Change {
    const char* what;
    std::int32_t (*apply)(std::int32_t);
  };
  const Change changes[] = {
      {"one more", [](std::int32_t m) { return m + 1; }},
      {"inverted", [](std::int32_t m) { return ~m; }},
      {"reversed",
       [](std::int32_t m) {
         return static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(m)));
       }},
  };
  for (std::size_t pair = 0; pair < 6; ++pair) {
    for (const std::size_t at : {0u, 68u, 72u, 92u}) {  // label lead, trail; data lead, trail
      for (const Change& c : changes) {
        const std::size_t offset = pair * kPairBytes + at;
        SCOPED_TRACE(std::string(c.what) + " marker at byte " + std::to_string(offset));
        std::string input = whole;
        std::int32_t m = 0;
        std::memcpy(&m, input.data() + offset, 4);
        m = c.apply(m);
        std::memcpy(input.data() + offset, &m, 4);
        std::vector<std::vector<Pair>> kept;
        for (std::size_t s = 0; 2 * s + 2 < pair; ++s) kept.push_back(f.sets[s]);
        expect_refused(convert(input), columns(kept));
      }
    }
  }
}

// Damaged label words on the first or the second pair of the first set. Dimensions of 2^31 or
// 2^62 points give a record far larger than any buffer, refused before it is read; density 33 is
// refused by the label check. A line on standard error names the label record.
TEST(CorruptInput, DamagedLabelWords) {
  const ThreeSets f;
  struct Case {
    std::string what;
    std::string tail;  // the lines from the error line to the banner
    std::size_t pair;
    int word;  // label word 5, 6 or 8
    std::int64_t value;
    std::string err = {};  // before the abort notice
  };
  std::vector<Case> cases;
  for (const std::size_t pair : {0u, 1u}) {
    const std::string where = "in: record " + std::to_string(2 * pair + 1) + " at byte offset " +
                              std::to_string(pair * kPairBytes) + ": ";
    for (const int word : {5, 6}) {
      for (const std::int64_t value : {std::int64_t{1} << 31, std::int64_t{1} << 62}) {
        // The other dimension is 1 beside word 5 and 2 beside word 6; a size past 64 bits is
        // the largest, less the label.
        std::int64_t words = 0;
        if (__builtin_mul_overflow(value, word == 6 ? 2 : 1, &words))
          words = std::numeric_limits<std::int64_t>::max() - 8;
        cases.push_back({"word " + std::to_string(word) + " = " + std::to_string(value),
                         " BUFFER IS TOO SMALL 18528\n" + banner("RECGET", -1), pair, word, value,
                         where + "the label calls for " + std::to_string(words) +
                             " data words; the buffer holds 18528\n"
                             "pillar: a data record of " +
                             std::to_string(words) +
                             " words is more than the input holds; its label (words 5, 6 and 8) "
                             "is damaged\n"});
      }
    }
    for (const std::int64_t density : {33, -77})
      cases.push_back({"density " + std::to_string(density),
                       "  7777" + fld::test::iw(density, 6) + "\n" + banner("LBLCHK", -1), pair, 8,
                       density,
                       where + "label word 8 holds packing density " + std::to_string(density) +
                           "; densities run from 0 to 32\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " on pair " + std::to_string(c.pair + 1));
    std::vector<Pair> pairs = f.pairs;
    Pair& p = pairs[c.pair];
    (c.word == 5 ? p.ilg : c.word == 6 ? p.jlat : p.npack) = c.value;
    const Result r = convert(on_disk(pairs));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, c.err + abort_notice(r));
    EXPECT_TRUE(r.out.ends_with(c.tail + "\n--- out ---\n")) << r.out;
  }
}

// Dimensions of no points on either pair of the first set: its two levels then differ in size,
// and at the first level's stride its columns would mix them. The run ends at the second level,
// naming its label record and both sizes, before anything is written. A negative dimension gives
// no layout at all: the run ends at that label, whichever pair it is.
TEST(CorruptInput, LabelsOfNoPointsMakeALevelOfAnotherSize) {
  const ThreeSets f;
  for (const std::size_t pair : {0u, 1u}) {
    for (const int word : {5, 6}) {
      for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-1}}) {
        SCOPED_TRACE("word " + std::to_string(word) + " = " + std::to_string(value) + " on pair " +
                     std::to_string(pair + 1));
        std::vector<Pair> pairs = f.pairs;
        (word == 5 ? pairs[pair].ilg : pairs[pair].jlat) = value;
        const Result r = convert(on_disk(pairs));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 134);
        EXPECT_EQ(r.err, abort_notice(r));
        const std::string damaged =
            word == 5 ? std::to_string(value) + " x 1" : "2 x " + std::to_string(value);
        if (value < 0) {
          EXPECT_EQ(r.out, "0** pillar(in,out)\n0 RECGET - CANNOT SIZE A FIELD: in: record " +
                               std::to_string(2 * pair + 1) + " at byte offset " +
                               std::to_string(96 * pair) + ": label words 5 and 6 (" + damaged +
                               ") are the field's dimensions, which are never negative\n" +
                               banner("RECGET", -2) + "\n--- out ---\n");
          continue;
        }
        const std::string level = pair == 1 ? damaged : "2 x 1";
        const std::string first = pair == 0 ? damaged : "2 x 1";
        EXPECT_EQ(r.out,
                  "0** pillar(in,out)\n0 GETSET2 - A LEVEL OF ANOTHER SIZE: in: record 3 at "
                  "byte offset 96: the level holds " +
                      level +
                      " values; the set's first "
                      "level holds " +
                      first + "\n" + banner("GETSET2", -1) + "\n--- out ---\n");
      }
    }
  }
}

// A big-endian file read in host order, and a host-order file read as big-endian: the first
// marker claims 2^30 bytes, refused at once without reading or allocating it. Read in the other
// byte order the first record is sound, so a line on standard error says which setting reads it.
TEST(CorruptInput, WrongByteOrderIsRefusedAtOnceAndNamed) {
  const ThreeSets f;
  struct {
    const char* what;
    std::string input;
    std::string setting;
    std::string hint;
  } const cases[] = {
      {"big-endian file in host order", on_disk(f.pairs, true), "GFORTRAN_CONVERT_UNIT=",
       "in: the file looks big-endian; set GFORTRAN_CONVERT_UNIT=big_endian\n"},
      {"host-order file as big-endian", on_disk(f.pairs), "GFORTRAN_CONVERT_UNIT=big_endian",
       "in: the file looks little-endian; unset GFORTRAN_CONVERT_UNIT or set it to native\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = convert(c.input, {c.setting});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out,
              "0** pillar(in,out)\n0 RECGET - CANNOT READ A LABEL RECORD: in: record 1 at byte "
              "offset 0: the record marker claims 1073741824 bytes but the file holds only "
              "572 more\n" +
                  banner("RECGET", -2) + "\n--- out ---\n");
    EXPECT_EQ(r.err, c.hint + abort_notice(r));
  }
}

// Output that takes nothing. A small output is still in the buffer when the last set is done: it
// is handed over before the run claims success, and its loss ends the run with the writer's
// code. A larger one is lost while the columns are written. A listing that cannot be written ends
// the run at its first line.
TEST(UnwritableOutput, EndsWithTheWritersCode) {
  const ThreeSets f;
  TempDir dir;
  write_file(dir.file("in"), on_disk(f.pairs));
  Gen g;
  write_file(dir.file("large"),
             on_disk(g.levels("GRID", "BIG", 2, 128, 128)));  // 1.6 MB of columns
  const Result small = fld::test::run_pillar(dir.path(), {"in", "/dev/full"}, {}, kTimeLimit);
  EXPECT_EQ(small.status, 134);
  EXPECT_EQ(small.out, "0** pillar(in,/dev/full)\n" + progress(2, 1, 2) +
                           "0 RECPUT - CANNOT WRITE THE COLUMNS: /dev/full: byte offset 0: cannot "
                           "write: No space left on device\n" +
                           banner("RECPUT", -2));
  // The line that says what failed and where comes first on standard error, then the notice.
  EXPECT_EQ(small.err, "/dev/full: byte offset 0: cannot write: No space left on device\n" +
                           abort_notice(small));

  const Result large = fld::test::run_pillar(dir.path(), {"large", "/dev/full"}, {}, kTimeLimit);
  EXPECT_EQ(large.status, 134);
  // Here the record that no longer fits the buffer, and so finds the buffer lost, is a label.
  EXPECT_EQ(large.out, "0** pillar(large,/dev/full)\n" + banner("RECPUT", -1));
  EXPECT_EQ(
      large.err,
      "/dev/full: record 21845 at byte offset 1048512: cannot write: No space left on device\n" +
          abort_notice(large));

  const Result listing =
      fld::test::run_pillar(dir.path(), {"in", "out", "/dev/full"}, {}, kTimeLimit);
  EXPECT_EQ(listing.status, 134);
  EXPECT_EQ(listing.out, "");
  EXPECT_EQ(listing.err,
            "/dev/full: cannot write: No space left on device\n" + abort_notice(listing));
}

// A listing sent into a pipe that nobody reads any more (`pillar in out | head -0`) is a failed
// write like any other: status 134 and a message, not death by SIGPIPE.
TEST(UnwritableOutput, ClosedPipeIsAFailedWrite) {
  const ThreeSets f;
  TempDir dir;
  write_file(dir.file("in"), on_disk(f.pairs));
  const Result r =
      fld::test::run_into_closed_pipe(PILLAR_EXECUTABLE, dir.path(), {"pillar", "in", "out"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, "standard output: cannot write: Broken pipe\n" + abort_notice(r));
}

// Every input kept from fuzzing (the seeds, and each one that found a fault) converts or ends
// with status 134 and an error line, in time.
TEST(CorruptInput, FuzzingInputs) {
  for (const char* folder : {"/fuzz/seeds", "/fuzz/regressions"}) {
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(TEST_SOURCE_DIR) + folder)) {
      SCOPED_TRACE(e.path().string());
      const Result r = convert(read_file(e.path().string()));
      ASSERT_FALSE(r.timed_out);
      EXPECT_TRUE(r.status == 0 || r.status == 134) << r.status;
      if (r.status == 134) {
        EXPECT_TRUE(r.err.starts_with(abort_notice(r))) << r.err;
        EXPECT_NE(r.out.find("0********  END  "), std::string::npos) << r.out;
      }
    }
  }
}

}  // namespace
