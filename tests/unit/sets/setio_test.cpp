#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sets/sets.h"
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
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
std::string field_file(const std::vector<Pair>& pairs, std::int64_t ilg = 2, std::int64_t jlat = 1) {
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
             {{"GRID", 1, "T", 1000}, {"GRID", 1, "T", 850}, {"GRID", 1, "T", 500},
              {"GRID", 2, "T", 1000}, {"GRID", 2, "T", 850}, {"GRID", 2, "T", 500}},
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
             {{"LABL", 0, "INFO", 0}, {"GRID", 1, "T", 1000}, {"CHAR", 0, "NOTE", 0},
              {"GRID", 1, "T", 850}, {"LABL", 0, "INFO", 0}},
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
  const std::vector<Pair> pairs = {{"GRID", 1, "T", 1}, {"GRID", 1, "T", 2}, {"GRID", 1, "T", 3},
                                   {"GRID", 1, "U", 1}};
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
