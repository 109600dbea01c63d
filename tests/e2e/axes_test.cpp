// fieldfile select by date and by level value, and diff by name, step and level, end to end: a
// field file whose metadata pair (the text of version 2, written here by hand as docs/format.md
// lays it out) keeps a 360_day time axis, pressure levels in Pa coded in hPa, latitudes and
// longitudes; the pairs copied, the metadata narrowed to them, the lines printed, the notes and
// the refusals compared exactly.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::on_disk;
using fld::test::Pair;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::TempDir;
using fld::test::write_file;

// The metadata of TA (ta): steps 0 and 30 are 2020-02-30T00 and 2020-03-01T06 on the 360_day
// calendar; level codes 850 and 500 are 85000 and 50000 Pa. With `times` and `levels`, that of a
// file of those indexes alone, as select narrows it.
Pair metadata(const std::vector<int>& times = {0, 1}, const std::vector<int>& levels = {0, 1}) {
  const auto list = [](const std::vector<int>& at, const std::vector<const char*>& all) {
    std::string s;
    for (const int k : at) {
      if (!s.empty()) s += ',';
      s += all[static_cast<std::size_t>(k)];
    }
    return s;
  };
  Pair p;
  p.kind = "CHAR";
  p.step = 0;
  p.name = "TA";
  p.level = 1;  // the first of one piece
  p.word7 = 1;
  p.text =
      "fieldfile-metadata 2\n"
      "variable=ta\n"
      "steps=" +
      list(times, {"0", "30"}) +
      "\n"
      "levels=" +
      list(levels, {"850", "500"}) +
      "\n"
      "axes=0,1,2,3\n"
      "dim/time=" +
      std::to_string(times.size()) +
      ",unlimited\n"
      "dim/plev=" +
      std::to_string(levels.size()) +
      "\n"
      "dim/lat=2\n"
      "dim/lon=3\n"
      "var/ta=float32:time,plev,lat,lon\n"
      "att/ta/units=text:K\n"
      "var/time=float64:time\n"
      "att/time/calendar=text:360_day\n"
      "att/time/units=text:hours since 2020-02-30 00:00:00\n"
      "val/time=" +
      list(times, {"0", "30"}) +
      "\n"
      "var/plev=float64:plev\n"
      "att/plev/units=text:Pa\n"
      "val/plev=" +
      list(levels, {"85000", "50000"}) +
      "\n"
      "var/lat=float64:lat\n"
      "att/lat/units=text:degrees_north\n"
      "val/lat=-30,30\n"
      "var/lon=float64:lon\n"
      "att/lon/units=text:degrees_east\n"
      "val/lon=0,120,240\n"
      "order=time,plev,lat,lon,ta\n";
  p.text.resize((p.text.size() + 7) / 8 * 8, ' ');
  p.ilg = static_cast<std::int64_t>(p.text.size() / 8);
  p.jlat = 1;
  return p;
}

// The metadata, then TA at steps 0 and 30 on levels 850 and 500.
std::vector<Pair> kept_file() {
  std::vector<Pair> all = {metadata()};
  for (const std::int64_t step : {0, 30})
    for (const std::int64_t level : {850, 500}) {
      Pair p{"GRID", step, "TA", level, 3, 2, 0, 1, {}, {}, {}};
      for (int k = 0; k < 6; ++k) p.values.push_back(static_cast<double>(step + level + k));
      all.push_back(p);
    }
  return all;
}

// The fields `chosen` of kept_file(), after its metadata narrowed to their steps and levels: field
// k lies at time (k - 1) / 2 and level (k - 1) % 2.
std::string selected(const std::vector<int>& chosen) {
  const std::vector<Pair> all = kept_file();
  std::set<int> times, levels;
  for (const int k : chosen) {
    times.insert((k - 1) / 2);
    levels.insert((k - 1) % 2);
  }
  std::string bytes =
      on_disk(metadata({times.begin(), times.end()}, {levels.begin(), levels.end()}));
  for (const int k : chosen) bytes += on_disk(all[static_cast<std::size_t>(k)]);
  return bytes;
}

const std::string kHolds =
    "its fields are TA (ta; levels 850 (85000 Pa), 500 (50000 Pa); dates 2020-02-30T00:00:00, "
    "2020-03-01T06:00:00 (360_day calendar))\n";

TEST(SelectAxes, DatesAndLevelValuesChooseOnTheMetadataAxes) {
  static const struct {
    std::vector<std::string> args;
    std::vector<int> chosen;  // fields of kept_file()
    const char* err;
  } cases[] = {
      {{"--date", "2020-02-30"}, {1, 2}, ""},  // a day the 360_day calendar has
      {{"--date", "2020-03"}, {3, 4}, ""},
      {{"--date", "2020-03-01T06"}, {3, 4}, ""},
      {{"--date", "2020-03-01T05/2020-03-01T06:00:00"}, {3, 4}, ""},
      {{"--date", "2020-02-01/2020-02-30"}, {1, 2}, ""},  // to the end of the last day
      {{"--date", "2020-03-01T07,2020-02-30T00"}, {1, 2}, ""},
      {{"--date", "2020", "--level", "50000"}, {2, 4}, ""},
      {{"--level", "85000"}, {1, 3}, ""},  // no code is 85000: the value in Pa
      {{"--level", "850hPa"}, {1, 3}, ""},
      {{"--level", "850mbar,0.5bar"}, {1, 2, 3, 4}, ""},
      {{"--level", "60000-90000Pa"}, {1, 3}, ""},
      {{"--level", "50000.0"}, {2, 4}, ""},
      {{"--level", "850"},
       {1, 3},
       "fieldfile: select: --level 850 is taken as level code 850 of TA (ta), which is 85000 Pa "
       "(plev); for a level of value 850 Pa, give --level 850Pa\n"},
      // One entry chooses, the other is told what it was taken as.
      {{"--level", "85000,700"},
       {1, 3},
       "fieldfile: select: --level 700 chooses nothing: no level code is 700, and no level is 700 "
       "Pa (give 700hPa for 700 hPa)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    write_file(dir.file("in.fld"), on_disk(kept_file()));
    std::vector<std::string> args = {"select", "in.fld", "out.fld"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.file("out.fld")), selected(c.chosen));
  }
}

// The metadata of a name none of whose fields is chosen goes where it defines nothing else; that
// of TA, which defines the dimensions and coordinates PS lies on too, stays.
TEST(SelectAxes, TheMetadataOfANameNotChosenGoesWhereNothingNeedsIt) {
  const auto ps_metadata = [](const std::string& steps) {
    Pair ps = metadata();
    ps.name = "PS";
    ps.text = "fieldfile-metadata 2\nvariable=ps\nsteps=" + steps +
              "\naxes=0,-1,1,2\nvar/ps=float32:time,lat,lon\natt/ps/units=text:Pa\n";
    ps.text.resize((ps.text.size() + 7) / 8 * 8, ' ');
    ps.ilg = static_cast<std::int64_t>(ps.text.size() / 8);
    return ps;
  };
  const Pair ps = ps_metadata("0,30");
  std::vector<Pair> all = kept_file();
  all.insert(all.begin() + 1, ps);
  for (const std::int64_t step : {0, 30})
    all.push_back(Pair{"GRID", step, "PS", 1, 3, 2, 0, 1, {1, 2, 3, 4, 5, 6}, {}, {}});
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(all));
  auto r = run_fieldfile(dir.path(), {"select", "in.fld", "ta.fld", "--name", "ta"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("ta.fld")), selected({1, 2, 3, 4}));
  // The list shows what is written: no metadata of PS.
  r = run_fieldfile(dir.path(), {"select", "in.fld", "--list", "--name", "ta"});
  EXPECT_EQ(r.out.find("PS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n5 of 8 pairs chosen, " + std::to_string(selected({1, 2, 3, 4}).size()) +
                       " bytes\n"),
            std::string::npos)
      << r.out;
  r = run_fieldfile(dir.path(),
                    {"select", "in.fld", "ps.fld", "--name", "ps", "--date", "2020-03"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("ps.fld")),
            on_disk(std::vector<Pair>{metadata({1}, {0, 1}), ps_metadata("30"), all.back()}));
}

TEST(SelectAxes, NothingChosenListsLevelsWithUnitsAndDates) {
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(kept_file()));
  for (const std::vector<std::string>& choice :
       std::vector<std::vector<std::string>>{{"--date", "2020-03-02"},
                                             {"--level", "700hPa"},
                                             {"--level", "50000.5"},
                                             {"--date", "2020-03", "--level", "1000-900hPa"}}) {
    SCOPED_TRACE(::testing::PrintToString(choice));
    std::vector<std::string> args = {"select", "in.fld", "out.fld"};
    args.insert(args.end(), choice.begin(), choice.end());
    const auto r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "fieldfile: select: no field of in.fld is chosen; nothing is written; " + kHolds);
  }
  // The code is told first, then what the file holds.
  const auto r = run_fieldfile(
      dir.path(), {"select", "in.fld", "out.fld", "--level", "850", "--date", "2020-04"});
  EXPECT_EQ(r.err,
            "fieldfile: select: --level 850 is taken as level code 850 of TA (ta), which is 85000 "
            "Pa (plev); for a level of value 850 Pa, give --level 850Pa\n"
            "fieldfile: select: no field of in.fld is chosen; nothing is written; " +
                kHolds);
}

TEST(SelectAxes, RefusesWhatTheAxesCannotGive) {
  TempDir dir;
  write_file(dir.file("in.fld"), on_disk(kept_file()));
  // A file of label steps alone: no units, no calendar.
  write_file(dir.file("plain.fld"),
             on_disk(std::vector<Pair>{Pair{"GRID", 6, "T", 1000, 2, 1, 0, 1, {1, 2}, {}, {}},
                                       Pair{"GRID", 12, "T", 1000, 2, 1, 0, 1, {3, 4}, {}, {}}}));
  // A set whose second level holds another size makes no dataset, and so no axes.
  write_file(dir.file("odd.fld"),
             on_disk(std::vector<Pair>{Pair{"GRID", 6, "T", 1, 2, 1, 0, 1, {1, 2}, {}, {}},
                                       Pair{"GRID", 6, "T", 2, 1, 1, 0, 1, {3}, {}, {}}}));
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"odd.fld", "--date", "2020"},
       1,
       "fieldfile: select: --date reads the dates from the file's metadata: odd.fld: pair 2: "
       "level 2 of T holds 1 x 1 values; the set's first level (pair 1) holds 2 x 1\n"},
      {{"odd.fld", "--level", "2hPa"},
       1,
       "fieldfile: select: --level 2hPa reads the level values from the file's metadata: "
       "odd.fld: pair 2: level 2 of T holds 1 x 1 values; the set's first level (pair 1) holds 2 "
       "x 1\n"},
      {{"in.fld", "--date", "2020-02-31"},
       1,
       "fieldfile: select: --date 2020-02-31: the 360_day calendar of TA (ta) has no such day\n"},
      {{"in.fld", "--level", "2m"},
       1,
       "fieldfile: select: --level 2m: no field asked for has levels in m or in units of its "
       "kind; its fields are TA (ta; levels 850 (85000 Pa), 500 (50000 Pa); dates "
       "2020-02-30T00:00:00, 2020-03-01T06:00:00 (360_day calendar))\n"},
      {{"plain.fld", "--date", "2020-01-01"},
       1,
       "fieldfile: select: --date: plain.fld keeps no dates for T: its time has no units; the "
       "label's steps 6, 12 are chosen with --step (or by place with --timestep)\n"},
      {{"plain.fld", "--level", "1000hPa"},
       1,
       "fieldfile: select: --level 1000hPa: no field asked for has levels in hPa or in units of "
       "its kind; its fields are T (level 1000; steps 6, 12)\n"},
      {{"in.fld", "--date", "2020-1-1"},
       2,
       "fieldfile: select: --date '2020-1-1': give dates and ranges of them, such as "
       "2020-01-01T06, 2020-01-01, 2020-01 or 2020-01-01/2020-01-31\n"},
      {{"in.fld", "--date", "2020-01-01T24"},
       2,
       "fieldfile: select: --date '2020-01-01T24': give dates and ranges of them, such as "
       "2020-01-01T06, 2020-01-01, 2020-01 or 2020-01-01/2020-01-31\n"},
      {{"in.fld", "--level", "850hPa-"},
       2,
       "fieldfile: select: --level '850hPa-': give level codes or values and ranges, such as "
       "1000,850, 1000-500/250, 85000Pa, 850hPa or 0.995\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"select", c.args[0], "out.fld"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const auto r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fld::test::entries(dir.path()),
              (std::vector<std::string>{"in.fld", "odd.fld", "plain.fld"}));
  }
}

// diff ---------------------------------------------------------------------------------------

struct Compared {
  int status;
  std::string out;
};

Compared diff(const std::vector<Pair>& a, const std::vector<Pair>& b,
              std::vector<std::string> options = {}) {
  TempDir dir;
  write_file(dir.file("a.fld"), on_disk(a));
  write_file(dir.file("b.fld"), on_disk(b));
  std::vector<std::string> args = {"diff", "a.fld", "b.fld"};
  args.insert(args.end(), options.begin(), options.end());
  const auto r = run_fieldfile(dir.path(), args);
  EXPECT_EQ(r.err, "");
  return {r.status, r.out};
}

const std::string kNone = "largest absolute difference 0, largest relative difference 0";

TEST(DiffMatched, AMetadataPairIsNoDifferenceOfTheData) {
  const std::vector<Pair> kept = kept_file();
  const std::vector<Pair> bare(kept.begin() + 1, kept.end());
  Compared c = diff(kept, bare);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out,
            "text: the metadata of TA is only in a.fld\n4 pairs compared, 0 differ (0 "
            "values); " +
                kNone + "; 1 difference of the text pairs, apart from the data\n");
  // Pair by pair, every pair is one place off.
  c = diff(kept, bare, {"--by-position", "--show", "0"});
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "4 pairs compared, 4 differ (0 values), 1 only in a.fld; " + kNone + "\n");
}

TEST(DiffMatched, ReorderedPairsAreMatchedByNameStepAndLevel) {
  std::vector<Pair> kept = kept_file();
  // The fields last first, the metadata after them, and a LABL pair in both.
  std::vector<Pair> turned(kept.rbegin(), kept.rend() - 1);
  turned.push_back(kept[0]);
  turned.insert(turned.begin(), fld::test::text_pair("LABL"));
  kept.push_back(fld::test::text_pair("LABL"));
  const Compared c = diff(kept, turned);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "4 pairs compared, 0 differ (0 values); " + kNone + "\n");
}

TEST(DiffMatched, ADifferenceIsPlacedAtItsRowColumnLatitudeAndLongitude) {
  const std::vector<Pair> kept = kept_file();
  std::vector<Pair> b = kept;
  b[4].values[4] = 0.5;  // step 30, level 500: row 2 (30 N), column 2 (120 E)
  b[2].values[0] = -1;   // step 0, level 500: row 1 (30 S), column 1 (0 E)
  Compared c = diff(kept, b);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out,
            "pair 3, offset 736: TA   step 0 level 500 row 1 column 1 (lat -30, lon 0): 500 and "
            "-1\n"
            "pair 5, offset 992: TA   step 30 level 500 row 2 column 2 (lat 30, lon 120): 534 and "
            "0.5\n"
            "4 pairs compared, 2 differ (2 values); largest absolute difference 533.5, largest "
            "relative difference 1.002\n");
  // Without metadata in either, the row and column alone; apart, the two pairs are numbered.
  const std::vector<Pair> bare(kept.begin() + 1, kept.end());
  std::vector<Pair> moved(b.rbegin(), b.rend() - 1);
  c = diff(bare, moved, {"--show", "1"});
  EXPECT_EQ(c.out.substr(0, c.out.find('\n')),
            "pairs 2 and 3, offsets 128 and 256: TA   step 0 level 500 row 1 column 1: 500 and -1");
  c = diff(kept, b, {"--by-position", "--show", "1"});
  EXPECT_EQ(c.out.substr(0, c.out.find('\n')),
            "pair 3, offset 736: TA   step 0 level 500 point 1: 500 and -1");
}

TEST(DiffMatched, FieldsInOneFileAloneAndTextsAreNamed) {
  const std::vector<Pair> kept = kept_file();
  std::vector<Pair> b = kept;
  b[3].level = 700;  // step 30: 850 in A alone, 700 in B alone
  b[0].text.replace(b[0].text.find("text:K"), 6, "text:C");
  Pair note = fld::test::text_pair("LABL");
  std::vector<Pair> a = kept;
  a.push_back(note);
  note.text.replace(0, 3, "JOB");
  b.push_back(note);
  b.push_back(fld::test::text_pair("CHAR"));
  const Compared c = diff(a, b);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out,
            "pair 4, offset 864: TA   step 30 level 850: only in a.fld\n"
            "pair 4, offset 864: TA   step 30 level 700: only in b.fld\n"
            "text: the metadata of TA differs\n"
            "text: LABL pair 6 (NOTE): the texts differ\n"
            "text: CHAR pair 7 (NOTE) is only in b.fld\n"
            "3 pairs compared, 0 differ (0 values), 1 only in a.fld, 1 only in b.fld; " +
                kNone + "; 3 differences of the text pairs, apart from the data\n");
}

TEST(DiffMatched, APipeIsComparedByPositionOnly) {
  TempDir dir;
  write_file(dir.file("a.fld"), on_disk(kept_file()));
  ASSERT_EQ(fld::test::run_in(dir.path(), "mkfifo pipe"), 0);
  const auto r = run_fieldfile(dir.path(), {"diff", "a.fld", "pipe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "fieldfile: diff: pipe is not a regular file: fields are matched by name, step and "
            "level where they lie; give --by-position to compare it pair by pair\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
