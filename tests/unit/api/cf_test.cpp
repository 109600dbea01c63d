// The mapping of a CF dataset to field names, and the metadata that keeps it whole: steps and
// level codes chosen so that nothing collapses, rows turned south first and back, values packed
// again as they were, what cannot be carried refused by name, and the text read back to the same
// variables whatever bytes its values hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <pillar/cf.h>
#include <pillar/dataset.h>

namespace {

using pillar::Attribute;
using pillar::CfDataset;
using pillar::CfField;
using pillar::CfMetadata;
using pillar::CfOptions;
using pillar::CfPlan;
using pillar::CfValues;
using pillar::CfVariable;
using Type = pillar::Attribute::Type;

// The fourth member, the list of numbers, stays empty for text, just as numbers() leaves the
// string empty. The value travels as a std::string with its length, so a value built with zero
// bytes in it arrives whole.
Attribute text(std::string name, std::string value) {
  return {std::move(name), Type::text, std::move(value), {}};
}
Attribute numbers(std::string name, Type type, std::vector<double> v) {
  return {std::move(name), type, {}, std::move(v)};
}

// Builds a variable that is its own dimension, the CF form of a coordinate. A caller that wants it
// on another dimension replaces dims afterwards, as the metadata test does with lon.
CfVariable coordinate(std::string name, std::vector<double> values, std::vector<Attribute> atts,
                      Type type = Type::float64) {
  CfVariable v;
  // The dimension name is copied before the next line moves name away; in the other order dims
  // would hold a moved-from string.
  v.dims = {name};
  v.name = std::move(name);
  v.type = type;
  v.attributes = std::move(atts);
  v.values = std::move(values);
  v.has_values = true;
  return v;
}

// ta(time, lev, lat, lon) on three rows north first, two columns, the given times and levels.
CfDataset dataset(const std::vector<double>& times, const std::string& time_units,
                  const std::vector<double>& levels) {
  // The order of the variables is part of what the tests rely on: time 0, lev 1, lat 2, lon 3 and
  // ta 4. They reach lat as variables[2] and ta as variables[4] or back(), so a variable added
  // here belongs after these, and even then the uses of back() need another look.
  CfDataset d;
  d.dimensions = {{"time", static_cast<std::int64_t>(times.size()), true},
                  {"lev", static_cast<std::int64_t>(levels.size()), false},
                  {"lat", 3, false},
                  {"lon", 2, false}};
  d.variables.push_back(coordinate("time", times, {text("units", time_units)}));
  d.variables.push_back(
      coordinate("lev", levels, {text("units", "hPa"), text("positive", "down")}));
  d.variables.push_back(coordinate("lat", {30, 0, -30}, {text("units", "degrees_north")}));
  d.variables.push_back(coordinate("lon", {0, 180}, {text("units", "degrees_east")}));
  // The field is described but given no values, since planning looks at its dimensions and
  // attributes. The unpacking of values is tested apart, on a CfField filled in by hand.
  CfVariable ta;
  ta.name = "ta";
  ta.dims = {"time", "lev", "lat", "lon"};
  ta.type = Type::float32;
  ta.attributes = {text("units", "K"), numbers("_FillValue", Type::float32, {1e20f})};
  d.variables.push_back(ta);
  d.attributes = {text("title", "a test"), numbers("version", Type::int16, {3})};
  return d;
}

// For plans that must succeed. A refused variable still counts as success here: cf_plan returns
// true and lists it in plan.refused. An error that ends the whole plan needs a direct call. EXPECT
// is used because ASSERT cannot return from a function that has a result.
CfPlan planned(const CfDataset& d, const CfOptions& o = {}) {
  CfPlan plan;
  std::string error;
  EXPECT_TRUE(pillar::cf_plan(d, o, plan, error)) << error;
  return plan;
}

TEST(CfPlan, StepsAreTimesInTheFinestUnitThatMakesThemWholeElseIndexes) {
  // The steps follow from the units: 15.5 days is 372 hours, 0.1 days is 2.4 hours but 144 whole
  // minutes, and half a minute is 30 seconds. 1e-7 days is 0.00864 seconds, whole in none of these
  // units, and {3, 3} would give two times one step, so both fall back to indexes. Times already
  // whole in their own unit leave no note.
  const struct {
    std::vector<double> times;
    const char* units;
    std::vector<std::int64_t> steps;
    std::vector<std::string> notes;
  } cases[] = {
      {{0, 6, 12}, "hours since 2020-01-01", {0, 6, 12}, {}},
      {{15.5, 45, 74.5}, "days since 1850-01-01", {372, 1080, 1788}, {"steps: time in hours"}},
      {{62456.25, 62456.5}, "days since 1850-01-01", {1498950, 1498956}, {"steps: time in hours"}},
      {{0.5, 1.25}, "minutes since 2000-01-01", {30, 75}, {"steps: time in seconds"}},
      {{0.1, 0.2}, "days since 2000-01-01", {144, 288}, {"steps: time in minutes"}},
      {{1e-7, 2e-7}, "days since 2000-01-01", {0, 1}, {"steps: time indexes"}},
      {{3, 3}, "hours since 2000-01-01", {0, 1}, {"steps: time indexes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    const CfPlan plan = planned(dataset(c.times, c.units, {1000}));
    // Stops here on a wrong count, since fields[0] is read next.
    ASSERT_EQ(plan.fields.size(), 1u);
    EXPECT_EQ(plan.fields[0].steps, c.steps);
    EXPECT_EQ(plan.notes, c.notes);
  }
  // Asking for indexes wins even where hours would do: these two times would otherwise be 372 and
  // 1080.
  CfOptions index;
  index.step_from = CfOptions::StepFrom::index;
  EXPECT_EQ(planned(dataset({15.5, 45}, "days since 1850-01-01", {1000}), index).fields[0].steps,
            (std::vector<std::int64_t>{0, 1}));
}

TEST(CfPlan, EveryLevelGetsACodeOfItsOwn) {
  // Codes are rounded and need only differ from each other. Times 100, 0.9925 and 0.9723 become 99
  // and 97, and 0.0036 becomes 0, which is still a code of its own. 0.99251 and 0.99259 are both
  // 99 times 100 and both 993 times 1000; times 10000 they part as 9925 and 9926.
  const struct {
    std::vector<double> levels;
    std::vector<std::int64_t> codes;
    const char* note;
  } cases[] = {
      {{1000, 850, 500}, {1000, 850, 500}, nullptr},
      {{2, 1, 0.5}, {20, 10, 5}, "levels of lev: the value times 10"},
      {{0.9925, 0.9723, 0.01, 0.0036}, {99, 97, 1, 0}, "levels of lev: the value times 100"},
      {{0.99251, 0.99259, 0.01}, {9925, 9926, 100}, "levels of lev: the value times 10000"},
      {{1e-12, 2e-12}, {1, 2}, "levels of lev: numbered 1 ... 2"},
  };
  for (const auto& c : cases) {
    const CfPlan plan = planned(dataset({0}, "hours since 2000-01-01", c.levels));
    EXPECT_EQ(plan.fields[0].levels, c.codes);
    // A null note stands for no notes at all, so a plain case also fails if a note appears.
    EXPECT_EQ(plan.notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
  }
  // A scale given is taken as it is, and refused where two levels then share a code.
  CfOptions scaled;
  scaled.level_scale = 100;
  EXPECT_EQ(planned(dataset({0}, "hours since 2000-01-01", {10, 7.6}), scaled).fields[0].levels,
            (std::vector<std::int64_t>{1000, 760}));
  // Times 100 the two small levels are 0.76 and 1.44, which both round to 1, while level 1 becomes
  // 100 and clashes with neither.
  const CfPlan clash = planned(dataset({0}, "hours since 2000-01-01", {1, 0.0076, 0.0144}), scaled);
  ASSERT_EQ(clash.refused.size(), 1u);
  EXPECT_EQ(clash.refused[0],
            "variable ta: --level-scale 100 gives levels 0.0076 and 0.0144 of lev the same code 1; "
            "leave --level-scale out to have codes chosen");
}

TEST(CfPlan, WhatCannotBeCarriedIsRefusedByNameOrLeftOutAsAsked) {
  CfDataset d = dataset({0}, "hours since 2000-01-01", {1000});
  // A copy of ta, not a reference, because the push_back below may move the vector's elements.
  CfVariable bad = d.variables.back();
  bad.name = "ua";
  bad.dims = {"time", "ens", "lat", "lon"};
  d.dimensions.push_back({"ens", 3, false});
  d.variables.push_back(bad);
  const CfPlan refused = planned(d);
  EXPECT_EQ(
      refused.refused,
      (std::vector<std::string>{
          "variable ua: dimension ens (length 3) is none of time, level, latitude and longitude"}));
  CfOptions skip;
  skip.skip = {"ua"};
  const CfPlan skipped = planned(d, skip);
  EXPECT_TRUE(skipped.refused.empty());
  EXPECT_EQ(skipped.skipped, std::vector<std::string>{"ua"});
  // The same variable is left out in both ways, but the entry differs: one skipped by name is
  // listed by its bare name, one dropped as unmappable carries its reason in parentheses.
  CfOptions loose;
  loose.only_mappable = true;
  EXPECT_EQ(planned(d, loose).skipped,
            std::vector<std::string>{
                "ua (dimension ens (length 3) is none of time, level, latitude and longitude)"});
  // Two variables of one field name are refused, naming both.
  d.variables.back().dims = {"time", "lev", "lat", "lon"};
  // Field names are upper case, so ta and Ta meet at TA. The dimensions were made mappable just
  // before, which leaves the name as the one thing wrong.
  d.variables.back().name = "Ta";
  // Called directly, since planned() would count the expected failure as an error. The input name
  // set in the options is what the message starts with.
  CfPlan plan;
  std::string error;
  CfOptions in;
  in.in = "in.nc";
  EXPECT_FALSE(pillar::cf_plan(d, in, plan, error));
  EXPECT_EQ(error,
            "in.nc: variables ta and Ta would both be TA; give --var with the variables and --name "
            "with a code "
            "for each, or --skip one of them");
}

TEST(CfPlan, TwoDimensionalCoordinatesMakeTheirVariableAFieldAndAreKeptWhole) {
  CfDataset d;
  d.dimensions = {{"nj", 2, false}, {"ni", 3, false}};
  for (const char* name : {"lat", "lon"}) {
    CfVariable c;
    c.name = name;
    c.dims = {"nj", "ni"};
    // One side is a std::string so that the characters are compared and not two pointers.
    c.attributes = {text("standard_name", name == std::string("lat") ? "latitude" : "longitude")};
    c.values = {1, 2, 3, 4, 5, 6};
    c.has_values = true;
    d.variables.push_back(c);
  }
  CfVariable sst;
  sst.name = "sst";
  sst.dims = {"nj", "ni"};
  sst.attributes = {text("coordinates", "lat lon")};
  d.variables.push_back(sst);
  const CfPlan plan = planned(d);
  ASSERT_EQ(plan.fields.size(), 1u);
  EXPECT_EQ(plan.fields[0].name, "sst");
  // y and x are positions in the variable's dims, so nj at 0 holds the rows and ni at 1 the
  // columns.
  EXPECT_EQ(plan.fields[0].y, 0);
  EXPECT_EQ(plan.fields[0].x, 1);
  EXPECT_NE(plan.fields[0].metadata.find("val/lat=1,2,3,4,5,6\n"), std::string::npos)
      << plan.fields[0].metadata;
}

TEST(CfValues, RowsTurnSouthFirstValuesUnpackAndMissingValuesAreNaN) {
  CfField f;
  f.y = 1, f.x = 0;  // (lon, lat): columns first in the raw values
  f.ny = 3, f.nx = 2;
  f.north_first = true;
  f.scale = 0.5, f.offset = 10;
  f.missing = {-1};
  // raw[i * ny + j]: lon 0 then lon 1, latitudes north to south.
  const std::vector<double> raw = {2, 4, -1, 6, 8, 10};
  // Each output row runs along the longitudes, southernmost first. The south row takes raw[2] and
  // raw[5], that is -1 and 10, giving NaN and 10 * 0.5 + 10 = 15; then 4 and 8 give 12 and 14, and
  // 2 and 6 give 11 and 13.
  std::vector<double> out(6);
  const CfValues got = pillar::cf_field_values(f, raw, out, std::nullopt, 1, true);
  EXPECT_EQ(got.kind, CfValues::Kind::data);
  // NaN equals nothing, itself included, so it is checked apart from the vector comparison.
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(std::vector<double>(out.begin() + 1, out.end()),
            (std::vector<double>{15, 12, 14, 11, 13}));
  EXPECT_EQ(pillar::cf_field_values(f, raw, out, std::nullopt, 2, true).kind,
            CfValues::Kind::missing);
  EXPECT_EQ(pillar::cf_field_values(f, std::vector<double>(6, -1), out, std::nullopt, 1, true).kind,
            CfValues::Kind::absent);
  EXPECT_EQ(pillar::cf_field_values(f, std::vector<double>(6, -1), out, 7.0, 1, false).kind,
            CfValues::Kind::data);
  // The replacement goes in as given, without scale and offset, which would have made it 13.5.
  EXPECT_EQ(out, std::vector<double>(6, 7.0));

  // Back as the variable held them: packed integers, north first, columns first.
  pillar::Variable v;
  v.ilg = 2;
  v.y_axis = 1, v.x_axis = 0;
  v.north_first = true;
  v.scale = 0.5, v.offset = 10;
  v.fill = -1;
  v.type = Type::int16;
  // The call before left out full of 7.0, so the values are made again before they are packed
  // back. Packing undoes each step: 15 becomes (15 - 10) / 0.5 = 10, and NaN becomes the fill
  // value -1.
  pillar::cf_field_values(f, raw, out, std::nullopt, 1, true);
  std::vector<double> back(6);
  pillar::kept_values(v, out, back);
  EXPECT_EQ(back, raw);
}

// In place of the raw values (as import makes them, with one buffer a field) the values come out
// as they do into a buffer of their own, in either order of the dimensions, north first or not,
// and a refusal names the same value.
TEST(CfValues, MadeInPlaceTheyAreThoseOfABufferOfTheirOwn) {
  for (const bool rows : {true, false}) {
    for (const bool north_first : {false, true}) {
      // The shapes cover a single value, a single row, a single column, and grids both wider and
      // taller than square, with odd and even numbers of rows; an odd number has a middle row that
      // stays put when the rows turn.
      for (const auto& [ny, nx] : {std::pair{1, 1}, {1, 7}, {5, 1}, {3, 4}, {7, 5}, {16, 9}}) {
        SCOPED_TRACE(std::to_string(ny) + " x " + std::to_string(nx) +
                     (rows ? " rows" : " columns") + (north_first ? " north first" : ""));
        CfField f;
        f.y = rows ? 0 : 1, f.x = rows ? 1 : 0;
        f.ny = ny, f.nx = nx;
        f.north_first = north_first;
        f.scale = 2, f.offset = 1;
        f.missing = {-1};
        const auto n = static_cast<std::size_t>(nx * ny);
        std::vector<double> raw(n);
        for (std::size_t k = 0; k < n; ++k) raw[k] = static_cast<double>(k % 3 == 2 ? -1 : k);
        std::vector<double> apart(n), in_place = raw;
        const CfValues a = pillar::cf_field_values(f, raw, apart, std::nullopt, 1, false);
        const CfValues b = pillar::cf_field_values(f, in_place, in_place, std::nullopt, 1, false);
        ASSERT_EQ(a.kind, b.kind);
        for (std::size_t k = 0; k < n; ++k)
          EXPECT_TRUE(apart[k] == in_place[k] || (std::isnan(apart[k]) && std::isnan(in_place[k])))
              << k;
        // The first call overwrote its own input, so the raw values are restored before the
        // second.
        in_place = raw;
        const CfValues c = pillar::cf_field_values(f, raw, apart, std::nullopt, 2, false);
        const CfValues d = pillar::cf_field_values(f, in_place, in_place, std::nullopt, 2, false);
        EXPECT_EQ(c.kind, d.kind);
        EXPECT_EQ(std::pair(c.row, c.column), std::pair(d.row, d.column));
      }
    }
  }
}

TEST(CfMetadata, TheTextGivesBackEveryVariableAttributeAndValueExactly) {
  CfDataset d = dataset({15.5, 45}, "days since 1850-01-01", {1000, 850});
  // Neighbours of round numbers and endless fractions come back equal only if the text keeps every
  // digit a double needs. They still fall from north to south, which north_first below depends on.
  d.variables[2].values = {std::nextafter(30.0, 0.0), 0.1, -1.0 / 3.0};
  d.variables[2].type = Type::float64;
  // A long attribute, bytes of every kind, and more values than a line holds.
  std::string odd;
  // The counter is an int because a char could not reach 256. The bytes include zero, line ends
  // and the signs the metadata text itself uses.
  for (int c = 0; c < 256; ++c) odd += static_cast<char>(c);
  d.variables.back().attributes.push_back(text("history", std::string(40000, 'x') + odd));
  d.variables.back().attributes.push_back(
      numbers("many", Type::float32, std::vector<double>(1000, 0.1f)));
  // The name holds the slash and equals sign that separate the parts of a line such as val/lat=1,
  // so it must come back without being split there.
  CfVariable name_with_slash = coordinate("a/b=c,d", {1, 2}, {text("note", "slash")});
  name_with_slash.dims = {"lon"};
  d.variables.push_back(name_with_slash);
  d.variables.back().attributes.push_back(text("coordinates", ""));
  d.variables[4].attributes.push_back(text("ancillary_variables", "a/b=c,d"));
  const CfPlan plan = planned(d);
  ASSERT_EQ(plan.fields.size(), 1u) << (plan.refused.empty() ? "" : plan.refused[0]);
  const std::vector<std::string> pieces = pillar::metadata_pieces(plan.fields[0].metadata);
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  // Pieces are whole 8-byte words within the size limit. Their bodies, joined in order, must give
  // the full text again, as add_metadata takes it in one string.
  for (const std::string& piece : pieces) {
    EXPECT_LE(piece.size(), pillar::kMetadataMaxBytes);
    EXPECT_EQ(piece.size() % 8, 0u);
    const auto body = pillar::metadata_body(piece);
    ASSERT_TRUE(body);
    joined += *body;
  }
  CfMetadata m;
  pillar::add_metadata(m, "TA", joined);
  EXPECT_TRUE(m.notes.empty()) << m.notes.front();
  ASSERT_EQ(m.fields.count("TA"), 1u);
  EXPECT_EQ(m.fields["TA"].name, "ta");
  EXPECT_EQ(m.fields["TA"].steps, (std::vector<std::int64_t>{372, 1080}));
  EXPECT_TRUE(m.fields["TA"].north_first);
  // Variables and attributes are found by name, so their order is not tested. Values are compared
  // exactly, with no tolerance.
  for (const CfVariable& want : d.variables) {
    SCOPED_TRACE(want.name);
    const CfVariable* got = m.dataset.variable(want.name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->dims, want.dims);
    EXPECT_EQ(got->type, want.type);
    EXPECT_EQ(got->values, want.values);
    for (const Attribute& a : want.attributes) {
      const Attribute* b = got->attribute(a.name);
      ASSERT_NE(b, nullptr) << a.name;
      EXPECT_EQ(*b, a) << a.name;
    }
  }
  EXPECT_EQ(m.dataset.attributes.size(), d.attributes.size());
  EXPECT_EQ(m.dataset.dimensions.size(), d.dimensions.size());
  // A piece left out, or a line cut, is said and the field name left without metadata.
  CfMetadata cut;
  // The added line end closes whatever line the cut fell in, so the continuation of lat's values
  // stands as a line of its own.
  pillar::add_metadata(cut, "TA", joined.substr(0, joined.size() / 2) + "\nval/lat+=1\n");
  EXPECT_EQ(cut.fields.count("TA"), 0u);
  EXPECT_EQ(cut.notes.size(), 1u);
}

}  // namespace
