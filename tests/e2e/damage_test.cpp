// Damage that no writer makes, found where the record is read: quantized records whose range
// words cannot be unpacked, and labels that claim more values than 64-bit sizes hold. pillar ends
// with RECGET -2 and a line naming the record; fieldfile's commands fail with their one line.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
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
using fld::test::largest;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::progress;
using fld::test::quantized_record;
using fld::test::read_file;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

using fld::test::abort_notice;

// A set T of IEEE words, then a set Q of two quantized levels of 2 x 1 points whose second
// level has the range words XMIN and XMAX.
struct File {
  std::vector<Pair> t;
  std::vector<Pair> q;
  File(double xmin, double xmax, std::int64_t density) {
    Gen g;
    t = g.levels("GRID", "T", 2, 2, 1);
    for (std::int64_t level = 1; level <= 2; ++level) {
      Pair p{"GRID", 1, "Q", level, 2, 1, 0, density, {}, {}, {}};
      p.data = level == 1 ? quantized_record(-1.0, 1.0, {0, largest(density)}, density)
                          : quantized_record(xmin, xmax, {0, largest(density)}, density);
      q.push_back(p);
    }
  }
  std::string bytes() const { return on_disk(t) + on_disk(q); }
  // The byte offset of the damaged data record, the file's 8th record.
  std::size_t damaged_at() const { return on_disk(t).size() + on_disk(q[0]).size() + 72; }
};

struct Damage {
  const char* what;
  double xmin, xmax;
  std::string words;  // what the line says of them
};

std::vector<Damage> damages() {
  return {
      {"infinite XMIN", -INFINITY, 1.0,
       "the range words hold -inf and 1; a quantized record's range is finite"},
      {"NaN XMAX", 0.0, NAN,
       "the range words hold 0 and nan; a quantized record's range is finite"},
      {"a range past the largest real", -1e308, 1e308,
       "the range words hold -1e+308 and 1e+308, a range too wide to unpack"},
      {"a range whose largest integer passes the largest real", -DBL_MAX / 2, DBL_MAX / 2,
       "the range words hold -8.988465674311579e+307 and 8.988465674311579e+307, a range too wide "
       "to unpack"},
  };
}

TEST(DamagedRangeWords, EndPillarWithTheRecordNamed) {
  for (const Damage& d : damages()) {
    for (const std::int64_t density : {2, 4, 32}) {
      SCOPED_TRACE(std::string(d.what) + " at density " + std::to_string(density));
      const File f(d.xmin, d.xmax, density);
      TempDir dir;
      write_file(dir.file("in"), f.bytes());
      const Result r = fld::test::run_pillar(dir.path(), {"in", "out"}, {}, 20);
      EXPECT_EQ(r.status, 134);
      EXPECT_EQ(r.err, abort_notice(r));
      EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(2, 1, 2) +
                           "0 RECGET - CANNOT READ THE DATA RECORD: in: record 8 at byte offset " +
                           std::to_string(f.damaged_at()) + ": " + d.words + "\n" +
                           banner("RECGET", -2));
      EXPECT_EQ(read_file(dir.file("out")), columns(f.t));
    }
  }
}

TEST(DamagedRangeWords, FailEveryFieldfileCommand) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    const File f(d.xmin, d.xmax, 4);
    TempDir dir;
    write_file(dir.file("in"), f.bytes());
    for (const char* command : {"check", "ls", "dump"}) {
      SCOPED_TRACE(command);
      const Result r = fld::test::run_fieldfile(dir.path(), {command, "in"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "fieldfile: in: pair 4: data record at byte offset " +
                           std::to_string(f.damaged_at()) + ": " + d.words + "\n");
    }
  }
}

// The third IEEE word of a quantized "SPEC" record holds its first value, not a range: whatever
// it holds, the record is sound.
TEST(DamagedRangeWords, ASpecRecordsFirstValueIsNoRangeWord) {
  Pair p{"SPEC", 1, "VORT", 1, 2, 1, 0, 2, {}, {}, {}};
  std::string record = quantized_record(-1.0, 1.0, {0, largest(2), 7}, 2);
  // The first value goes between the range words and the payload.
  const std::string nan = fld::test::bytes64(0x7FF0000000000123);
  record = fld::test::framed(record.substr(4, 16) + nan + record.substr(20, record.size() - 24));
  p.data = record;
  TempDir dir;
  write_file(dir.file("in"), on_disk(std::vector<Pair>{p}));
  const Result r = fld::test::run_fieldfile(dir.path(), {"check", "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in: 1 pair, 1 set, no fault found\n");
}

// A label claiming 3450000000 x 2000000000 values (6.9e18, in 64 bits; not its bytes) in front of
// a small data record: check reports it as a size too large to hold.
TEST(HugeLabels, AreReportedByCheck) {
  Gen g;
  std::vector<Pair> pairs = g.levels("GRID", "T", 2, 2, 1);
  pairs[1].ilg = 3450000000;
  pairs[1].jlat = 2000000000;
  TempDir dir;
  write_file(dir.file("in"), on_disk(pairs));
  const Result r = fld::test::run_fieldfile(dir.path(), {"check", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "fieldfile: in: pair 2: label record at byte offset 96: label words 5 and 6 "
            "(3450000000 x 2000000000) give a size too large to hold\n");
}

}  // namespace
