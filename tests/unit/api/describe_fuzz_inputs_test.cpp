// The inputs kept from fuzzing pillar::describe, its seeds and each one that found a fault, keep
// the properties the fuzzing harness checks; and each fault found is refused with its own line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <pillar/dataset.h>
#include <pillar/fieldfile.h>

#include "fuzz/describe_properties.h"
#include "support/temp_dir.h"

namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pillar::DatasetOptions host_order() {
  pillar::DatasetOptions o;
  o.order = pillar::ByteOrder::host;
  return o;
}

const std::string kFuzz = std::string(TEST_SOURCE_DIR) + "/fuzz/";
const std::string kRegressions = kFuzz + "describe/regressions/";

TEST(DescribeFuzzInputs, KeepTheProperties) {
  for (const char* folder : {"describe/seeds", "describe/regressions", "seeds", "regressions"}) {
    for (const auto& e : std::filesystem::directory_iterator(kFuzz + folder)) {
      SCOPED_TRACE(e.path().string());
      EXPECT_EQ(fld::fuzz::describing::broken_describe_property(contents(e.path())), "");
    }
  }
}

// The seeds, made by fieldfile import from netCDF files of the kinds users hold, describe.
TEST(DescribeFuzzInputs, SeedsDescribe) {
  for (const auto& e : std::filesystem::directory_iterator(kFuzz + "describe/seeds")) {
    SCOPED_TRACE(e.path().string());
    pillar::Dataset d;
    pillar::Fault fault;
    EXPECT_TRUE(pillar::describe(e.path().string(), host_order(), d, fault)) << fault.message;
    EXPECT_GE(d.fields, 1);
  }
}

struct Refused {
  const char* file;
  const char* line;  // after "<file>: "
};

class DescribeRegression : public testing::TestWithParam<Refused> {};

// Metadata that would describe the file wrongly is refused, naming the field name's metadata and
// what in it is wrong.
TEST_P(DescribeRegression, IsRefusedWithItsLine) {
  const std::string path = kRegressions + GetParam().file;
  pillar::Dataset d;
  pillar::Fault fault;
  ASSERT_FALSE(pillar::describe(path, host_order(), d, fault));
  EXPECT_EQ(fault.kind, pillar::Fault::Kind::layout);
  EXPECT_EQ(fault.file, path);
  EXPECT_EQ(fault.message, path + ": " + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DescribeRegression,
    testing::Values(
        Refused{"attribute-beyond-its-type.fld",
                "the metadata of TA gives attribute valid_max of ta the value 99999, which int16 "
                "does not hold; it is left out"},
        Refused{"attribute-nan-of-integer-type.fld",
                "the metadata of TA gives attribute valid_max of ta the value nan, which int32 "
                "does not hold; it is left out"},
        Refused{"values-beyond-their-type.fld",
                "the metadata of TA gives lat of type int8 the value -300, which its type does not "
                "hold; it is left out"},
        Refused{"axis-beyond-int.fld",
                "the metadata of TA holds a line axes that does not parse; it is left out"},
        Refused{"time-and-level-one-axis.fld",
                "the metadata of TA places two of its axes (0,0,2,3) at one dimension of ta; it is "
                "left out"},
        Refused{"time-and-latitude-one-axis.fld",
                "the metadata of PR places two of its axes (0,-1,0,2) at one dimension of pr; it "
                "is left out"},
        Refused{"dimension-the-pairs-do-not-hold.fld",
                "the metadata of TA gives ta dimension plev of 2, which its pairs do not hold "
                "(only time, level, latitude and longitude have more than one index)"},
        Refused{"two-names-one-variable.fld",
                "the metadata of TA and of TB both give their pairs as variable ta"},
        Refused{"field-of-text-type.fld",
                "the metadata of TA gives ta type text, which holds no field's values"},
        Refused{"step-at-two-indexes.fld",
                "the metadata of TA gives ta step 6 at two indexes; its pairs cannot tell them "
                "apart"},
        Refused{"steps-by-levels-beyond-memory.fld",
                "the metadata of TA gives ta 8193 steps of 8193 levels, more than the 67108864 "
                "places a field can take"}),
    [](const testing::TestParamInfo<Refused>& info) {
      std::string name = info.param.file;
      name.resize(name.find('.'));
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

// A text pair beside metadata that keeps a global attribute of the name the pair's would take
// keeps both, the pair's under a name of its own.
TEST(DescribeFuzzInputs, TextPairAttributeTakesAFreeName) {
  pillar::Dataset d;
  pillar::Fault fault;
  ASSERT_TRUE(
      pillar::describe(kRegressions + "text-pair-attribute-name-taken.fld", host_order(), d, fault))
      << fault.message;
  ASSERT_EQ(d.attributes.size(), 2u);
  EXPECT_EQ(d.attributes[0].name, "CHAR_1");
  EXPECT_EQ(d.attributes[0].text, "x");
  EXPECT_EQ(d.attributes[1].name, "CHAR_1_2");
  EXPECT_EQ(d.attributes[1].text.substr(0, 11), "hello there");
}

// A field of sets has a place for each of the file's steps at each of its levels: one of 8193
// levels beside another of 8193 steps would take 67 million, past which a file of a few megabytes
// could ask for gigabytes, and is refused naming its first pair.
TEST(DescribeFuzzInputs, SetsOfTooManyPlacesAreRefused) {
  const fld::test::TempDir dir;
  const std::string path = dir.file("places.fld");
  {
    pillar::Writer w;
    ASSERT_TRUE(w.create(path, {.order = pillar::ByteOrder::host}));
    const double value[] = {1.0};
    for (std::int64_t k = 1; k <= 8193; ++k)
      ASSERT_TRUE(w.write({"GRID", 0, "A", k, 1, 1, 0, 1}, value));
    for (std::int64_t k = 1; k <= 8192; ++k)
      ASSERT_TRUE(w.write({"GRID", k, "B", 1, 1, 1, 0, 1}, value));
    ASSERT_TRUE(w.close());
  }
  pillar::Dataset d;
  pillar::Fault fault;
  ASSERT_FALSE(pillar::describe(path, host_order(), d, fault));
  EXPECT_EQ(fault.message, path +
                               ": pair 1: A has 8193 levels at each of the file's 8193 steps, more "
                               "than the 67108864 places a field can take");
  EXPECT_EQ(fault.offset, 0);
}

}  // namespace
