// A read never inherits a fault: after a fault of every kind, reads at random offsets and in
// order give each pair, values and text included, as a fresh reader reading in order gives it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <pillar/fieldfile.h>

#include "support/fixtures.h"
#include "support/support.h"
#include "support/temp_dir.h"

namespace {

using fld::test::Pair;

// One pair as a fresh reader gives it.
struct Seen {
  std::int64_t offset = 0;
  pillar::Label label;
  std::vector<std::uint64_t> bits;  // the values' bit patterns, so that NaN compares too
  std::string text;
};

Seen seen(const pillar::Pair& p) {
  Seen s{p.offset, p.label, {}, std::string(p.text)};
  for (const double v : p.values) s.bits.push_back(std::bit_cast<std::uint64_t>(v));
  return s;
}

bool same(const Seen& a, const Seen& b) {
  return a.offset == b.offset && a.label.words() == b.label.words() && a.bits == b.bits &&
         a.text == b.text;
}

// Pairs of every density and kind, each level's values its own, so that a value of another pair
// cannot pass for the right one.
std::vector<Pair> sound() {
  fld::test::Gen gen;
  std::vector<Pair> pairs;
  pairs.push_back(gen.grid("TEMP", 0, 1000, 3, 1));
  pairs.push_back(gen.grid("TEMP", 0, 900, 3, 1));
  pairs.push_back(fld::test::text_pair("CHAR"));
  pairs.push_back(fld::test::quantized("QQ", 1, 5, 2, 2));
  pairs.push_back(fld::test::quantized("QQ", 2, 5, 2, 4));
  Pair raw = gen.grid("RAW", 0, 1, 4, 1);
  raw.npack = 0;
  pairs.push_back(raw);
  pairs.push_back(fld::test::text_pair("LABL"));
  pairs.push_back(gen.grid("TEMP", 6, 1000, 3, 1));
  return pairs;
}

struct Tail {
  std::string what, bytes;
  std::int64_t max_words = 0;  // the reader's; 0 for none
};

// The faulty tails a sound file may end in: each a fault of another kind.
std::vector<Tail> tails() {
  using fld::test::label_record;
  const std::string sixteen = fld::test::framed(std::string(16, '\0'));
  const std::vector<double> two = {1, 2}, three = {1, 2, 3};
  std::string bad_marker = fld::test::values_record(two);
  bad_marker[bad_marker.size() - 1] = 'x';
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {"a label calling for more words than the file holds",
       label_record("GRID", 1, "BIG", 1, 1000, 1000, 0, 1) + sixteen},
      {"a buffer too small",
       label_record("GRID", 1, "BIG", 1, 100, 100, 0, 1) +
           fld::test::values_record(std::vector<double>(10000, 1.5)),
       4096},
      {"a density out of range", label_record("GRID", 1, "DEN", 1, 2, 1, 0, 77) + sixteen},
      {"range words that are infinite", label_record("GRID", 1, "RNG", 1, 2, 1, 0, 2) +
                                            fld::test::quantized_record(-inf, 1, {0, 1}, 2)},
      {"markers that disagree", label_record("GRID", 1, "MRK", 1, 2, 1, 0, 1) + bad_marker},
      {"a data record cut short", label_record("GRID", 1, "CUT", 1, 3, 1, 0, 1) +
                                      fld::test::values_record(three).substr(0, 20)},
      {"a few bytes more", std::string("\x05\0\0", 3)},
  };
}

TEST(ReadAfterFault, EveryReadGivesThePairAFreshReaderGives) {
  fld::test::TempDir dir;
  const std::string path = dir.file("f.fld");
  std::mt19937 random(20270104);
  std::int64_t reads = 0, faults = 0;
  for (const Tail& tail : tails()) {
    SCOPED_TRACE(tail.what);
    const pillar::ReaderOptions options{.max_words = tail.max_words};
    fld::test::write_file(path, fld::test::on_disk(sound()) + tail.bytes);
    // What a fresh reader gives, in order, up to the fault.
    std::vector<Seen> want;
    {
      pillar::Reader fresh;
      ASSERT_TRUE(fresh.open(path, options));
      pillar::Pair p;
      while (fresh.next(p) == pillar::Outcome::pair) want.push_back(seen(p));
      ASSERT_EQ(fresh.next(p), pillar::Outcome::fault);
    }
    ASSERT_EQ(want.size(), sound().size());
    const std::int64_t bad = static_cast<std::int64_t>(fld::test::on_disk(sound()).size());
    for (int round = 0; round < 50; ++round) {
      pillar::Reader reader;
      ASSERT_TRUE(reader.open(path, options));
      pillar::Pair p;
      while (reader.next(p) == pillar::Outcome::pair) {
      }
      ++faults;
      for (int step = 0; step < 20; ++step) {
        const auto k = static_cast<std::size_t>(random() % (want.size() + 1));
        if (k == want.size()) {
          // The faulty pair again: the same fault, whatever came before.
          EXPECT_EQ(reader.read_at(bad, p), pillar::Outcome::fault);
          ++faults;
          continue;
        }
        ASSERT_EQ(reader.read_at(want[k].offset, p), pillar::Outcome::pair)
            << reader.fault().message;
        EXPECT_TRUE(same(seen(p), want[k])) << "pair at " << want[k].offset << " after a fault";
        ++reads;
        // And on in order from there, to the fault.
        for (std::size_t n = k + 1; n < want.size() && random() % 2 == 0; ++n) {
          ASSERT_EQ(reader.next(p), pillar::Outcome::pair) << reader.fault().message;
          EXPECT_TRUE(same(seen(p), want[n]))
              << "pair at " << want[n].offset << " read in order after a fault";
          ++reads;
        }
      }
    }
  }
  // 7 kinds of fault, 50 readers each, 20 steps each.
  EXPECT_GT(reads, 7 * 50 * 10);
  EXPECT_GT(faults, 7 * 50);
}

}  // namespace
