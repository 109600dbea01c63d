#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "sets/sets.h"
#include "support/support.h"

namespace {

using fld::test::label_record;
using fld::test::TempDir;
using fld::test::values_record;
using fld::test::words_record;

struct Pair {
  const char* kind;
  std::int64_t step;
  const char* name;
  std::int64_t level;
};

// A field file of density-1 pairs of 2 x 1 values; value k of a pair is level * 10 + k. "LABL"
// pairs carry their 10 text words, "CHAR" pairs 2.
std::string field_file(const std::vector<Pair>& pairs, std::int64_t ilg = 2,
                       std::int64_t jlat = 1) {
  std::string bytes;
  for (const Pair& p : pairs) {
    const std::string kind = p.kind;
    bytes += label_record(kind, p.step, p.name, p.level, ilg, jlat, 0, 1);
    if (kind == "LABL" || kind == "CHAR") {
      bytes += words_record(std::vector<std::int64_t>(kind == "LABL" ? 10 : 2, 0x2020202020202020));
    } else {
      const std::int64_t n = ilg * jlat * (kind == "SPEC" ? 2 : 1);
      std::vector<double> v;
      for (std::int64_t k = 1; k <= n; ++k) v.push_back(static_cast<double>(p.level * 10 + k));
      bytes += values_record(v);
    }
  }
  return bytes;
}

// Reads every set of a file and describes each: its levels, then the step and level of the label
// it returned.
std::string sets_of(const std::string& bytes, int unit) {
  TempDir dir;
  fld::test::write_file(dir.file("in.fld"), bytes);
  fld::units().open(unit, dir.file("in.fld"), fld::Form::unformatted);
  std::vector<double> G(64);
  std::vector<std::int64_t> LEV(8);
  std::array<std::int64_t, 8 + 64> IBUF{};
  std::ostringstream s;
  for (int calls = 0; calls < 10; ++calls) {
    std::int64_t NLEV = -1;
    bool OK = false, FITS = false;
    fld::GETSET2(unit, G, LEV, NLEV, IBUF, 64, OK, FITS);
    if (!OK) {
      s << "none " << NLEV;
      break;
    }
    s << "[";
    for (std::int64_t k = 0; k < NLEV; ++k) s << (k ? " " : "") << LEV[static_cast<std::size_t>(k)];
    s << "] step " << IBUF[1] << " level " << IBUF[3] << "; ";
  }
  fld::units().close(unit);
  return s.str();
}

struct Sets {
  const char* label;
  std::vector<Pair> pairs;
  std::string sets;
};
void PrintTo(const Sets& c, std::ostream* os) { *os << c.label; }

class SetBoundaryTest : public testing::TestWithParam<Sets> {};

TEST_P(SetBoundaryTest, FindsTheSets) {
  EXPECT_EQ(sets_of(field_file(GetParam().pairs), 31), GetParam().sets);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SetBoundaryTest,
    testing::Values(
        Sets{"NextStepEndsASet",
             {{"GRID", 1, "T", 1000},
              {"GRID", 1, "T", 850},
              {"GRID", 1, "T", 500},
              {"GRID", 2, "T", 1000},
              {"GRID", 2, "T", 850},
              {"GRID", 2, "T", 500}},
             "[1000 850 500] step 1 level 500; [1000 850 500] step 2 level 500; none 0"},
        Sets{"NameChangeEndsASet",
             {{"GRID", 1, "T", 1000}, {"GRID", 1, "T", 850}, {"GRID", 1, "U", 1000}},
             "[1000 850] step 1 level 850; [1000] step 1 level 1000; none 0"},
        Sets{"StepIsNotCompared",
             {{"GRID", 1, "T", 1000}, {"GRID", 1, "T", 850}, {"GRID", 2, "T", 500}},
             "[1000 850 500] step 2 level 500; none 0"},
        Sets{"OnlyTheFirstLevelReturning",
             {{"GRID", 1, "T", 1000}, {"GRID", 1, "T", 850}, {"GRID", 1, "T", 850}},
             "[1000 850 850] step 1 level 850; none 0"},
        Sets{"TextPairsEndAndPrecedeSets",
             {{"LABL", 0, "INFO", 0},
              {"GRID", 1, "T", 1000},
              {"CHAR", 0, "NOTE", 0},
              {"GRID", 1, "T", 850},
              {"LABL", 0, "INFO", 0}},
             "[1000] step 1 level 1000; [850] step 1 level 850; none 0"},
        Sets{"OtherKindJoinsTheSet",
             {{"GRID", 1, "T", 1000}, {"ZONL", 1, "T", 850}},
             "[1000 850] step 1 level 850; none 0"},
        Sets{"OnlyTextPairs", {{"LABL", 0, "INFO", 0}, {"CHAR", 0, "NOTE", 0}}, "none 0"},
        Sets{"Empty", {}, "none 0"},
        Sets{"SinglePair", {{"GRID", 7, "T", 1}}, "[1] step 7 level 1; none 0"}));

// Level k is unpacked from (k - 1) * NWDS, NWDS doubled for "SPEC".
TEST(GetSet2Test, UnpacksEachLevelIntoItsSlot) {
  for (const char* kind : {"GRID", "SPEC"}) {
    TempDir dir;
    fld::test::write_file(dir.file("in.fld"),
                          field_file({{kind, 1, "T", 1}, {kind, 1, "T", 2}}, 3, 1));
    fld::units().open(32, dir.file("in.fld"), fld::Form::unformatted);
    std::vector<double> G(16, -1.0);
    std::vector<std::int64_t> LEV(4);
    std::array<std::int64_t, 8 + 64> IBUF{};
    std::int64_t NLEV = 0;
    bool OK = false, FITS = false;
    fld::GETSET2(32, G, LEV, NLEV, IBUF, 64, OK, FITS);
    fld::units().close(32);
    ASSERT_TRUE(OK && FITS);
    EXPECT_EQ(NLEV, 2);
    const std::size_t NWDS = std::string(kind) == "SPEC" ? 6 : 3;
    for (std::size_t k = 0; k < NWDS; ++k) {
      EXPECT_EQ(G[k], 11.0 + static_cast<double>(k)) << kind << k;
      EXPECT_EQ(G[NWDS + k], 21.0 + static_cast<double>(k)) << kind << k;
    }
    EXPECT_EQ(G[2 * NWDS], -1.0) << kind;
  }
}

// Nothing is stored past the arrays it is given, but the whole set is read: the next call
// starts at the next set.
TEST(GetSet2Test, StoresNothingPastItsArrays) {
  const std::vector<Pair> pairs = {
      {"GRID", 1, "T", 1}, {"GRID", 1, "T", 2}, {"GRID", 1, "T", 3}, {"GRID", 1, "U", 1}};
  struct {
    std::size_t values, levels;
  } const limits[] = {{5, 8}, {6, 2}};
  for (const auto& limit : limits) {
    TempDir dir;
    fld::test::write_file(dir.file("in.fld"), field_file(pairs));
    fld::units().open(33, dir.file("in.fld"), fld::Form::unformatted);
    std::vector<double> store(limit.values + 1, -1.0);
    std::vector<std::int64_t> levels(limit.levels + 1, -1);
    std::array<std::int64_t, 8 + 64> IBUF{};
    std::int64_t NLEV = 0;
    bool OK = false, FITS = true;
    fld::GETSET2(33, std::span(store).first(limit.values), std::span(levels).first(limit.levels),
                 NLEV, IBUF, 64, OK, FITS);
    EXPECT_TRUE(OK);
    EXPECT_FALSE(FITS);
    EXPECT_EQ(NLEV, 3);
    EXPECT_EQ(store[limit.values], -1.0);
    EXPECT_EQ(levels[limit.levels], -1);
    fld::GETSET2(33, store, levels, NLEV, IBUF, 64, OK, FITS);
    EXPECT_TRUE(OK && FITS);
    EXPECT_EQ(NLEV, 1);
    EXPECT_EQ(IBUF[2], fld::NC4TO8("U"));
    fld::units().close(33);
  }
}

// A level of one of the sets below: its label words and its data words as they lie on disk.
struct Level {
  const char* kind;
  const char* name;
  std::int64_t level, ilg, jlat, density;
  std::vector<std::int64_t> data;
};

std::vector<std::int64_t> pattern(std::size_t n, std::int64_t seed) {
  std::vector<std::int64_t> w(n);
  for (std::size_t k = 0; k < n; ++k)
    w[k] = std::bit_cast<std::int64_t>(static_cast<double>(seed) * 1000.0 + static_cast<double>(k) +
                                       0.5);
  return w;
}

// What the set reader leaves in G is what reading each level's pair into IBUF and unpacking it
// with RECUP2 gives, whichever way its values come in: straight into G or through IBUF. Levels
// whose values go straight in (density 0 and 1, of the set's size) stand beside levels that go
// through IBUF (quantized, text, another size, past G or LEV), and records small enough for the
// unit's buffer beside one larger than half of it.
TEST(GetSet2Test, LevelsReadStraightIntoGAreThoseRecup2Unpacks) {
  constexpr std::int64_t kNaN = 0x7FF4000000000123;  // a signalling NaN with a payload
  constexpr std::int64_t kMinusZero = std::int64_t{-1} << 63;
  std::vector<std::int64_t> odd = pattern(6, 3);
  odd[0] = kMinusZero;
  odd[2] = kNaN;
  odd[5] = kMinusZero;
  std::vector<std::int64_t> raw = odd;  // density 0 keeps its negative zeros
  const std::int64_t big = 70000;       // 560000 bytes, more than half the unit buffer
  std::vector<std::int64_t> large = pattern(static_cast<std::size_t>(big), 9);
  large[17] = kMinusZero;
  large[big - 1] = kMinusZero;
  // Density 4, 6 values: range words 1.0 and 2.0, then one payload word of four 16-bit fields
  // and one of two.
  const std::vector<std::int64_t> packed = {std::bit_cast<std::int64_t>(1.0),
                                            std::bit_cast<std::int64_t>(2.0), 0x0000FFFF80004000,
                                            0x1234567800000000};
  static const struct {
    const char* what;
    std::size_t g, levels;  // G and LEV as given
    std::int64_t nlev;
    bool fits;
  } shapes[] = {{"room for all", 64, 8, 4, true},
                {"G for two levels", 12, 8, 4, false},
                {"LEV for one level", 64, 1, 4, false}};
  struct Case {
    const char* what;
    std::vector<Level> levels;
  };
  const std::vector<Case> cases = {
      {"density 1, negative zeros and a NaN",
       {{"GRID", "T", 1, 3, 2, 1, odd},
        {"GRID", "T", 2, 3, 2, 1, pattern(6, 2)},
        {"ZONL", "T", 3, 3, 2, -1, odd},
        {"GRID", "T", 4, 3, 2, 1, pattern(6, 4)},
        {"GRID", "U", 1, 3, 2, 1, pattern(6, 5)}}},
      {"density 0 between density 1 and 4, after a text pair",
       {{"CHAR", "C", 0, 1, 1, 1, {0x2020202020202020}},
        {"GRID", "T", 1, 3, 2, 0, raw},
        {"GRID", "T", 2, 3, 2, 4, packed},
        {"GRID", "T", 3, 3, 2, 1, odd},
        {"GRID", "T", 4, 3, 2, 0, raw},
        {"GRID", "T", 1, 3, 2, 1, pattern(6, 5)}}},
      {"SPEC and FOUR at density 1",
       {{"SPEC", "S", 1, 3, 1, 1, odd},
        {"SPEC", "S", 2, 3, 1, 1, pattern(6, 2)},
        {"FOUR", "S", 3, 3, 1, 1, odd},
        {"SPEC", "S", 4, 3, 1, 1, pattern(6, 4)},
        {"SPEC", "R", 5, 3, 1, 1, pattern(6, 5)}}},
  };
  for (const auto& shape : shapes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + shape.what);
      std::string bytes;
      for (const Level& l : c.levels) {
        bytes += label_record(l.kind, 1, l.name, l.level, l.ilg, l.jlat, 0, l.density);
        bytes += words_record(l.data);
      }
      TempDir dir;
      fld::test::write_file(dir.file("in.fld"), bytes);

      // Each pair through IBUF and RECUP2, as the set reader unpacked every level before.
      std::vector<double> want(shape.g, -7.0);
      std::vector<std::int64_t> IBUF(8 + 64);
      fld::units().open(35, dir.file("in.fld"), fld::Form::unformatted);
      for (std::size_t k = 0; k < 4; ++k) {
        bool OK = false;
        fld::RECGET(35, -1, 0, 0, 0, IBUF, 64, OK);
        ASSERT_TRUE(OK);
        if (IBUF[0] == fld::NC4TO8("CHAR")) fld::RECGET(35, -1, 0, 0, 0, IBUF, 64, OK);
        if (k < shape.levels && (k + 1) * 6 <= shape.g) fld::RECUP2(want.data() + k * 6, IBUF);
      }
      fld::units().close(35);

      std::vector<double> G(shape.g, -7.0);
      std::vector<std::int64_t> LEV(shape.levels);
      std::fill(IBUF.begin(), IBUF.end(), 0);
      fld::units().open(35, dir.file("in.fld"), fld::Form::unformatted);
      std::int64_t NLEV = 0;
      bool OK = false, FITS = false;
      fld::GETSET2(35, G, LEV, NLEV, IBUF, 64, OK, FITS);
      EXPECT_TRUE(OK);
      EXPECT_EQ(NLEV, shape.nlev);
      EXPECT_EQ(FITS, shape.fits);
      EXPECT_EQ(IBUF[3], 4);  // the label of the set's last level
      EXPECT_EQ(IBUF[7], c.levels[c.levels.size() - 2].density);
      for (std::size_t k = 0; k < shape.g; ++k)
        EXPECT_EQ(std::bit_cast<std::int64_t>(G[k]), std::bit_cast<std::int64_t>(want[k]))
            << "G(" << k + 1 << ")";
      // The pair that ended the set is read again by the next call.
      fld::GETSET2(35, G, LEV, NLEV, IBUF, 64, OK, FITS);
      EXPECT_TRUE(OK);
      EXPECT_EQ(IBUF[3], c.levels.back().level);
      fld::units().close(35);
    }
  }

  // Levels larger than half the unit's buffer, the last one ending the set at the file's end.
  std::string bytes;
  for (std::int64_t level = 1; level <= 3; ++level) {
    bytes += label_record("GRID", 1, "T", level, 700, 100, 0, 1);
    bytes += words_record(large);
  }
  TempDir dir;
  fld::test::write_file(dir.file("in.fld"), bytes);
  std::vector<double> G(static_cast<std::size_t>(3 * big), -7.0);
  std::vector<std::int64_t> LEV(4);
  std::vector<std::int64_t> IBUF(static_cast<std::size_t>(8 + big));
  fld::units().open(36, dir.file("in.fld"), fld::Form::unformatted);
  std::int64_t NLEV = 0;
  bool OK = false, FITS = false;
  fld::GETSET2(36, G, LEV, NLEV, IBUF, big, OK, FITS);
  fld::units().close(36);
  ASSERT_TRUE(OK && FITS);
  EXPECT_EQ(NLEV, 3);
  for (std::int64_t k = 0; k < 3 * big; ++k) {
    const std::int64_t w = large[static_cast<std::size_t>(k % big)];
    ASSERT_EQ(std::bit_cast<std::int64_t>(G[static_cast<std::size_t>(k)]), w == kMinusZero ? 0 : w)
        << "G(" << k + 1 << ")";
  }
}

std::int64_t word(const std::string& bytes, std::size_t at) {
  std::int64_t w;
  std::memcpy(&w, bytes.data() + at, 8);
  return w;
}

// The label comes back as the caller gave it, whatever packing did to word 8; the values come
// back as what a reader decodes.
TEST(PutFld2Test, GivesTheLabelBack) {
  struct {
    std::int64_t word8, on_disk;
  } const cases[] = {{6, 4}, {-2, 2}, {1, 1}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("out.fld");
    fld::units().open(34, path, fld::Form::unformatted);
    std::array<std::int64_t, 8 + 64> IBUF{};
    fld::SETLAB(IBUF, fld::NC4TO8("ZONL"), 5, fld::NC4TO8("T"), 3, 4, 1, 4001, c.word8);
    const std::array<std::int64_t, 8> label = {IBUF[0], 5, IBUF[2], 3, 4, 1, 4001, c.word8};
    std::array<double, 4> G = {1.0, 2.5, -3.0, 7.25};
    fld::PUTFLD2(34, G.data(), IBUF, 64);
    EXPECT_TRUE(std::equal(label.begin(), label.end(), IBUF.begin())) << c.word8;
    std::array<double, 4> again = G;
    fld::PUTFLD2(34, again.data(), IBUF, 64);
    fld::units().close(34);

    const std::string bytes = fld::test::read_file(path);
    EXPECT_EQ(word(bytes, 4 + 56), c.on_disk) << c.word8;
    const std::size_t pair = bytes.size() / 2;
    EXPECT_EQ(bytes.substr(0, 72), bytes.substr(pair, 72)) << c.word8;

    fld::units().open(34, path, fld::Form::unformatted);
    bool OK = false;
    fld::RECGET(34, -1, 0, 0, 0, IBUF, 64, OK);
    ASSERT_TRUE(OK);
    std::array<double, 4> read{};
    fld::RECUP2(read.data(), IBUF);
    fld::units().close(34);
    EXPECT_EQ(read, G) << c.word8;
  }
}

}  // namespace
