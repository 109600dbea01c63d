// The dataset of a column file placed on the grid it was made from: the origin's names, levels,
// times, latitudes and longitudes on the columns, a grid given winning over the origin's own, an
// origin that cannot be had ending the description, the pairs as they are read, and a pair no
// dataset takes refused with its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <pillar/dataset.h>

#include "support/fixtures.h"
#include "support/support.h"
#include "support/temp_dir.h"

namespace {

using fld::test::Pair;

// Columns of a 3 x 2 grid of 2 levels, at steps 1 and 2: 6 points a set, 2 values a point.
std::string column_file() {
  fld::test::Gen gen;
  std::string bytes;
  for (const std::int64_t step : {1, 2}) {
    std::vector<Pair> set = gen.levels("GRID", "TEMP", 2, 3, 2);
    for (Pair& p : set) p.step = step;
    bytes += fld::test::columns(set);
  }
  return bytes;
}

pillar::ColumnOrigin origin() {
  pillar::ColumnOrigin o;
  o.name = "ta";
  o.atts = {{"units", "K"}};
  o.ilg = 3, o.jlat = 2;
  o.lat = {-40.0, 40.0};
  o.lon = {10.0, 130.0, 250.0};
  o.lat_atts = {{"units", "degrees_north"}};
  o.lon_atts = {{"units", "degrees_east"}};
  o.lev_name = "plev";
  o.lev = {85000.0, 50000.0};
  o.lev_atts = {{"units", "Pa"}};
  o.steps = {1, 2};
  o.times = {6.0, 12.0};
  o.time_atts = {{"units", "hours since 2000-01-01 00:00:00"}};
  return o;
}

pillar::DatasetOptions with_origin(const pillar::ColumnOrigin& o) {
  pillar::DatasetOptions options;
  options.order = pillar::ByteOrder::host;
  options.origin_file = "origin.nc";
  options.origins = [o](std::map<std::string, pillar::ColumnOrigin>& origins, pillar::Fault&) {
    origins.emplace("TEMP", o);
    return true;
  };
  return options;
}

const pillar::Variable& variable(const pillar::Dataset& d, const std::string& name) {
  for (const pillar::Variable& v : d.variables)
    if (v.name == name) return v;
  ADD_FAILURE() << "no variable " << name;
  return d.variables.front();
}

TEST(DatasetOrigins, ColumnsTakeTheNamesLevelsTimesAndPlacesOfTheirOrigin) {
  fld::test::TempDir dir;
  const std::string in = dir.file("columns.fld");
  fld::test::write_file(in, column_file());
  pillar::Dataset d;
  pillar::Fault fault;
  ASSERT_TRUE(pillar::describe(in, with_origin(origin()), d, fault)) << fault.message;
  const pillar::Variable& ta = variable(d, "ta");
  ASSERT_EQ(ta.dims.size(), 3u);
  EXPECT_EQ(d.dimensions[ta.dims[1]].name, "point");
  EXPECT_EQ(d.dimensions[ta.dims[2]].name, "plev");
  EXPECT_EQ(variable(d, "time").values, (std::vector<double>{6.0, 12.0}));
  EXPECT_EQ(variable(d, "plev").values, (std::vector<double>{85000.0, 50000.0}));
  // Point k lies in row (k - 1) / 3 and column (k - 1) % 3.
  EXPECT_EQ(variable(d, "lat").values, (std::vector<double>{-40, -40, -40, 40, 40, 40}));
  EXPECT_EQ(variable(d, "lon").values, (std::vector<double>{10, 130, 250, 10, 130, 250}));
}

TEST(DatasetOrigins, AGridGivenWinsOverTheGridOfTheOriginsMetadataPair) {
  fld::test::TempDir dir;
  const std::string in = dir.file("columns.fld");
  fld::test::write_file(in, column_file());
  pillar::ColumnOrigin o = origin();
  o.grid = "gaussian";
  pillar::DatasetOptions options = with_origin(o);
  options.grid = pillar::GridKind::regular;
  pillar::Dataset d;
  pillar::Fault fault;
  ASSERT_TRUE(pillar::describe(in, options, d, fault)) << fault.message;
  EXPECT_EQ(variable(d, "lat").values, (std::vector<double>{-45, -45, -45, 45, 45, 45}));
  EXPECT_EQ(variable(d, "lon").values, (std::vector<double>{0, 120, 240, 0, 120, 240}));
  // Without a grid of its own the origin keeps its places.
  o.grid.clear();
  options = with_origin(o);
  options.grid = pillar::GridKind::regular;
  ASSERT_TRUE(pillar::describe(in, options, d, fault)) << fault.message;
  EXPECT_EQ(variable(d, "lat").values, (std::vector<double>{-40, -40, -40, 40, 40, 40}));
}

TEST(DatasetOrigins, AnOriginThatCannotBeHadEndsTheDescriptionWithItsFault) {
  fld::test::TempDir dir;
  const std::string in = dir.file("columns.fld");
  fld::test::write_file(in, column_file());
  pillar::DatasetOptions options;
  options.order = pillar::ByteOrder::host;
  options.origins = [](std::map<std::string, pillar::ColumnOrigin>&, pillar::Fault& fault) {
    fault.kind = pillar::Fault::Kind::open;
    fault.message = "origin.nc: cannot open: No such file or directory";
    return false;
  };
  pillar::Dataset d;
  pillar::Fault fault;
  EXPECT_FALSE(pillar::describe(in, options, d, fault));
  EXPECT_EQ(fault.kind, pillar::Fault::Kind::open);
  EXPECT_EQ(fault.message, "origin.nc: cannot open: No such file or directory");
}

TEST(DatasetReading, TellsEachPairsOffsetAndWhetherAFaultIsOneOfItsPairs) {
  fld::test::TempDir dir;
  const std::string in = dir.file("columns.fld");
  const std::string bytes = column_file();
  fld::test::write_file(in, bytes);
  pillar::DatasetOptions options;
  options.order = pillar::ByteOrder::host;
  std::vector<std::int64_t> offsets;
  options.progress = [&](std::int64_t offset) { offsets.push_back(offset); };
  pillar::Dataset d;
  pillar::Fault fault;
  ASSERT_TRUE(pillar::describe(in, options, d, fault)) << fault.message;
  // A pair: a label record of 64 bytes and a data record of 2 values, each between two markers.
  ASSERT_EQ(offsets.size(), 12u);
  for (std::size_t k = 0; k < offsets.size(); ++k)
    EXPECT_EQ(offsets[k], static_cast<std::int64_t>(96 * k));

  EXPECT_FALSE(pillar::describe(dir.file("none.fld"), options, d, fault));
  EXPECT_FALSE(d.opened);
  EXPECT_EQ(fault.kind, pillar::Fault::Kind::open);

  fld::test::write_file(in, bytes.substr(0, 96 + 72 + 10));
  EXPECT_FALSE(pillar::describe(in, options, d, fault));
  EXPECT_TRUE(d.opened);
  // The second pair's data record ends early.
  EXPECT_EQ(d.pairs, 1);
  EXPECT_TRUE(fault.data);
  EXPECT_EQ(fault.offset, 96 + 72);
}

TEST(DatasetReading, RefusesAPairNoGridTakesWithItsPairAndOffset) {
  fld::test::TempDir dir;
  const std::string in = dir.file("spectral.fld");
  fld::test::Gen gen;
  // A grid pair of 3 x 2 values (72 + 56 bytes), then spectral coefficients.
  fld::test::write_file(in, fld::test::on_disk({gen.grid("TEMP", 1, 1, 3, 2),
                                                gen.field("SPEC", "VORT", 1, 1, 2, 1)}));
  pillar::DatasetOptions options;
  options.order = pillar::ByteOrder::host;
  pillar::Dataset d;
  pillar::Fault fault;
  EXPECT_FALSE(pillar::describe(in, options, d, fault));
  const std::string line =
      in +
      ": pair 2: a SPEC field (VORT) cannot be placed on a grid; export takes GRID and ZONL fields";
  EXPECT_EQ(fault.kind, pillar::Fault::Kind::layout);
  EXPECT_EQ(fault.file, in);
  EXPECT_EQ(fault.record, 0);
  EXPECT_EQ(fault.offset, 128);
  EXPECT_EQ(fault.message, line);
  EXPECT_EQ(fault.what, line);
  EXPECT_EQ(fault.about, "");
  EXPECT_FALSE(fault.data);
}

}  // namespace
