// The inputs kept from fuzzing the reader, its seeds and each one that found a fault, keep the
// properties the fuzzing harness checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include <pillar/fieldfile.h>

#include "fuzz/reader_properties.h"

namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kRoot = std::string(TEST_SOURCE_DIR) + "/fuzz/reader/";

TEST(ReaderFuzzInputs, KeepTheProperties) {
  for (const char* folder : {"seeds", "regressions"}) {
    for (const auto& e : std::filesystem::directory_iterator(kRoot + folder)) {
      SCOPED_TRACE(e.path().string());
      EXPECT_EQ(fld::fuzz::reader::broken_reader_property(contents(e.path())), "");
    }
  }
}

// A quantized pair of coefficients whose label calls for no values (a negative dimension) holds
// none, read into the reader's buffer or into an empty span: nothing is unpacked, and the
// caller's span is not written.
TEST(ReaderFuzzInputs, QuantizedCoefficientsOfNoValues) {
  const std::string path = kRoot + "regressions/coefficients-no-values.fld";
  for (const bool span : {false, true}) {
    pillar::Reader reader;
    ASSERT_TRUE(reader.open(path, {.order = pillar::ByteOrder::host}));
    pillar::Pair pair;
    const pillar::Outcome got = span ? reader.next(pair, std::span<double>{}) : reader.next(pair);
    ASSERT_EQ(got, pillar::Outcome::pair) << reader.fault().message;
    EXPECT_EQ(pair.label.kind, "SPEC");
    EXPECT_LT(pair.label.jlat, 0);
    EXPECT_TRUE(pair.values.empty());
  }
}

}  // namespace
