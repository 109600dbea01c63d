// Damaged input, made at test time from a sound three-set file: pillar either converts correctly
// or ends with status 134 and a line naming the file, the record and its byte offset. Never a
// signal, never a hang (every run has a time limit), never status 0 with data left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::banner;
using fld::test::columns;
using fld::test::Gen;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::read_file;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

constexpr int kTimeLimit = 20;  // seconds; a sound run of these files takes milliseconds
constexpr std::size_t kPairBytes = 72 + 24;  // a label record, then 2 values framed
const std::string kAbort = "run aborted: exit status 134\n";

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

// The printed lines before the banner when the first set (of `nlev` levels) was converted.
std::string progress(std::int64_t nlev) {
  return "     2 BY     1 BY     " + std::to_string(nlev) + " LEVELS CONVERTED\n\n" +
         " TO     2 COLUMNS OF     " + std::to_string(nlev) + " LEVELS EACH\n\n";
}

// A run ended by damage: status 134, one RECGET line that names the file, a record and a byte
// offset, the RECGET banner, and the output holding whole sets only, those of `kept`.
void expect_refused(const Result& r, const std::string& kept_columns) {
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, kAbort);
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
      EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(static_cast<std::int64_t>(kept[0].size())) +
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
      {"reversed", [](std::int32_t m) {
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

// A big-endian file read in host order, and a host-order file read as big-endian: the first
// marker claims 2^30 bytes (or 2^30 and more), refused at once without reading or allocating it.
TEST(CorruptInput, WrongByteOrderIsRefusedAtOnce) {
  const ThreeSets f;
  struct {
    const char* what;
    std::string input;
    std::string setting;
  } const cases[] = {
      {"big-endian file in host order", on_disk(f.pairs, true), "GFORTRAN_CONVERT_UNIT="},
      {"host-order file as big-endian", on_disk(f.pairs), "GFORTRAN_CONVERT_UNIT=big_endian"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = convert(c.input, {c.setting});
    expect_refused(r, "");
    EXPECT_NE(r.out.find("in: record 1 at byte offset 0: the record marker claims 1073741824 bytes"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
