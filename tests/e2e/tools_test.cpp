// fieldfile info, select and diff end to end: the built program on small files made by the
// independent encoders of the test support; printed lines, messages, output bytes and exit status
// compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::entries;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::TempDir;
using fld::test::text_pair;
using fld::test::write_file;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Eight pairs: a LABL pair, TEMP on 850 and 1000 at steps 6 and 12 (a NaN and an infinity among
// its values), U at step 6 on two levels (the second quantized at density 2), a CHAR pair, and a
// ZONL field Q on a negative level.
std::vector<Pair> eight_pairs(bool big_endian = false) {
  Pair quantized{"GRID", 6, "U", 500, 2, 1, 0, 2, {}, {}, {}};
  quantized.data =
      fld::test::quantized_record(-1.5, 2.5, {0, fld::test::largest(2)}, 2, big_endian);
  return {text_pair("LABL"),
          Pair{"GRID", 6, "TEMP", 850, 3, 1, 0, 1, {1.5, kNaN, 4.0}, {}, {}},
          Pair{"GRID", 6, "TEMP", 1000, 3, 1, 0, 1, {-2.0, 0.5, kInf}, {}, {}},
          Pair{"GRID", 6, "U", 1000, 2, 1, 0, 1, {10.0, 20.0}, {}, {}},
          quantized,
          Pair{"GRID", 12, "TEMP", 850, 3, 1, 0, 1, {3.0, 3.0, 3.0}, {}, {}},
          text_pair("CHAR"),
          Pair{"ZONL", 12, "Q", -5, 1, 4, 0, 1, {0.0, -0.0, 1e-3, 2e-3}, {}, {}}};
}

// Builds the expected output of a selection by encoding the chosen pairs one after another, in the
// order given. The indices count from 0, while the program numbers pairs from 1: index 3 is the
// pair it prints as pair 4. An index outside the vector is not checked.
std::string pairs_of(const std::vector<Pair>& all, const std::vector<int>& chosen) {
  std::string bytes;
  for (const int k : chosen) bytes += on_disk(all[static_cast<std::size_t>(k)]);
  return bytes;
}

// info ---------------------------------------------------------------------------------------

const std::string kInfoHeader =
    "NAME  CODE  KIND  GRID   LEVELS          STEPS  FIRST  LAST  UNITS  PACK\n";

// From the labels alone by default (no metadata here: the codes name the variables, the levels
// are codes and the steps label words); --stats reads the values too.
TEST(ToolsInfo, OneLinePerVariableThenTotals) {
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(eight_pairs()));
  auto r = run_fieldfile(dir.path(), {"info", "in.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kInfoHeader +
                       "TEMP  TEMP  GRID  3 x 1  2 850 ... 1000      2  6      12    -      1\n"
                       "U     U     GRID  2 x 1  2 1000 ... 500      1  6      6     -      1,2\n"
                       "Q     Q     ZONL  1 x 4  1 -5                1  12     12    -      1\n"
                       "3 variables, 8 pairs (2 text), 17 values\n");
  // TEMP's mean leaves out the NaN and the infinity: (1.5 + 4 - 2 + 0.5 + 3 + 3 + 3) / 7.
  r = run_fieldfile(dir.path(), {"info", "--stats", "in.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  CODE  KIND  GRID   LEVELS          STEPS  FIRST  LAST  UNITS  PACK   MIN      "
            "MEAN    MAX  NAN\n"
            "TEMP  TEMP  GRID  3 x 1  2 850 ... 1000      2  6      12    -      1       -2  "
            "1.857143      4    1\n"
            "U     U     GRID  2 x 1  2 1000 ... 500      1  6      6     -      1,2   -1.5      "
            "7.75     20    0\n"
            "Q     Q     ZONL  1 x 4  1 -5                1  12     12    -      1        0   "
            "0.00075  0.002    0\n"
            "3 variables, 8 pairs (2 text), 17 values, 1 NaN\n");
}

TEST(ToolsInfo, JsonReadsBackInPython) {
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(eight_pairs()));
  const auto r = run_fieldfile(dir.path(), {"info", "--json", "--stats", "in.fld"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\n"
      "  \"file\": \"in.fld\",\n"
      "  \"variables\": [\n"
      "    {\"name\": \"TEMP\", \"kind\": \"GRID\", \"ilg\": 3, \"jlat\": 1, \"pairs\": 3,\n"
      "     \"levels\": {\"count\": 2, \"first\": 850, \"last\": 1000},\n"
      "     \"steps\": {\"count\": 2, \"first\": 6, \"last\": 12},\n"
      "     \"densities\": [1], \"values\": 9, \"min\": -2, \"mean\": 1.8571428571428572, "
      "\"max\": 4, \"nan\": 1},\n"
      "    {\"name\": \"U\", \"kind\": \"GRID\", \"ilg\": 2, \"jlat\": 1, \"pairs\": 2,\n"
      "     \"levels\": {\"count\": 2, \"first\": 1000, \"last\": 500},\n"
      "     \"steps\": {\"count\": 1, \"first\": 6, \"last\": 6},\n"
      "     \"densities\": [1,2], \"values\": 4, \"min\": -1.5, \"mean\": 7.75, \"max\": 20, "
      "\"nan\": 0},\n"
      "    {\"name\": \"Q\", \"kind\": \"ZONL\", \"ilg\": 1, \"jlat\": 4, \"pairs\": 1,\n"
      "     \"levels\": {\"count\": 1, \"first\": -5, \"last\": -5},\n"
      "     \"steps\": {\"count\": 1, \"first\": 12, \"last\": 12},\n"
      "     \"densities\": [1], \"values\": 4, \"min\": 0, \"mean\": 0.00075, \"max\": 0.002, "
      "\"nan\": 0}\n"
      "  ],\n"
      "  \"totals\": {\"variables\": 3, \"pairs\": 8, \"text_pairs\": 2, \"values\": 17, \"nan\": "
      "1}\n"
      "}\n");
  write_file(dir.file("info.json"), r.out);
  EXPECT_EQ(
      fld::test::run_in(dir.path(),
                        "/usr/bin/python3 -c 'import json; d = json.load(open(\"info.json\")); "
                        "assert d[\"variables\"][1][\"densities\"] == [1, 2]' 2>&1"),
      0);
  // Without --stats no value is read, and the JSON says nothing of them.
  const auto labels = run_fieldfile(dir.path(), {"info", "--json", "in.fld"});
  EXPECT_EQ(labels.out.find("\"min\""), std::string::npos) << labels.out;
  EXPECT_NE(labels.out.find("\"densities\": [1], \"values\": 9},"), std::string::npos)
      << labels.out;
}

TEST(ToolsInfo, AllNaNVariableShowsDashesAndNullsAndAnEmptyFileNoVariable) {
  TempDir dir;
  write_file(dir.file("nan.fld"),
             on_disk(Pair{"GRID", 0, "X", 1, 2, 1, 0, 1, {kNaN, kNaN}, {}, {}}));
  auto r = run_fieldfile(dir.path(), {"info", "--stats", "nan.fld"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "NAME  CODE  KIND  GRID   LEVELS  STEPS  FIRST  LAST  UNITS  PACK  MIN  MEAN  MAX  "
            "NAN\n"
            "X     X     GRID  2 x 1  1 1         1  0      0     -      1       -     -    -    "
            "2\n"
            "1 variable, 1 pair (0 text), 2 values, 2 NaN\n");
  r = run_fieldfile(dir.path(), {"info", "--json", "--stats", "nan.fld"});
  EXPECT_NE(r.out.find("\"min\": null, \"mean\": null, \"max\": null, \"nan\": 2"),
            std::string::npos)
      << r.out;
  write_file(dir.file("empty.fld"), "");
  r = run_fieldfile(dir.path(), {"info", "empty.fld"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "NAME  CODE  KIND  GRID  LEVELS  STEPS  FIRST  LAST  UNITS  PACK\n"
            "0 variables, 0 pairs (0 text), 0 values\n");
}

// The first seven pairs are sound and the damage lies in the last, so an empty standard output
// shows that nothing is printed until the whole file has been read.
TEST(ToolsInfo, DamagedFileNamesThePairAndPrintsNoSummary) {
  TempDir dir;
  const std::string bytes = on_disk(eight_pairs());
  // The last 4 bytes are the closing length marker of the last data record, so its values are all
  // present and only the frame is broken.
  write_file(dir.file("cut.fld"), bytes.substr(0, bytes.size() - 4));
  const auto r = run_fieldfile(dir.path(), {"info", "cut.fld"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Compares the message up to the byte position, leaving the position and the reason free to
  // change. If " at byte" is missing, find returns npos, the whole message is compared, and the
  // check fails.
  EXPECT_EQ(r.err.substr(0, r.err.find(" at byte")), "fieldfile: cut.fld: pair 8: data record");
}

// Too few names, too many names and an unknown option are usage errors with status 2, kept apart
// from the status 1 of a damaged file. None of the named files exists, so the arguments have to be
// judged before a file is opened.
TEST(ToolsInfo, BadCommandLines) {
  TempDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"info"}, {"info", "a", "b"}, {"info", "--csv", "a"}}) {
    const auto r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out, "");
  }
}

// select -------------------------------------------------------------------------------------

TEST(ToolsSelect, CopiesTheChosenPairsByteForByte) {
  const std::vector<Pair> all = eight_pairs();
  // Pairs 0 and 6 hold text, kept unless dropped.
  static const struct {
    std::vector<std::string> args;
    std::vector<int> chosen;
  } cases[] = {
      {{"--name", "U"}, {0, 3, 4, 6}},
      {{"--name", "TEMP,Q"}, {0, 1, 2, 5, 6, 7}},
      {{"--step", "12"}, {0, 5, 6, 7}},
      {{"--step", "6-48/6", "--name", "TEMP"}, {0, 1, 2, 5, 6}},
      {{"--step", "0-11/6"}, {0, 1, 2, 3, 4, 6}},  // 0 and 6
      {{"--step", "7-48/6"}, {0, 6}},              // 7, 13, ...: nothing
      {{"--timestep", "2"}, {0, 5, 6, 7}},         // the second step, 12
      {{"--timestep", "1", "--name", "U"}, {0, 3, 4, 6}},
      {{"--timestep", "3-9"}, {0, 6}},                 // the file holds two steps
      {{"--level", "1000-500/250"}, {0, 2, 3, 4, 6}},  // downwards: 1000, 750, 500
      {{"--level", "850,-5"}, {0, 1, 5, 6, 7}},
      {{"--level", "-10--1"}, {0, 6, 7}},
      {{"--kind", "ZONL"}, {0, 6, 7}},
      {{"--kind", "GRID", "--level", "850", "--text-pairs", "drop"}, {1, 5}},
      {{"--text-pairs", "drop"}, {1, 2, 3, 4, 5, 7}},
      {{"--text-pairs", "keep", "--level", "500"}, {0, 4, 6}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("in.fld"), on_disk(all));
    std::vector<std::string> args = {"select", "in.fld", "out.fld"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = run_fieldfile(dir.path(), args);
    bool fields = false;
    for (const int k : c.chosen) fields = fields || (k != 0 && k != 6);
    if (!fields) {
      EXPECT_EQ(r.status, 1);
      // The line names the fields the file holds, so that a name given wrong is found.
      EXPECT_EQ(
          r.err,
          "fieldfile: select: no field of in.fld is chosen; nothing is written; its fields are Q "
          "(level -5; step 12), TEMP (levels 850, 1000; steps 6, 12), U (levels 1000, 500; step "
          "6)\n");
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.fld"});
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.fld")), pairs_of(all, c.chosen));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.fld", "out.fld"}));
  }
}

// Selected records must come out with their original framing, byte order and length rather than
// being decoded and encoded again.
TEST(ToolsSelect, BigEndianAndOversizedRecordsAreCopiedAsTheyLie) {
  TempDir dir;
  const std::vector<Pair> all = eight_pairs();
  // The flag is needed here as well as in on_disk below, because the quantized pair already holds
  // its data record as bytes.
  const std::vector<Pair> big = eight_pairs(true);
  write_file(dir.file("big.fld"), on_disk(big, true));
  // GFORTRAN_CONVERT_UNIT is the gfortran runtime's setting for the byte order of unformatted
  // files. It is passed to this run alone, so the little-endian part of the test below is
  // unaffected.
  auto r = run_fieldfile(dir.path(), {"select", "big.fld", "out.fld", "--name", "TEMP"},
                         {"GFORTRAN_CONVERT_UNIT=big_endian"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want;
  for (const int k : {0, 1, 2, 5, 6}) want += on_disk(big[static_cast<std::size_t>(k)], true);
  EXPECT_EQ(read_file(dir.file("out.fld")), want);
  // A data record longer than its label calls for, which the reader takes, keeps its extra word.
  const std::string odd = fld::test::label_record("GRID", 1, "V", 1, 1, 1, 0, 1) +
                          fld::test::values_record(std::vector<double>{1.0, 2.0});
  // The label of V describes 1 x 1 values but its record holds two. An ordinary pair goes in front
  // so that the odd one has to be found and copied from an offset other than 0.
  write_file(dir.file("odd.fld"), on_disk(all[1]) + odd);
  r = run_fieldfile(dir.path(), {"select", "odd.fld", "v.fld", "--name", "V"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("v.fld")), odd);
}

TEST(ToolsSelect, ListShowsTheChoiceAndWritesNothing) {
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(eight_pairs()));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"select", "in.fld", "--list", "--name", "U"},
           {"select", "in.fld", "out.fld", "--name", "U", "--list"}}) {
    const auto r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "  PAIR       OFFSET  KIND       STEP  NAME      LEVEL      ILG     JLAT      WORD7 PACK\n"
        "     1            0  LABL          1  NOTE          0        0        0          0    1\n"
        "     4          368  GRID          6  U          1000        2        1          0    1\n"
        "     5          464  GRID          6  U           500        2        1          0    2\n"
        "     7          672  CHAR          1  NOTE          0        3        1          0    1\n"
        "4 of 8 pairs chosen, 464 bytes\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.fld"});
  }
}

TEST(ToolsSelect, RefusesBadChoicesWithOneLine) {
  static const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--step", "6-48/0"},
       "fieldfile: select: --step '6-48/0': give numbers and ranges, such as 1000,850 or 6-48/6\n"},
      {{"--level", "1000,"},
       "fieldfile: select: --level '1000,': give level codes or values and ranges, such as "
       "1000,850, 1000-500/250, 85000Pa, 850hPa or 0.995\n"},
      {{"--step", "6/2"},
       "fieldfile: select: --step '6/2': give numbers and ranges, such as 1000,850 or 6-48/6\n"},
      {{"--name", "TEMP,"},
       "fieldfile: select: --name 'TEMP,': give field names or variable names, such as TEMP,U or "
       "ta\n"},
      {{"--kind", "LABL"},
       "fieldfile: select: --kind 'LABL': give field kinds of up to 4 characters, such as "
       "GRID,ZONL (text "
       "pairs are chosen with --text-pairs)\n"},
      {{"--text-pairs", "some"}, "fieldfile: select: --text-pairs 'some': give drop or keep\n"},
      {{"--step"}, "fieldfile: select: --step needs a value (fieldfile select --help)\n"},
      {{"--every"}, "fieldfile: select: unexpected argument '--every' (fieldfile select --help)\n"},
  };
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(eight_pairs()));
  for (const auto& c : cases) {
    std::vector<std::string> args = {"select", "in.fld", "out.fld"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
  const auto r = run_fieldfile(dir.path(), {"select", "in.fld"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "fieldfile: select takes IN and OUT, or IN with --list (fieldfile select --help)\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.fld"});
}

TEST(ToolsSelect, AnOutputIsWholeOrAsItWas) {
  TempDir dir;
  const std::vector<Pair> all = eight_pairs();
  write_file(dir.file("in.fld"), on_disk(all));
  write_file(dir.file("out.fld"), "before");
  auto r = run_fieldfile(dir.path(), {"select", "in.fld", "out.fld", "--name", "Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fieldfile: select: out.fld exists; give --force to replace it\n");
  EXPECT_EQ(read_file(dir.file("out.fld")), "before");
  r = run_fieldfile(dir.path(), {"select", "in.fld", "./in.fld", "--force", "--name", "Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "fieldfile: select: in.fld and ./in.fld name the same file; the output cannot replace "
            "its own input\n");
  // A damaged input is found before anything is written.
  const std::string bytes = on_disk(all);
  write_file(dir.file("cut.fld"), bytes.substr(0, bytes.size() - 4));
  r = run_fieldfile(dir.path(), {"select", "cut.fld", "out.fld", "--force", "--name", "TEMP"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find(" at byte")), "fieldfile: cut.fld: pair 8: data record");
  EXPECT_EQ(read_file(dir.file("out.fld")), "before");
  r = run_fieldfile(dir.path(), {"select", "in.fld", "/dev/full", "--force", "--name", "Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fieldfile: /dev/full: cannot write: No space left on device\n");
  r = run_fieldfile(dir.path(), {"select", "in.fld", "out.fld", "--force", "--name", "Q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("out.fld")), on_disk(all[0]) + on_disk(all[6]) + on_disk(all[7]));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"cut.fld", "in.fld", "out.fld"}));
}

TEST(ToolsSelect, AFifoInputIsRefused) {
  TempDir dir;
  ASSERT_EQ(fld::test::run_in(dir.path(), "mkfifo pipe"), 0);
  const auto r = run_fieldfile(dir.path(), {"select", "pipe", "out.fld"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "fieldfile: select: pipe is not a regular file; its pairs are copied from where they lie\n");
}

// diff ---------------------------------------------------------------------------------------

struct Files {
  TempDir dir;
  Files(const std::vector<Pair>& a, const std::vector<Pair>& b) {
    write_file(dir.file("a.fld"), on_disk(a));
    write_file(dir.file("b.fld"), on_disk(b));
  }
  // Pair by pair, as diff compared before it matched fields by name, step and level.
  fld::test::Run diff(std::vector<std::string> options = {}) const {
    std::vector<std::string> args = {"diff", "a.fld", "b.fld", "--by-position"};
    args.insert(args.end(), options.begin(), options.end());
    return run_fieldfile(dir.path(), args);
  }
};

const char* kSameSummary =
    "8 pairs compared, 0 differ (0 values); largest absolute difference 0, largest relative "
    "difference 0\n";

TEST(ToolsDiff, AFileIsTheSameAsItselfAndNaNAndZerosMatch) {
  const Files f(eight_pairs(), eight_pairs());
  auto r = f.diff();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSameSummary);
  // Q holds 0 and -0: the same bits again; with zeros swapped only --bits sees a difference.
  std::vector<Pair> b = eight_pairs();
  b[7].values = {-0.0, 0.0, 1e-3, 2e-3};
  const Files g(eight_pairs(), b);
  r = g.diff();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSameSummary);
  r = g.diff({"--bits"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      "pair 8, offset 776: Q    step 12 level -5 point 1: 0 and -0\n"
      "pair 8, offset 776: Q    step 12 level -5 point 2: -0 and 0\n"
      "8 pairs compared, 1 differs (2 values); largest absolute difference 0, largest relative "
      "difference 0\n");
}

TEST(ToolsDiff, TolerancesDecideWhatDiffers) {
  std::vector<Pair> b = eight_pairs();
  b[3].values = {10.5, 20.0};       // U: 0.5 apart, relative 0.5 / 10.5
  b[5].values = {3.0, 3.0, 3.001};  // TEMP: 0.001 apart
  const Files f(eight_pairs(), b);
  static const struct {
    std::vector<std::string> options;
    int status;
    const char* differ;
  } cases[] = {
      {{}, 1, "2 differ (2 values)"},
      {{"--abs", "0.001"}, 1, "1 differs (1 value)"},
      {{"--abs", "0.5"}, 0, "0 differ (0 values)"},
      {{"--rel", "0.001"}, 1, "1 differs (1 value)"},
      {{"--rel", "0.05"}, 0, "0 differ (0 values)"},
      {{"--abs", "0.01", "--rel", "0.01"}, 1, "1 differs (1 value)"},
      {{"--abs", "0.6", "--rel", "0"}, 0, "0 differ (0 values)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const auto r = f.diff(c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(std::string("8 pairs compared, ") + c.differ +
                         "; largest absolute difference 0.5, largest relative difference "
                         "0.047619047619047616\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(ToolsDiff, PrintsTheFirstDifferencesWithTheirPlace) {
  std::vector<Pair> b = eight_pairs();
  b[1].values = {1.5, 7.0, 4.25};  // a number where A has NaN, and 4 against 4.25
  b[2].values = {-2.0, 0.5, -kInf};
  b[6].text = "OTHER TEXT";
  b[6].text.resize(24, ' ');
  const Files f(eight_pairs(), b);
  auto r = f.diff();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "pair 2, offset 160: TEMP step 6 level 850 point 2: nan and 7\n"
            "pair 2, offset 160: TEMP step 6 level 850 point 3: 4 and 4.25\n"
            "pair 3, offset 264: TEMP step 6 level 1000 point 3: inf and -inf\n"
            "pair 7, offset 672: the texts differ\n"
            "8 pairs compared, 3 differ (3 values); largest absolute difference 0.25, largest "
            "relative difference 0.058823529411764705\n");
  r = f.diff({"--show", "1"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "pair 2, offset 160: TEMP step 6 level 850 point 2: nan and 7");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  r = f.diff({"--show", "0"});
  EXPECT_EQ(r.out.substr(0, 8), "8 pairs ");
}

TEST(ToolsDiff, LabelsFirstThenPairsOnlyInOneFile) {
  std::vector<Pair> b = eight_pairs();
  b[5].step = 18;
  b[4].npack = 1;  // U at density 1 instead of 2, with the values it decodes to
  b[4].data.clear();
  b[4].values = {-1.5, 2.5};
  b.pop_back();
  b.pop_back();
  const Files f(eight_pairs(), b);
  auto r = f.diff();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      "pair 6, offsets 568 and 560: labels differ: GRID 12 TEMP 850 3 1 0 1 and GRID 18 TEMP 850 "
      "3 1 0 1\n"
      "pair 7, offset 672: only in a.fld (and 1 more pair)\n"
      "6 pairs compared, 1 differs (0 values), 2 only in a.fld; largest absolute difference 0, "
      "largest relative difference 0\n");
  r = f.diff({"--bits", "--show", "1"});
  EXPECT_EQ(
      r.out.substr(0, r.out.find('\n')),
      "pair 5, offset 464: labels differ: GRID 6 U    500 2 1 0 2 and GRID 6 U    500 2 1 0 1");
}

TEST(ToolsDiff, TroubleIsStatusTwo) {
  const std::string bytes = on_disk(eight_pairs());
  TempDir dir;
  write_file(dir.file("a.fld"), bytes);
  write_file(dir.file("cut.fld"), bytes.substr(0, bytes.size() - 4));
  static const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"diff", "a.fld", "cut.fld"}, "fieldfile: cut.fld: pair 8: data record"},
      {{"diff", "a.fld", "none.fld"}, "fieldfile: none.fld: cannot open"},
      {{"diff", "a.fld"}, "fieldfile: diff takes two files, A and B (fieldfile diff --help)\n"},
      {{"diff", "a.fld", "a.fld", "--abs", "-1"},
       "fieldfile: diff: --abs '-1': give a finite number of 0 or more\n"},
      {{"diff", "a.fld", "a.fld", "--rel", "nan"},
       "fieldfile: diff: --rel 'nan': give a finite number of 0 or more\n"},
      {{"diff", "a.fld", "a.fld", "--bits", "--abs", "1"},
       "fieldfile: diff: --bits compares bits; it takes no --abs or --rel\n"},
      {{"diff", "a.fld", "a.fld", "--show"},
       "fieldfile: diff: --show needs a value (fieldfile diff --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = run_fieldfile(dir.path(), c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
  }
}

}  // namespace
