// pillar end to end: the built program is run in a fresh directory on field files made by the
// independent encoders of support.h, and its output file, its printed lines and its exit status
// are compared byte for byte with what a user must get.
//
// A field file is a run of label and data record pairs, each record framed by 4-byte counts. A
// set is the run of consecutive pairs of one field on its levels; pillar writes one "ZONL" column
// record per horizontal point of every set, labelled ("ZONL", step, name, point, NLEV, 1,
// ILG*1000+JLAT, 1) from the set's last label, holding the point's value on every level as IEEE
// words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/decoded.h"
#include "support/expect.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::banner;
using fld::test::bytes64;
using fld::test::columns;
using fld::test::decode_into;
using fld::test::entries;
using fld::test::expect_status;
using fld::test::framed;
using fld::test::Gen;
using fld::test::iw;
using fld::test::label_record;
using fld::test::largest;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::progress;
using fld::test::quantized;
using fld::test::quantized_record;
using fld::test::read_file;
using fld::test::same_bytes;
using fld::test::text_pair;
using Result = fld::test::Run;  // gtest's Test::Run would hide the name inside test bodies
using fld::test::run_pillar;
using fld::test::TempDir;
using fld::test::values_record;
using fld::test::write_file;

// ---------------------------------------------------------------------------------------------
// Printed lines.

// The lines before PILLAR -4: two empty lines, the sizes, two empty lines.
std::string size_lines(std::int64_t ilg, std::int64_t jlat, std::int64_t nlev) {
  return "\n\n" + iw(ilg, 5) + " BY " + iw(jlat, 5) + " BY " + iw(nlev, 5) +
         " ARRAY TOO LARGE\n\n\n";
}

// The four lines of a name that fills the 128 characters of an argument.
std::string file_name_warning(const std::string& first128) {
  return "\n*** WARNING: FILE NAME \n    " + first128 +
         "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n";
}

// ---------------------------------------------------------------------------------------------
// Field files.

std::vector<Pair> joined(std::initializer_list<std::vector<Pair>> parts) {
  std::vector<Pair> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---------------------------------------------------------------------------------------------
// The worked example, written out value by value: one GRID set of 3 levels of 4 x 2 points,
// G(i) = i over the levels in reading order, gives 8 records; record J holds G(J), G(J+8), G(J+16).

TEST(PillarConversion, WorkedExampleGivesOneColumnPerPoint) {
  TempDir dir;
  std::string input;
  const std::int64_t levels[] = {1000, 850, 500};
  for (int l = 0; l < 3; ++l) {
    std::vector<double> g(8);
    for (int p = 0; p < 8; ++p) g[p] = 8 * l + p + 1;
    input += label_record("GRID", 12, "ABCD", levels[l], 4, 2, 123, 1) + values_record(g);
  }
  write_file(dir.file("in"), input);

  std::string expected;
  for (int j = 1; j <= 8; ++j) {
    const std::vector<double> column = {double(j), double(j + 8), double(j + 16)};
    expected += label_record("ZONL", 12, "ABCD", j, 3, 1, 4002, 1) + values_record(column);
  }
  const Result r = run_pillar(dir.path(), {"in", "out"});
  expect_status(r, 0);
  EXPECT_EQ(r.out,
            "0** pillar(in,out)\n"
            "     4 BY     2 BY     3 LEVELS CONVERTED\n\n"
            " TO     8 COLUMNS OF     3 LEVELS EACH\n\n" +
                banner("PILLAR", 0));
  EXPECT_EQ(read_file(dir.file("out")), expected);
}

// --metadata carries the pairs of metadata that keep variables whole, in their order and byte for
// byte, to just before the first column; other text pairs stay behind as without it. An input
// without such metadata is refused before anything is opened, and a run that converts nothing
// writes none of them.
TEST(PillarConversion, MetadataPairsGoBeforeTheFirstColumn) {
  Gen g;
  const auto metadata = [](std::int64_t piece, const std::string& body) {
    Pair p = text_pair("CHAR", "T", piece);
    p.text = "fieldfile-metadata 2\n" + body;
    p.text.resize((p.text.size() + 7) / 8 * 8, ' ');
    p.ilg = static_cast<std::int64_t>(p.text.size() / 8);
    return p;
  };
  const Pair first = metadata(1, "variable=t\ndim/lat=2\n"), second = metadata(2, "dim/lon=3\n");
  const std::vector<Pair> t = g.levels("GRID", "T", 2, 3, 2);
  const std::vector<Pair> input =
      joined({{text_pair("LABL"), first, text_pair("CHAR")}, t, {second}, t});
  TempDir dir;
  write_file(dir.file("in"), on_disk(input));
  Result r = run_pillar(dir.path(), {"--metadata", "in", "out"});
  expect_status(r, 0);
  EXPECT_TRUE(same_bytes(read_file(dir.file("out")), on_disk({first, second}) + columns({t, t})));
  r = run_pillar(dir.path(), {"in", "plain"});
  expect_status(r, 0);
  EXPECT_TRUE(same_bytes(read_file(dir.file("plain")), columns({t, t})));
  // Found in the byte order the run reads its input in.
  write_file(dir.file("big"), on_disk(input, true));
  r = run_pillar(dir.path(), {"--metadata", "big", "big.col"},
                 {"GFORTRAN_CONVERT_UNIT=big_endian"});
  expect_status(r, 0);
  EXPECT_TRUE(same_bytes(read_file(dir.file("big.col")),
                         on_disk({first, second}, true) + columns(t, true) + columns(t, true)));

  write_file(dir.file("bare"), on_disk(joined({{text_pair("CHAR")}, t})));
  r = run_pillar(dir.path(), {"--metadata", "bare", "none"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "pillar: --metadata: bare holds no metadata of variables kept whole (fieldfile import "
            "writes it); leave --metadata out, and give export --grid-from the file the input was "
            "made from\n"
            "Usage: pillar [--max-levels N] [--max-values N] [--max-words N] [--fit] "
            "[--metadata] [--progress | --no-progress] [--] IN OUT [LIST]\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("none")));

  write_file(dir.file("coefficients"), on_disk(joined({{first}, g.levels("SPEC", "T", 2, 3, 1)})));
  write_file(dir.file("kept"), "earlier");
  r = run_pillar(dir.path(), {"--metadata", "coefficients", "kept"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(read_file(dir.file("kept")), "earlier");
}

// ---------------------------------------------------------------------------------------------
// Set boundaries and the driver's checks: `pillar in out` over a table of inputs.

struct Scenario {
  std::string input;
  std::string output;   // the whole output file
  std::string listing;  // what follows the command line on standard output
  int status = 0;
  std::string err = {};  // standard error before the abort notice
};

// Every set converts; the progress lines are those of the first set.
Scenario converts(const std::vector<Pair>& input, const std::vector<std::vector<Pair>>& sets) {
  const Pair& first = sets.front().back();
  return {on_disk(input), columns(sets),
          progress(first.ilg, first.jlat, static_cast<std::int64_t>(sets.front().size())) +
              banner("PILLAR", 0),
          0};
}

// The sets `kept` convert, then the run ends with `tail` (error lines and banner) and status 134.
Scenario fails(const std::vector<Pair>& input, const std::vector<std::vector<Pair>>& kept,
               const std::string& tail, const std::string& err = "") {
  std::string listing;
  if (!kept.empty()) {
    const Pair& first = kept.front().back();
    listing = progress(first.ilg, first.jlat, static_cast<std::int64_t>(kept.front().size()));
  }
  return {on_disk(input), columns(kept), listing + tail, 134, err};
}

struct ConversionCase {
  const char* name;
  Scenario (*make)();
};

const ConversionCase kConversions[] = {
    {"SetsEndAtAChangeOfName",
     [] {
       Gen g;
       const std::vector<Pair> t = {g.grid("T", 1, 1000, 3, 1), g.grid("T", 1, 850, 3, 1)};
       const std::vector<Pair> u = {g.grid("U", 1, 1000, 2, 2), g.grid("U", 1, 850, 2, 2),
                                    g.grid("U", 1, 500, 2, 2)};
       return converts(joined({t, u}), {t, u});
     }},
    {"SetsEndWhenTheFirstLevelComesBack",
     [] {
       Gen g;
       const std::vector<Pair> s1 = {g.grid("T", 1, 1000, 2, 2), g.grid("T", 1, 850, 2, 2),
                                     g.grid("T", 1, 500, 2, 2)};
       const std::vector<Pair> s2 = {g.grid("T", 2, 1000, 2, 2), g.grid("T", 2, 850, 2, 2),
                                     g.grid("T", 2, 500, 2, 2)};
       return converts(joined({s1, s2}), {s1, s2});
     }},
    {"AChangeOfStepAloneDoesNotEndASet",
     [] {
       // The columns carry the step of the set's last label.
       Gen g;
       const std::vector<Pair> s = {g.grid("T", 1, 1000, 3, 1), g.grid("T", 1, 850, 3, 1),
                                    g.grid("T", 2, 500, 3, 1)};
       return converts(s, {s});
     }},
    {"ARepeatedLevelOtherThanTheFirstStaysInTheSet",
     [] {
       Gen g;
       const std::vector<Pair> s = {g.grid("T", 1, 1000, 2, 1), g.grid("T", 1, 850, 2, 1),
                                    g.grid("T", 1, 850, 2, 1)};
       return converts(s, {s});
     }},
    {"LablAndCharPairsEndASetAndAreSkipped",
     [] {
       Gen g;
       const std::vector<Pair> s1 = {g.grid("T", 1, 1000, 3, 2), g.grid("T", 1, 850, 3, 2)};
       const std::vector<Pair> s2 = {g.grid("T", 1, 500, 3, 2), g.grid("T", 1, 250, 3, 2)};
       return converts(joined({{text_pair("LABL")},
                               s1,
                               {text_pair("CHAR", "T", 1), text_pair("LABL")},
                               s2,
                               {text_pair("LABL", "T", 1)}}),
                       {s1, s2});
     }},
    {"ZonlSetsConvertLikeGridSets",
     [] {
       Gen g;
       const std::vector<Pair> s = g.levels("ZONL", "U", 4, 1, 5);
       return converts(s, {s});
     }},
    {"ProgressLinesFollowTheFirstSetOnly",
     [] {
       Gen g;
       const std::vector<Pair> a = g.levels("GRID", "A", 2, 3, 3);
       const std::vector<Pair> b = g.levels("GRID", "B", 5, 2, 1);
       const std::vector<Pair> c = g.levels("ZONL", "C", 1, 4, 1);
       return converts(joined({a, b, c}), {a, b, c});
     }},
    {"HundredLevelsConvert",
     [] {
       Gen g;
       const std::vector<Pair> s = g.levels("GRID", "T", 100, 2, 1);
       return converts(s, {s});
     }},
    {"HundredAndOneLevelsEndTheRun",
     [] {
       Gen g;
       return fails(g.levels("GRID", "T", 101, 2, 1), {}, banner("PILLAR", -2),
                    "pillar: a set of 101 levels: run again with --max-levels 101 or with --fit\n");
     }},
    {"ACoefficientSetEndsTheRun",
     [] {
       Gen g;
       return fails(g.levels("SPEC", "VORT", 3, 2, 1), {}, banner("PILLAR", -3));
     }},
    {"ACoefficientSetOf150LevelsFailsTheLevelTestFirst",
     [] {
       Gen g;
       return fails(g.levels("SPEC", "VORT", 150, 2, 1), {}, banner("PILLAR", -2),
                    "pillar: a set of 150 levels: run again with --max-levels 150 or with --fit\n");
     }},
    {"TheKindTestedIsThatOfTheLastRecord",
     [] {
       // 2 x 1 real values and 1 x 1 complex values take the same room.
       Gen g;
       return fails({g.field("GRID", "T", 1, 1, 2, 1), g.field("SPEC", "T", 1, 2, 1, 1)}, {},
                    banner("PILLAR", -3));
     }},
    {"AFailingSecondSetKeepsTheFirstSetsColumns",
     [] {
       Gen g;
       const std::vector<Pair> t = g.levels("GRID", "T", 3, 2, 2);
       const std::vector<Pair> s = g.levels("SPEC", "VORT", 2, 2, 1);
       const std::vector<Pair> u = g.levels("GRID", "U", 2, 2, 2);
       return fails(joined({t, s, u}), {t}, banner("PILLAR", -3));
     }},
    {"ASetWithoutPointsWritesNothingButCounts",
     [] {
       // Its progress lines are printed although it has no column, and the next set prints none.
       Gen g;
       const std::vector<Pair> empty = g.levels("GRID", "EMPT", 2, 0, 5);
       const std::vector<Pair> t = g.levels("GRID", "T", 2, 3, 1);
       return converts(joined({empty, t}), {empty, t});
     }},
    {"ANegativeDimensionEndsTheRunAtItsLabel",
     [] {
       // Read leniently it would be a set of no values; it gives no layout, so the run ends
       // there. The set before it meets it when it looks ahead, and is not converted, as before
       // any damaged record.
       Gen g;
       const std::vector<Pair> t = g.levels("GRID", "T", 2, 2, 2);
       const std::vector<Pair> s = g.levels("GRID", "NEG", 3, -3, 2);
       return fails(joined({t, s}), {},
                    "0 RECGET - CANNOT SIZE A FIELD: in: record 5 at byte offset 224: label words "
                    "5 and 6 (-3 x 2) are the field's dimensions, which are never negative\n" +
                        banner("RECGET", -2));
     }},
    {"AnEmptyInputHoldsNoSet", [] { return fails({}, {}, banner("PILLAR", -1)); }},
    {"LablPairsAloneHoldNoSet",
     [] {
       return fails({text_pair("LABL"), text_pair("LABL")}, {}, banner("PILLAR", -1));
     }},
    {"LablAndCharPairsAloneHoldNoSet",
     [] {
       return fails({text_pair("LABL"), text_pair("CHAR")}, {}, banner("PILLAR", -1));
     }},
    {"ALevelLargerThanTheBufferEndsTheRun",
     [] {
       // 18528 data words fit the reader's buffer; one more does not.
       Gen g;
       const std::string line = "0GRID" + iw(1, 10) + "  TEMP" + iw(1, 6) + iw(18529, 6) +
                                iw(1, 6) + iw(7777, 6) + iw(1, 6) + "      BUFFER IS TOO SMALL" +
                                iw(18528, 6) + "\n";
       return fails({g.grid("TEMP", 1, 1, 18529, 1)}, {}, line + banner("RECGET", -1),
                    "in: record 1 at byte offset 0: the label calls for 18529 data words; the "
                    "buffer holds 18528\n"
                    "pillar: a data record of 18529 words does not fit the buffer: run again with "
                    "--max-words 18529 or with --fit\n");
     }},
    {"ALevelOfAnotherSizeEndsTheRunAfterTheSetsBeforeIt",
     [] {
       // Level 2 of the second set holds 3 x 2 values where its first holds 4 x 2: at the first
       // level's stride its columns would mix levels. The first set stays converted.
       Gen g;
       const std::vector<Pair> t = g.levels("GRID", "T", 2, 4, 2);
       std::vector<Pair> u = g.levels("GRID", "U", 3, 4, 2);
       u[1] = g.grid("U", 1, 2, 3, 2);
       const std::size_t at = on_disk(t).size() + on_disk(u[0]).size();
       return fails(joined({t, u}), {t},
                    "0 GETSET2 - A LEVEL OF ANOTHER SIZE: in: record 7 at byte offset " +
                        std::to_string(at) +
                        ": the level holds 3 x 2 values; the set's first level holds 4 x 2\n" +
                        banner("GETSET2", -1));
     }},
    {"ALevelOfAsManyComplexValuesLiesAtItsSlot",
     [] {
       // 2 x 2 complex values take the room of 4 x 2 real ones: the level lies at its own slot.
       Gen g;
       const std::vector<Pair> s = {g.grid("T", 1, 1, 4, 2), g.field("SPEC", "T", 1, 2, 2, 2),
                                    g.grid("T", 1, 3, 4, 2)};
       return converts(s, {s});
     }},
    {"ALevelOfMoreComplexValuesEndsTheRun",
     [] {
       Gen g;
       const std::vector<Pair> s = {g.grid("T", 1, 1, 4, 2), g.field("FOUR", "T", 1, 2, 4, 2)};
       return fails(s, {},
                    "0 GETSET2 - A LEVEL OF ANOTHER SIZE: in: record 3 at byte offset " +
                        std::to_string(on_disk(s[0]).size()) +
                        ": the level holds 2 x 4 x 2 values; the set's first level holds 4 x 2\n" +
                        banner("GETSET2", -1));
     }},
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class PillarConversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(PillarConversions, ColumnsListingAndStatus) {
  const Scenario s = GetParam().make();
  TempDir dir;
  write_file(dir.file("in"), s.input);
  const Result r = run_pillar(dir.path(), {"in", "out"});
  expect_status(r, s.status, s.err);
  EXPECT_EQ(r.out, "0** pillar(in,out)\n" + s.listing);
  EXPECT_TRUE(same_bytes(read_file(dir.file("out")), s.output));
  EXPECT_EQ(read_file(dir.file("in")), s.input);
}

INSTANTIATE_TEST_SUITE_P(Pillar, PillarConversions, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The output file is written from its start and ends after the last record written, however long
// it was before; also when a later set ends the run.

// The output holds what the run wrote and nothing of an earlier file, also when a run that ends
// normally writes nothing at all. A run that fails before its first column leaves it as it was.
TEST(PillarConversion, ALongerExistingOutputIsCutToWhatWasWritten) {
  Gen g;
  const std::vector<Pair> t = g.levels("GRID", "T", 2, 3, 2);
  const std::vector<Pair> s = g.levels("SPEC", "S", 2, 1, 1);
  const std::vector<Pair> none = g.levels("GRID", "N", 2, 0, 4);
  const std::string earlier(100000, '\xab');
  struct {
    std::vector<Pair> input;
    int status;
    std::string out;
  } const cases[] = {{t, 0, columns(t)}, {joined({t, s}), 134, columns(t)},
                     {none, 0, ""},      {joined({none, s}), 134, earlier},
                     {s, 134, earlier},  {{}, 134, earlier}};
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("in"), on_disk(c.input));
    write_file(dir.file("out"), earlier);
    const Result r = run_pillar(dir.path(), {"in", "out"});
    expect_status(r, c.status);
    EXPECT_TRUE(same_bytes(read_file(dir.file("out")), c.out));
  }
}

// ---------------------------------------------------------------------------------------------
// Quantized input: densities 2 and more are read, the columns are written at density 1. Levels
// of one set may differ in density; a negative density is its magnitude.

class PillarQuantized : public ::testing::TestWithParam<std::vector<std::int64_t>> {};

TEST_P(PillarQuantized, ColumnsHoldTheDecodedValues) {
  const std::vector<std::int64_t>& densities = GetParam();
  std::vector<Pair> set;
  for (std::size_t l = 0; l < densities.size(); ++l)
    set.push_back(quantized("Q", static_cast<std::int64_t>(10 * (l + 1)), 7, 3, densities[l]));
  TempDir dir;
  write_file(dir.file("in"), on_disk(set));
  decode_into(dir.file("in"), set);
  for (std::size_t l = 0; l < set.size(); ++l) {  // the anchors: integer 0 and the largest
    EXPECT_EQ(set[l].values[0], -40.0 - static_cast<double>(set[l].level));
    EXPECT_EQ(set[l].values[1], 310.5 + 0.25 * static_cast<double>(set[l].level));
  }

  const Result r = run_pillar(dir.path(), {"in", "out"});
  expect_status(r, 0);
  EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(7, 3, static_cast<std::int64_t>(set.size())) +
                       banner("PILLAR", 0));
  EXPECT_TRUE(same_bytes(read_file(dir.file("out")), columns(set)));
}

INSTANTIATE_TEST_SUITE_P(Pillar, PillarQuantized,
                         ::testing::Values(std::vector<std::int64_t>{2, 2, 2},
                                           std::vector<std::int64_t>{4, 4, 4, 4},
                                           std::vector<std::int64_t>{3, 8, 32},
                                           std::vector<std::int64_t>{1, 2, 4},
                                           std::vector<std::int64_t>{-2, -4}),
                         [](const auto& info) {
                           std::string name = "Densities";
                           for (std::int64_t d : info.param)
                             name += (d < 0 ? "_minus" : "_") + std::to_string(d < 0 ? -d : d);
                           return name;
                         });

// ---------------------------------------------------------------------------------------------
// The size limit: a set may hold 100 x 18528 values.

TEST(PillarLimits, AFullSetOf193By96By100Converts) {
  // 148 MB of input at density 1: every level is exactly one full reader buffer.
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "BIG", 100, 193, 96);
  TempDir dir;
  write_file(dir.file("in"), on_disk(set));
  const Result r = run_pillar(dir.path(), {"in", "out"});
  expect_status(r, 0);
  EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(193, 96, 100) + banner("PILLAR", 0));
  EXPECT_TRUE(same_bytes(read_file(dir.file("out")), columns(set)));
}

TEST(PillarLimits, ASetOf194By96By100IsTooLarge) {
  // Readable only quantized: 18624 values of a level take 9314 words at density 2.
  std::vector<Pair> input;
  for (std::int64_t k = 1; k <= 100; ++k) input.push_back(quantized("BIG", k, 194, 96, 2));
  const std::vector<Pair> after = Gen().levels("GRID", "LATE", 2, 2, 2);
  TempDir dir;
  write_file(dir.file("in"), on_disk(joined({input, after})));
  const Result r = run_pillar(dir.path(), {"in", "out"});
  expect_status(
      r, 134,
      "pillar: a set of 1862400 values: run again with --max-values 1862400 or with --fit\n");
  EXPECT_EQ(r.out, "0** pillar(in,out)\n" + size_lines(194, 96, 100) + banner("PILLAR", -4));
  EXPECT_EQ(read_file(dir.file("out")), "");
}

// A later level larger than the first, which from its slot would run past the set's storage
// although the set's last label asks for no more than it holds, is a level of another size:
// refused when it is read, before anything is stored or written.
TEST(PillarLimits, ALevelLargerThanTheSetsFirstIsRefusedBeforeItIsStored) {
  Gen g;
  std::vector<Pair> input = g.levels("GRID", "BIG", 100, 193, 96);
  // 592000 values at density 32 fit one record; from the slot of level 99 they pass 1852800.
  input[98] = quantized("BIG", 99, 592, 1000, 32);
  const std::size_t at = on_disk(std::vector<Pair>(input.begin(), input.begin() + 98)).size();
  TempDir dir;
  write_file(dir.file("in"), on_disk(input));
  const Result r = run_pillar(dir.path(), {"in", "out"});
  expect_status(r, 134);
  EXPECT_EQ(r.out,
            "0** pillar(in,out)\n0 GETSET2 - A LEVEL OF ANOTHER SIZE: in: record 197 at byte "
            "offset " +
                std::to_string(at) +
                ": the level holds 592 x 1000 values; the "
                "set's first level holds 193 x 96\n" +
                banner("GETSET2", -1));
  EXPECT_EQ(read_file(dir.file("out")), "");
}

// Larger grids on request: a 256 x 128 level at density 1 needs 32768 data words. Refused with
// the standard buffer, with a line that says how to lift the limit; converted with it raised.
TEST(PillarLimits, RaisedWordsConvertALargerGrid) {
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "T", 35, 256, 128);
  TempDir dir;
  write_file(dir.file("in"), on_disk(set));
  const std::string line = "0GRID" + iw(set.front().step, 10) + "  T   " +
                           iw(set.front().level, 6) + iw(256, 6) + iw(128, 6) +
                           iw(set.front().word7, 6) + iw(1, 6) + "      BUFFER IS TOO SMALL" +
                           iw(18528, 6) + "\n";
  const Result refused = run_pillar(dir.path(), {"in", "out"});
  expect_status(refused, 134,
                "in: record 1 at byte offset 0: the label calls for 32768 data words; the buffer "
                "holds 18528\n"
                "pillar: a data record of 32768 words does not fit the buffer: run again with "
                "--max-words 32768 or with --fit\n");
  EXPECT_EQ(refused.out, "0** pillar(in,out)\n" + line + banner("RECGET", -1));
  EXPECT_EQ(read_file(dir.file("out")), "");

  const Result r = run_pillar(dir.path(), {"--max-words", "32768", "in", "out"});
  expect_status(r, 0);
  EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(256, 128, 35) + banner("PILLAR", 0));
  EXPECT_TRUE(same_bytes(read_file(dir.file("out")), columns(set)));
}

// A 360 x 181 grid on 137 levels at density 4: 8926920 values, past both the levels and the
// values a set may hold by default. The refusal names both options; with them the columns hold
// every decoded value.
TEST(PillarLimits, RaisedLevelsAndValuesConvertALargeQuantizedSet) {
  std::vector<Pair> set;
  for (std::int64_t k = 1; k <= 137; ++k) set.push_back(quantized("Q", k, 360, 181, 4));
  TempDir dir;
  write_file(dir.file("in"), on_disk(set));
  decode_into(dir.file("in"), set);

  const Result refused = run_pillar(dir.path(), {"in", "out"});
  expect_status(refused, 134,
                "pillar: a set of 137 levels (and --max-values 8926920): run again with "
                "--max-levels 137 or with --fit\n");
  EXPECT_EQ(refused.out, "0** pillar(in,out)\n" + banner("PILLAR", -2));
  const Result values_only = run_pillar(dir.path(), {"--max-levels=137", "in", "out"});
  expect_status(
      values_only, 134,
      "pillar: a set of 8926920 values: run again with --max-values 8926920 or with --fit\n");
  EXPECT_EQ(values_only.out,
            "0** pillar(in,out)\n" + size_lines(360, 181, 137) + banner("PILLAR", -4));
  EXPECT_EQ(read_file(dir.file("out")), "");

  const Result r =
      run_pillar(dir.path(), {"--max-levels", "137", "--max-values", "8926920", "in", "out"});
  expect_status(r, 0);
  EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(360, 181, 137) + banner("PILLAR", 0));
  EXPECT_TRUE(same_bytes(read_file(dir.file("out")), columns(set)));
}

TEST(PillarLimits, MoreThan99999PointsPrintAsterisks) {
  // 14 levels of 512 x 256 points, readable at density 8 (16386 words a level): 1835008 values.
  std::vector<Pair> set;
  for (std::int64_t k = 1; k <= 14; ++k) set.push_back(quantized("WIDE", k, 512, 256, 8));
  TempDir dir;
  write_file(dir.file("in"), on_disk(set));
  decode_into(dir.file("in"), set);
  const Result r = run_pillar(dir.path(), {"in", "out"});
  expect_status(r, 0);
  EXPECT_EQ(r.out,
            "0** pillar(in,out)\n"
            "   512 BY   256 BY    14 LEVELS CONVERTED\n\n"
            " TO ***** COLUMNS OF    14 LEVELS EACH\n\n" +
                banner("PILLAR", 0));
  EXPECT_TRUE(same_bytes(read_file(dir.file("out")), columns(set)));
}

// ---------------------------------------------------------------------------------------------
// Byte order: GFORTRAN_CONVERT_UNIT chooses it per unit, counts and every word alike.

TEST(PillarByteOrder, BigEndianUnitsReadAndWriteBigEndianFiles) {
  struct {
    const char* setting;
    bool in_big, out_big;
  } const cases[] = {{"big_endian", true, true},
                     {"big_endian:1", true, false},
                     {"big_endian:2", false, true},
                     {"native", false, false}};
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "T", 3, 4, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    TempDir dir;
    write_file(dir.file("in"), on_disk(set, c.in_big));
    const Result r =
        run_pillar(dir.path(), {"in", "out"}, {std::string("GFORTRAN_CONVERT_UNIT=") + c.setting});
    expect_status(r, 0);
    EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(4, 2, 3) + banner("PILLAR", 0));
    EXPECT_EQ(read_file(dir.file("out")), columns(set, c.out_big));
  }
}

// ---------------------------------------------------------------------------------------------
// A damaged input is never taken for a short one: the run ends with RECGET -2 and a line naming
// the file, the record and its offset; the sets before the damage stay converted.

TEST(PillarDamagedInput, EndsTheRunNamingTheRecord) {
  Gen g;
  const std::vector<Pair> t = g.levels("GRID", "T", 2, 2, 1);
  const std::vector<Pair> u = g.levels("GRID", "U", 2, 2, 1);
  const std::string whole = on_disk(joined({t, u}));
  // Records 7 and 8 are U's second level: a label record of 72 bytes on disk, then 2 values, 16
  // bytes between the counts of the data record. The damage lies in the pair read ahead of U's
  // first level, or behind U, so T has been converted and U is not.
  const std::size_t data_at = whole.size() - 24, label_at = data_at - 72;
  const std::string head = whole.substr(0, label_at), tail = whole.substr(data_at);
  const std::string line = "0 RECGET - CANNOT READ ";
  std::string counts_disagree = whole;
  counts_disagree[data_at - 4] = 65;
  struct {
    const char* what;
    std::string input;
    std::string line;
  } const cases[] = {
      {"cut inside a data record", whole.substr(0, whole.size() - 6),
       line + "THE DATA RECORD: in: record 8 at byte offset " + std::to_string(data_at) +
           ": the record marker claims 16 bytes but the file holds only 14 more\n"},
      {"a label record without its data record", whole.substr(0, data_at),
       line + "THE DATA RECORD: in: record 8 at byte offset " + std::to_string(data_at) +
           ": the file ends after a label record\n"},
      {"a label record shorter than 64 bytes", head + framed(std::string(40, 'x')) + tail,
       line + "A LABEL RECORD: in: record 7 at byte offset " + std::to_string(label_at) +
           ": the record holds 40 bytes but 64 were asked for\n"},
      {"counts that disagree", counts_disagree,
       line + "A LABEL RECORD: in: record 7 at byte offset " + std::to_string(label_at) +
           ": the leading record marker (64) and the trailing marker (65) disagree\n"},
      {"three stray bytes after the last pair", whole + "\x01\x02\x03",
       line + "A LABEL RECORD: in: record 9 at byte offset " + std::to_string(whole.size()) +
           ": the file ends inside a record marker\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in"), c.input);
    const Result r = run_pillar(dir.path(), {"in", "out"});
    expect_status(r, 134);
    EXPECT_EQ(r.out, "0** pillar(in,out)\n" + progress(2, 1, 2) + c.line + banner("RECGET", -2));
    EXPECT_EQ(read_file(dir.file("out")), columns(t));
  }
}

// ---------------------------------------------------------------------------------------------
// The command line: up to three files for units 1 (input), 2 (output) and 6 (listing, appended
// to), "_" for an unbound unit, "output=NAME" for the listing. An unbound unit N uses fort.N.

struct BindingCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;    // where the input set is put
  const char* output;   // where its columns must appear
  const char* listing;  // the file that gets the printed lines, or "" for standard output
  const char* line;     // the reconstructed command line as printed
  std::vector<std::string> files;  // the directory afterwards; files not named above are empty
};

const BindingCase kBindings[] = {
    {"InOut", {"in", "out"}, "in", "out", "", "0** pillar(in,out)", {"in", "out"}},
    {"PlaceholdersUseTheDefaultFiles",
     {"_", "_"},
     "fort.1",
     "fort.2",
     "",
     "0** pillar(_,_)",
     {"fort.1", "fort.2"}},
    {"PlaceholderLeavesUnit1Unbound",
     {"_", "out"},
     "fort.1",
     "out",
     "",
     "0** pillar(_,out)",
     {"fort.1", "out"}},
    {"PlaceholderLeavesUnit2Unbound",
     {"in", "_", "list"},
     "in",
     "fort.2",
     "list",
     " ** pillar(in,_,output=list) **",
     {"fort.2", "in", "list"}},
    {"ThirdArgumentIsTheListing",
     {"in", "out", "list"},
     "in",
     "out",
     "list",
     " ** pillar(in,out,output=list) **",
     {"in", "list", "out"}},
    {"OutputKeywordInThirdPlace",
     {"in", "out", "output=list"},
     "in",
     "out",
     "list",
     " ** pillar(in,out,output=list) **",
     {"in", "list", "out"}},
    {"OutputKeywordFirstAndALaterListingWins",
     {"output=log", "in", "out"},
     "fort.1",
     "in",
     "out",
     " ** pillar(output=log,in,output=out) **",
     {"fort.1", "in", "log", "out"}},
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

class PillarBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(PillarBinding, FilesAndListing) {
  const BindingCase& c = GetParam();
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "T", 2, 3, 1);
  TempDir dir;
  write_file(dir.file(c.input), on_disk(set));
  const std::string earlier = "an earlier run's last line\n";
  const std::string listing = std::string(c.line) + "\n" + progress(3, 1, 2) + banner("PILLAR", 0);
  if (*c.listing) write_file(dir.file(c.listing), earlier);

  const Result r = run_pillar(dir.path(), c.args);
  expect_status(r, 0);
  EXPECT_EQ(r.out, *c.listing ? "" : listing);
  if (*c.listing) {
    EXPECT_EQ(read_file(dir.file(c.listing)), earlier + listing);
  }
  EXPECT_EQ(read_file(dir.file(c.output)), columns(set));
  EXPECT_EQ(read_file(dir.file(c.input)), on_disk(set));
  EXPECT_EQ(entries(dir.path()), c.files);
  for (const std::string& f : c.files) {
    if (f != c.input && f != c.output && f != c.listing) {
      EXPECT_EQ(read_file(dir.file(f)), "") << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pillar, PillarBinding, ::testing::ValuesIn(kBindings),
                         [](const auto& info) { return std::string(info.param.name); });

// The input is read, never created: a missing one is refused before any file is opened, also
// the listing. An unbound unit 1 still reads fort.1, created empty when missing; the run then
// finds no set and fails, and removes the empty files it made.
TEST(PillarCommandLine, AMissingInputIsRefusedAndNothingIsCreated) {
  const std::string refused =
      "JCLPNT: cannot open in for unit 1: No such file or directory; the file must exist\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    std::vector<std::string> files;
  } cases[] = {
      {"in out", {"in", "out"}, banner("JCLPNT", -8), refused, {}},
      {"with a listing", {"in", "out", "list"}, banner("JCLPNT", -8), refused, {}},
      {"an unbound output", {"in", "_"}, banner("JCLPNT", -8), refused, {}},
      {"a directory",
       {".", "out"},
       banner("JCLPNT", -8),
       "JCLPNT: cannot open . for unit 1: Is a directory; the file must exist\n",
       {}},
      {"fort.1 by default", {"_", "out"}, "0** pillar(_,out)\n" + banner("PILLAR", -1), "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Result r = run_pillar(dir.path(), c.args);
    expect_status(r, 134, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(entries(dir.path()), c.files);
    for (const std::string& f : c.files) EXPECT_EQ(read_file(dir.file(f)), "") << f;
  }
}

// The mistakes a user makes with two files, and what each leaves on disk: nothing is lost.
TEST(PillarCommandLine, SwappedOrMistypedNamesCostNoFile) {
  Gen g;
  const std::string input = on_disk(g.levels("GRID", "T", 3, 4, 2));
  // The columns of a 128 x 64 grid: 8192 points, read back as a set of 8192 levels.
  std::vector<Pair> t63 = g.levels("GRID", "T", 2, 128, 64);
  const std::string old_columns = columns(t63);
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool columns_exist;  // out.col holds an earlier run's columns
    std::string err;     // before the abort notice
    std::int64_t code;
  } cases[] = {
      {"swapped, no output yet",
       {"out.col", "in.fld"},
       false,
       "JCLPNT: cannot open out.col for unit 1: No such file or directory; the file must exist\n",
       -8},
      {"swapped over an earlier output",
       {"out.col", "in.fld"},
       true,
       "pillar: a set of 8192 levels: run again with --max-levels 8192 or with --fit\n",
       -2},
      {"a typo in the input",
       {"inn.fld", "out.col"},
       false,
       "JCLPNT: cannot open inn.fld for unit 1: No such file or directory; the file must exist\n",
       -8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in.fld"), input);
    if (c.columns_exist) write_file(dir.file("out.col"), old_columns);
    const Result r = run_pillar(dir.path(), c.args);
    expect_status(r, 134, c.err);
    EXPECT_TRUE(r.out.ends_with(banner(c.code < -2 ? "JCLPNT" : "PILLAR", c.code))) << r.out;
    EXPECT_EQ(read_file(dir.file("in.fld")), input);
    if (c.columns_exist) {
      EXPECT_TRUE(same_bytes(read_file(dir.file("out.col")), old_columns));
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.fld", "out.col"}));
    } else {
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.fld"});
    }
  }
}

// A run that fails before its first column leaves no file behind that it created and never
// wrote: neither the output nor a default fort.N. What existed before stays as it was, what holds
// columns or lines is kept, and pipes and devices are only written to. A run that ends normally
// keeps its output, empty when it had no column to write.
TEST(PillarCommandLine, AFailedRunLeavesNoFileItCreatedAndNeverWrote) {
  Gen g;
  const std::vector<Pair> t = g.levels("GRID", "T", 2, 2, 1);
  const std::string sound = on_disk(t);
  const std::string broken = sound.substr(0, sound.size() - 6);
  const std::string damaged_later = sound + on_disk(g.levels("GRID", "U", 2, 2, 1)).substr(0, 100);
  const std::string old = "an earlier run's columns";
  const std::string no_points = on_disk(g.levels("GRID", "Z", 2, 0, 1));
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    std::string existing;  // the bytes of an "out" made before the run, "-" for none
    int status;
    std::vector<std::string> files;
    std::string out;  // what "out" holds afterwards, when it is among the files
  } cases[] = {
      {"a damaged input", broken, {"in", "out"}, "-", 134, {"in"}, ""},
      {"with a listing", broken, {"in", "out", "list"}, "-", 134, {"in", "list"}, ""},
      {"no set", "", {"in", "out"}, "-", 134, {"in"}, ""},
      {"an output that existed", broken, {"in", "out"}, old, 134, {"in", "out"}, old},
      {"an empty output that existed", broken, {"in", "out"}, "", 134, {"in", "out"}, ""},
      {"damage after the first set",
       damaged_later,
       {"in", "out"},
       "-",
       134,
       {"in", "out"},
       columns(t)},
      {"the default output", broken, {"in", "_"}, "-", 134, {"in"}, ""},
      {"/dev/null", broken, {"in", "/dev/null"}, "-", 134, {"in"}, ""},
      {"a normal end with no column", no_points, {"in", "out"}, "-", 0, {"in", "out"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in"), c.input);
    if (c.existing != "-") write_file(dir.file("out"), c.existing);
    const Result r = run_pillar(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(entries(dir.path()), c.files);
    EXPECT_EQ(read_file(dir.file("in")), c.input);
    if (std::find(c.files.begin(), c.files.end(), "out") != c.files.end()) {
      EXPECT_EQ(read_file(dir.file("out")), c.out);
    }
    if (c.args.size() == 3) {
      EXPECT_TRUE(read_file(dir.file("list")).starts_with(" ** pillar(in,out,output=list) **\n"));
    }
  }
}

// A pipe as the output is written to, never removed.
TEST(PillarCommandLine, AFailedRunIntoAPipeRemovesNothing) {
  Gen g;
  const std::string sound = on_disk(g.levels("GRID", "T", 2, 2, 1));
  TempDir dir;
  write_file(dir.file("in"), sound.substr(0, sound.size() - 6));
  const Result r = run_pillar(dir.path(), {"in", "/dev/stdout", "list"});
  EXPECT_EQ(r.status, 134) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in", "list"}));
}

// Arguments that begin with "-" are options up to "--"; after it they are file names. An unknown
// option, a bad value or no file at all is refused before anything is opened: one line saying
// what is wrong, the usage line, status 2.
TEST(PillarCommandLine, OptionsAndTheirRefusals) {
  const std::string usage =
      "Usage: pillar [--max-levels N] [--max-values N] [--max-words N] [--fit] [--metadata] "
      "[--progress | --no-progress] [--] IN OUT [LIST]\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{}, "pillar: no input and output file given\n"},
      {{"--"}, "pillar: no input and output file given\n"},
      {{"-x", "in", "out"}, "pillar: unknown option -x\n"},
      {{"in", "out", "-"}, "pillar: unknown option -\n"},
      {{"in", "out", "--max-word=30000"}, "pillar: unknown option --max-word=30000\n"},
      {{"in", "out", "--max-words"}, "pillar: --max-words needs a value\n"},
      {{"--max-levels", "abc", "in", "out"},
       "pillar: --max-levels takes a whole number from 100 to 1099511627776, not 'abc'\n"},
      {{"--max-values=1000", "in", "out"},
       "pillar: --max-values takes a whole number from 1852800 to 1099511627776, not '1000'\n"},
      {{"--max-words=", "in", "out"},
       "pillar: --max-words takes a whole number from 18528 to 1099511627776, not ''\n"},
      {{"--max-words", "-5", "in", "out"},
       "pillar: --max-words takes a whole number from 18528 to 1099511627776, not '-5'\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    const Result r = run_pillar(dir.path(), c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + usage);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
  }

  // After "--" a name that begins with "-" is a file; options before it stay options, and are
  // not part of the command line printed.
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "T", 2, 3, 1);
  TempDir dir;
  write_file(dir.file("-odd-name"), on_disk(set));
  const Result r = run_pillar(dir.path(), {"--max-levels=200", "--", "-odd-name", "-out"});
  expect_status(r, 0);
  EXPECT_EQ(r.out, "0** pillar(-odd-name,-out)\n" + progress(3, 1, 2) + banner("PILLAR", 0));
  EXPECT_EQ(read_file(dir.file("-out")), columns(set));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"-odd-name", "-out"}));
}

// Refusals before the command line is printed. Two names of one file (the same name, another
// path, a hard or a symbolic link) are refused, so that the output never overwrites the input. An
// output the run created before the refusal is removed again: it never held anything.
TEST(PillarCommandLine, RefusalsLeaveTheInputUntouched) {
  enum class Link { none, hard, symbolic };
  const struct {
    const char* what;
    std::vector<std::string> args;
    Link link;
    std::int64_t code;
    std::vector<std::string> files;
    std::string err;
  } cases[] = {
      {"four arguments",
       {"a", "b", "c", "d"},
       Link::none,
       -2,
       {"in"},
       "JCLPNT: pillar takes at most 3 arguments; 4 were given\n"},
      {"one name twice",
       {"in", "out", "out"},
       Link::none,
       -4,
       {"in"},
       "JCLPNT: arguments 2 and 3 (out and out) name the same file\n"},
      {"the input twice",
       {"in", "in"},
       Link::none,
       -4,
       {"in"},
       "JCLPNT: arguments 1 and 2 (in and in) name the same file\n"},
      {"another path",
       {"in", "./in"},
       Link::none,
       -4,
       {"in"},
       "JCLPNT: arguments 1 and 2 (in and ./in) name the same file\n"},
      {"a hard link",
       {"in", "link"},
       Link::hard,
       -4,
       {"in", "link"},
       "JCLPNT: arguments 1 and 2 (in and link) name the same file\n"},
      {"a symbolic link",
       {"in", "link"},
       Link::symbolic,
       -4,
       {"in", "link"},
       "JCLPNT: arguments 1 and 2 (in and link) name the same file\n"},
      {"the listing on the input",
       {"in", "out", "output=in"},
       Link::none,
       -4,
       {"in"},
       "JCLPNT: arguments 1 and 3 (in and output=in) name the same file\n"},
      {"an input keyword with no unit 5", {"input=in", "out"}, Link::none, -5, {"in"}, ""},
  };
  Gen g;
  const std::string input = on_disk(g.levels("GRID", "T", 2, 3, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in"), input);
    if (c.link == Link::hard) {
      ASSERT_EQ(::link(dir.file("in").c_str(), dir.file("link").c_str()), 0);
    }
    if (c.link == Link::symbolic) {
      ASSERT_EQ(::symlink("in", dir.file("link").c_str()), 0);
    }
    const Result r = run_pillar(dir.path(), c.args);
    expect_status(r, 134, c.err);
    EXPECT_EQ(r.out, banner("JCLPNT", c.code));
    EXPECT_EQ(entries(dir.path()), c.files);
    EXPECT_EQ(read_file(dir.file("in")), input);
  }
}

// A unit left unbound reads or writes fort.N: an argument that names that file is refused like a
// second name of one file, before anything is written to either.
TEST(PillarCommandLine, DefaultFilesAreGuardedLikeNamedOnes) {
  const auto line = [](int arg, const std::string& name, int unit) {
    return "JCLPNT: argument " + std::to_string(arg) + " (" + name + ") and fort." +
           std::to_string(unit) + ", the file of the unbound unit " + std::to_string(unit) +
           ", name the same file\n";
  };
  const struct {
    const char* what;
    const char* file;  // holds the input before the run
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"the output on fort.1", "fort.1", {"_", "fort.1"}, line(2, "fort.1", 1)},
      {"another path to fort.1", "fort.1", {"_", "./fort.1"}, line(2, "./fort.1", 1)},
      {"the input on fort.2", "fort.2", {"fort.2", "_"}, line(1, "fort.2", 2)},
      {"the listing on fort.1", "fort.1", {"_", "_", "fort.1"}, line(3, "fort.1", 1)},
  };
  Gen g;
  const std::string input = on_disk(g.levels("GRID", "T", 2, 3, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file(c.file), input);
    const Result r = run_pillar(dir.path(), c.args);
    expect_status(r, 134, c.err);
    EXPECT_EQ(r.out, banner("JCLPNT", -4));
    EXPECT_EQ(read_file(dir.file(c.file)), input);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{c.file});
  }
  // A listing that creates fort.1 would be read as the input: refused, and it holds the banner.
  TempDir dir;
  const Result r = run_pillar(dir.path(), {"_", "_", "fort.1"});
  expect_status(r, 134, line(3, "fort.1", 1));
  EXPECT_EQ(read_file(dir.file("fort.1")), banner("JCLPNT", -4));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"fort.1"});
}

// An output that cannot be written (a read-only file, a directory without write permission) is
// refused when it is opened, with the reason, before anything is converted. The superuser may
// write anything, so the run is made as an ordinary user then.
TEST(PillarCommandLine, AnOutputThatCannotBeWrittenIsRefusedWhenOpened) {
  const bool root = ::geteuid() == 0;
  if (root && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  Gen g;
  const std::string input = on_disk(g.levels("GRID", "T", 2, 3, 1));
  for (const char* out : {"ro.col", "rodir/out.col"}) {
    SCOPED_TRACE(out);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    write_file(dir.file("in"), input);
    write_file(dir.file("ro.col"), "earlier");
    ASSERT_EQ(::chmod(dir.file("ro.col").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir(dir.file("rodir").c_str(), 0555), 0);
    // A copy the ordinary user can run, wherever the build lies.
    write_file(dir.file("pillar"), read_file(PILLAR_EXECUTABLE));
    ASSERT_EQ(::chmod(dir.file("pillar").c_str(), 0755), 0);
    std::vector<std::string> argv = {"./pillar", "in", out};
    std::string program = dir.file("pillar");
    if (root) {
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
      program = "/usr/bin/setpriv";
    }
    const Result r = fld::test::run_program(program, dir.path(), argv, {}, 60);
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, "cannot open " + std::string(out) + " for unit 2: Permission denied\n" +
                         fld::test::pillar_abort("in"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.file("ro.col")), "earlier");
    EXPECT_EQ(read_file(dir.file("in")), input);
    EXPECT_EQ(entries(dir.file("rodir")), std::vector<std::string>{});
  }
}

// A name that fills all 128 characters of an argument cannot stand whole on the command line:
// JCLPNT -7 after the warning. A longer name is refused before any file of its cut name (or its
// whole name) is made; a name of exactly 128, or "output=" and 121, is bound first, and the output
// it created is removed again when the run ends (the listing holds the warning and is kept).
TEST(PillarCommandLine, NamesFillingAnArgumentEndTheRun) {
  const std::string n121(121, 'n'), n128(128, 'e'), n129(129, 'l'), n200(200, 'w');
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string listing;  // the file that gets the lines, or "" for standard output
    std::string warned;
    std::vector<std::string> files;
  } cases[] = {
      {"121 characters for the listing", {"in", "out", n121}, n121, "output=" + n121, {"in", n121}},
      {"128 characters for the output", {"in", n128}, "", n128, {"in"}},
      {"129 characters for the input", {n129, "out"}, "", n129.substr(0, 128), {}},
      {"200 characters for the listing", {"in", "out", n200}, "", n200.substr(0, 128), {"in"}},
      {"200 characters after output=",
       {"in", "out", "output=" + n200},
       "",
       ("output=" + n200).substr(0, 128),
       {"in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.args[0] == "in") write_file(dir.file("in"), "");
    const Result r = run_pillar(dir.path(), c.args);
    expect_status(r, 134);
    const std::string lines = file_name_warning(c.warned) + banner("JCLPNT", -7);
    EXPECT_EQ(r.out, c.listing.empty() ? lines : "");
    if (!c.listing.empty()) {
      EXPECT_EQ(read_file(dir.file(c.listing)), lines);
    }
    EXPECT_EQ(entries(dir.path()), c.files);
  }
}

// The command line is rebuilt in 512 characters. One that fits exactly is printed whole; a longer
// one is printed cut, with a warning, and the run goes on (without the " **" end marker when the
// listing is a file). The long program name makes the line long.
TEST(PillarCommandLine, ALongCommandLineIsCutTo512Characters) {
  const std::string warning =
      "\n*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.\n";
  const std::string p504(504, 'p'), p506(506, 'p'), p500(500, 'p');
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    bool to_list;
    std::string line;
  } cases[] = {
      {"exactly 512", p504, {"in", "out"}, false, "0** " + p504 + "(in,out)\n"},
      {"513 on standard output",
       p506,
       {"in", "out"},
       false,
       "0** " + (p506 + "(in,out)").substr(0, 512) + "\n" + warning},
      {"over 512 in a listing file",
       p500,
       {"in", "out", "list"},
       true,
       "0** " + (p500 + "(in,out,output=list)").substr(0, 512) + "\n" + warning},
  };
  Gen g;
  const std::vector<Pair> set = g.levels("GRID", "T", 2, 2, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in"), on_disk(set));
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Result r = fld::test::run_program(PILLAR_EXECUTABLE, dir.path(), argv);
    expect_status(r, 0);
    const std::string listing = c.line + progress(2, 2, 2) + banner("PILLAR", 0);
    EXPECT_EQ(r.out, c.to_list ? "" : listing);
    if (c.to_list) {
      EXPECT_EQ(read_file(dir.file("list")), listing);
    }
    EXPECT_EQ(read_file(dir.file("out")), columns(set));
  }
}

// --help (-h) and --version answer and do nothing else: no banner, no file, whatever follows.
TEST(PillarCommandLine, HelpAndVersionTouchNoFile) {
  const std::string usage =
      "Usage: pillar [--max-levels N] [--max-values N] [--max-words N] [--fit] [--metadata] "
      "[--progress | --no-progress] [--] IN OUT [LIST]\n\n";
  const struct {
    std::vector<std::string> args;
    std::string begins;
    bool whole;
  } cases[] = {{{"--version"}, "pillar " PILLAR_VERSION "\n", true},
               {{"--help"}, usage, false},
               {{"-h"}, usage, false},
               {{"in", "out", "-h", "-x"}, usage, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    const Result r = run_pillar(dir.path(), c.args);
    expect_status(r, 0);
    if (c.whole) {
      EXPECT_EQ(r.out, c.begins);
    }
    EXPECT_EQ(r.out.substr(0, c.begins.size()), c.begins);
    EXPECT_EQ(r.out.find("END"), std::string::npos);
    EXPECT_EQ(r.out.find("0** "), std::string::npos);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
