// Quantized levels of a set unpacked into G from the unit's buffer, against each pair read into
// IBUF and unpacked by RECUP2, as every quantized level was unpacked before: the same bits in G
// for every density, for records inside the buffered bytes and records that run past them, and
// the same end of the run for range words that cannot be unpacked.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "sets/sets.h"
#include "support/child_file.h"
#include "support/support.h"

namespace {

using fld::test::label_record;
using fld::test::TempDir;
using fld::test::words_record;

constexpr int kUnit = 37;
constexpr std::int64_t kSentinel = 0x5EE5EE5EE5EE5EE5;
constexpr std::size_t kBuffer = fld::Units::kBufferBytes;  // the first read fills it from byte 0

std::uint64_t mix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

struct Level {
  std::string kind;
  std::int64_t ilg, density;
  std::vector<std::int64_t> data;  // range words (and a SPEC record's first value), then payload
};

// Level k of a set: a zero of either sign, a constant field and ordinary ranges among the range
// words, every payload bit random (spare bits too, which unpacking must ignore).
Level level(const std::string& kind, std::int64_t ilg, std::int64_t density, int k,
            std::uint64_t seed) {
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  std::vector<std::int64_t> IBUF(8, 0);
  IBUF[0] = fld::NC4TO8(kind);
  IBUF[4] = ilg;
  IBUF[5] = 1;
  IBUF[7] = density;
  fld::LBLCHK(LEN, NWDS, NPACK, IBUF);
  std::vector<std::int64_t> data(static_cast<std::size_t>(LEN - 8));
  for (auto& w : data) w = static_cast<std::int64_t>(mix(seed));
  const double ranges[][2] = {{-0.0, 5.0}, {3.25, 3.25}, {-271.5, 318.125}, {1.0e-3, 2.0e-3}};
  data[0] = std::bit_cast<std::int64_t>(ranges[k % 4][0]);
  data[1] = std::bit_cast<std::int64_t>(ranges[k % 4][1]);
  if (kind == "SPEC") data[2] = std::bit_cast<std::int64_t>(k % 2 ? -0.0 : 17.5);
  return {kind, ilg, density, data};
}

std::string pair_bytes(const Level& l, std::int64_t at_level) {
  return label_record(l.kind, 1, "Q", at_level, l.ilg, 1, 0, l.density) + words_record(l.data);
}

// A density-1 pair, sized so that the buffer's first fill ends `into` bytes
// or a few more into what follows it.
std::string filler(std::size_t into) {
  const std::size_t values = (kBuffer - into - 80) / 8;
  return label_record("GRID", 1, "F", 1, static_cast<std::int64_t>(values), 1, 0, 1) +
         words_record(std::vector<std::int64_t>(values, 0x3FF0000000000000));
}

std::vector<double> through_ibuf(const std::string& path, std::size_t pairs, std::int64_t skip,
                                 std::size_t nwds) {
  std::vector<double> want;
  std::vector<std::int64_t> IBUF(8 + 2 * kBuffer / 8);
  fld::units().open(kUnit, path, fld::Form::unformatted);
  bool OK = false;
  for (std::int64_t k = 0; k < skip; ++k)
    fld::RECGET(kUnit, -1, 0, 0, 0, IBUF, static_cast<std::int64_t>(IBUF.size() - 8), OK);
  for (std::size_t k = 0; k < pairs; ++k) {
    fld::RECGET(kUnit, -1, 0, 0, 0, IBUF, static_cast<std::int64_t>(IBUF.size() - 8), OK);
    want.resize(want.size() + nwds);
    fld::RECUP2(want.data() + k * nwds, IBUF);
  }
  fld::units().close(kUnit);
  return want;
}

TEST(GetSet2QuantizedTest, LevelsUnpackedFromTheBufferAreThoseRecup2Unpacks) {
  constexpr int kLevels = 5;
  // Where the buffer's first 1 MiB ends: past the set, in the data record of its first, middle or
  // last level, or nowhere because each level is larger than the buffer.
  enum class Cut { none, first, middle, last, larger };
  const struct {
    const char* what;
    Cut cut;
  } cuts[] = {{"inside the buffer", Cut::none},
              {"the first level past the buffered bytes", Cut::first},
              {"a middle level past them", Cut::middle},
              {"the last level past them", Cut::last},
              {"levels larger than the buffer", Cut::larger}};
  for (std::int64_t density = 2; density <= 32; ++density) {
    for (const auto& cut : cuts) {
      for (const std::string kind : {"GRID", "SPEC"}) {
        if (kind == "SPEC" && cut.cut != Cut::none && cut.cut != Cut::middle) continue;
        // Levels larger than the buffer at the widths of one pass and at 12 bits only.
        if (cut.cut == Cut::larger && density != 2 && density != 4 && density != 5 && density != 8)
          continue;
        const std::int64_t ilg = cut.cut == Cut::larger
                                     ? static_cast<std::int64_t>(kBuffer / 8) * density * 9 / 8
                                     : (kind == "SPEC" ? 1500 : 3001);
        SCOPED_TRACE("density " + std::to_string(density) + ", " + kind + ", " + cut.what);
        std::vector<Level> levels;
        std::string set;
        for (int k = 0; k < kLevels; ++k) {
          const auto seed = static_cast<std::uint64_t>(density * 10 + k);
          levels.push_back(level(kind, ilg, density, k, seed));
          set += pair_bytes(levels.back(), k + 1);
        }
        const std::size_t R = set.size() / kLevels;
        const int cut_at = cut.cut == Cut::first ? 0 : cut.cut == Cut::middle ? 2 : kLevels - 1;
        std::string bytes;
        if (cut.cut == Cut::first || cut.cut == Cut::middle || cut.cut == Cut::last) {
          // The buffer's first fill ends in the middle of the data record of level cut_at + 1.
          const std::size_t before = static_cast<std::size_t>(cut_at) * R;
          bytes = filler(before + 72 + (R - 72) / 2);
          const std::size_t into = kBuffer - bytes.size() - before;
          ASSERT_GT(into, 80u);
          ASSERT_LT(into, R - 8);
        }
        const std::int64_t skip = bytes.empty() ? 0 : 1;  // the filler's pair
        bytes += set;
        TempDir dir;
        const std::string path = dir.file("in.fld");
        fld::test::write_file(path, bytes);
        const std::size_t nwds = static_cast<std::size_t>(ilg) * (kind == "SPEC" ? 2 : 1);
        const std::vector<double> want = through_ibuf(path, kLevels, skip, nwds);

        std::vector<double> G(kLevels * nwds + 3, -7.0);
        std::vector<std::int64_t> LEV(8);
        std::vector<std::int64_t> IBUF(8 + 2 * kBuffer / 8, kSentinel);
        fld::units().open(kUnit, path, fld::Form::unformatted);
        std::int64_t NLEV = 0;
        bool OK = false, FITS = false;
        if (skip != 0) {  // the filler's pair, read alone so that nothing reads ahead of it
          fld::RECGET(kUnit, -1, 0, 0, 0, IBUF, static_cast<std::int64_t>(IBUF.size() - 8), OK);
          std::fill(IBUF.begin(), IBUF.end(), kSentinel);
        }
        fld::GETSET2(kUnit, G, LEV, NLEV, IBUF, static_cast<std::int64_t>(IBUF.size() - 8), OK,
                     FITS);
        fld::units().close(kUnit);
        ASSERT_TRUE(OK && FITS);
        ASSERT_EQ(NLEV, kLevels);
        EXPECT_EQ(IBUF[3], kLevels);
        for (std::size_t k = 0; k < want.size(); ++k)
          ASSERT_EQ(std::bit_cast<std::int64_t>(G[k]), std::bit_cast<std::int64_t>(want[k]))
              << "G(" << k + 1 << ")";
        EXPECT_EQ(G[want.size()], -7.0);  // nothing past the set
        // The set ends the file. IBUF holds the last level's range words whichever way it came,
        // and past them the words of the last level that came through IBUF: the one past the
        // buffered bytes, each level when they are larger than the buffer, none when all are
        // in the buffer.
        EXPECT_EQ(IBUF[9], levels.back().data[1]);
        const std::int64_t past = cut.cut == Cut::none     ? kSentinel
                                  : cut.cut == Cut::larger ? levels.back().data[2]
                                                           : levels[cut_at].data[2];
        EXPECT_EQ(IBUF[10], past);
      }
    }
  }
}

// Range words that no writer makes end the run at the record, with RECGET's line, whether the
// record is unpacked from the buffer or from IBUF.
TEST(GetSet2QuantizedDeathTest, RangeWordsEndTheRunAsThroughIbuf) {
  for (const bool past_buffer : {false, true}) {
    SCOPED_TRACE(past_buffer ? "past the buffered bytes" : "inside the buffer");
    std::vector<Level> levels;
    std::string set;
    for (int k = 0; k < 3; ++k) {
      levels.push_back(level("GRID", 3001, 4, k, static_cast<std::uint64_t>(k)));
      constexpr double kInf = std::numeric_limits<double>::infinity();
      if (k == 1) levels.back().data[1] = std::bit_cast<std::int64_t>(kInf);
      set += pair_bytes(levels.back(), k + 1);
    }
    const std::size_t R = set.size() / 3;
    std::string bytes = past_buffer ? filler(R + 72 + (R - 72) / 2) : std::string();
    bytes += set;
    const fld::test::ChildDir dir(past_buffer ? "range-past" : "range-inside");
    const std::string path = dir.file("in.fld");
    if (!fld::test::ChildDir::in_child()) fld::test::write_file(path, bytes);

    const fld::test::ChildFile reference("through-ibuf"), listing("getset2");
    const auto read = [&](bool by_set) {
      fld::units().open(6, (by_set ? listing : reference).in_child(), fld::Form::formatted);
      fld::units().open(kUnit, path, fld::Form::unformatted);
      static std::vector<double> G(4 * 3001);
      static std::vector<std::int64_t> LEV(8);
      static std::vector<std::int64_t> IBUF(8 + 2 * kBuffer / 8);
      const auto MAXPK = static_cast<std::int64_t>(IBUF.size() - 8);
      bool OK = true, FITS = true;
      std::int64_t NLEV = 0;
      while (OK) {
        if (by_set)
          fld::GETSET2(kUnit, G, LEV, NLEV, IBUF, MAXPK, OK, FITS);
        else
          fld::RECGET(kUnit, -1, 0, 0, 0, IBUF, MAXPK, OK);
      }
      fld::normal_stop();
    };
    EXPECT_EXIT(read(false), ::testing::ExitedWithCode(134),
                ::testing::ContainsRegex("run aborted: exit status 134\n"));
    EXPECT_EXIT(read(true), ::testing::ExitedWithCode(134),
                ::testing::ContainsRegex("run aborted: exit status 134\n"));
    if (fld::test::ChildDir::in_child()) continue;  // a child checks nothing of its own
    EXPECT_NE(reference.text().find("the range words hold "), std::string::npos)
        << reference.text();
    EXPECT_NE(reference.text().find(" and inf; a quantized record's range is finite"),
              std::string::npos)
        << reference.text();
    EXPECT_EQ(listing.text(), reference.text());
    const std::string banner = fld::test::banner("RECGET", -2);
    ASSERT_GT(reference.text().size(), banner.size());
    EXPECT_EQ(reference.text().substr(reference.text().size() - banner.size()), banner);
  }
}

}  // namespace
