// The writer against the routines: the bytes of RECPK2 and RECPUT at densities 0 to 4, in both
// byte orders; nothing printed; refusals that write nothing; large files and two threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <pillar/fieldfile.h>

#include "fieldio/fieldio.h"
#include "support/support.h"
#include "support/temp_dir.h"
#include "unit/api/api_helpers.h"
#include "units/units.h"

namespace {

// A sine of amplitude 40 around `shift`: the values span at most 80, which the tolerance in
// round_trip relies on.
std::vector<double> field(std::size_t n, double shift) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = shift + std::sin(0.1 * static_cast<double>(i)) * 40.0;
  return v;
}

class WriterDensityTest : public ::testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(WriterDensityTest, WritesTheBytesOfRecpk2AndRecput) {
  const auto [density, kind] = GetParam();
  const pillar::Label label{kind, 12, "ABCD", 500, 7, 3, 2000, density};
  const std::size_t n = kind == "SPEC" || kind == "FOUR" ? 42 : 21;
  const std::vector<double> values = field(n, 280.0);
  fld::test::TempDir dir;

  // The routines, on a unit of the process-wide units.
  constexpr int kUnit = 41;
  fld::units().open(kUnit, dir.file("routines"), fld::Form::unformatted);
  for (int k = 0; k < 2; ++k) {
    std::vector<std::int64_t> IBUF(8 + n);
    fld::SETLAB(IBUF, fld::NC4TO8(kind), 12, fld::NC4TO8("ABCD"), 500, 7, 3, 2000, density);
    std::vector<double> LCM = values;
    fld::RECPK2(IBUF, static_cast<std::int64_t>(n), LCM.data());
    fld::RECPUT(kUnit, IBUF);
  }
  fld::units().close(kUnit);
  const std::string want = fld::test::read_file(dir.file("routines"));

  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "host");
    pillar::Writer writer;
    ASSERT_TRUE(writer.create(
        dir.file("api"), {.order = big ? pillar::ByteOrder::big_endian : pillar::ByteOrder::host}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Text goes in as the bytes the routines are given.
    const std::string text(reinterpret_cast<const char*>(values.data()), 8 * values.size());
    const auto put = [&] {
      return kind == "CHAR" ? writer.write_text(label, text) : writer.write(label, values);
    };
    const bool written = put() && put();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(written) << writer.fault().message;
    ASSERT_TRUE(writer.close()) << writer.fault().message;
    EXPECT_EQ(fld::test::read_file(dir.file("api")),
              big ? fld::test::big_endian_image(want) : want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Api, WriterDensityTest,
    ::testing::Combine(::testing::Range(0, 5),
                       ::testing::Values(std::string("GRID"), std::string("SPEC"),
                                         std::string("FOUR"), std::string("CHAR"))));

// Refused pairs write nothing and print nothing, and the writer goes on.
TEST(ApiWriter, RefusesWhatItCannotWriteAndGoesOn) {
  static const struct {
    pillar::Label label;
    std::size_t values;
    pillar::Fault::Kind kind;
    const char* what;
  } cases[] = {
      {{"GRID", 0, "T", 1, 2, 1, 0, 5},
       2,
       pillar::Fault::Kind::density,
       "label word 8 holds packing density 5; records are written at densities 0 to 4"},
      {{"GRID", 0, "T", 1, 2, 1, 0, -1},
       2,
       pillar::Fault::Kind::density,
       "label word 8 holds packing density -1; records are written at densities 0 to 4"},
      {{"GRID", 0, "T", 1, 2, 1, 0, 1},
       3,
       pillar::Fault::Kind::values,
       "the label calls for 2 values; 3 were given"},
      {{"GRID", 0, "T", 1, 3450000000, 2000000000, 0, 1},
       0,
       pillar::Fault::Kind::unsized,
       "label words 5 and 6 (3450000000 x 2000000000) give a size too large to hold"},
  };
  fld::test::TempDir dir;
  pillar::Writer writer;
  ASSERT_TRUE(writer.create(dir.file("out")));
  const pillar::Label good{"GRID", 0, "T", 1, 2, 1, 0, 1};
  ASSERT_TRUE(writer.write(good, std::vector<double>{1.0, 2.0}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writer.write(c.label, std::vector<double>(c.values, 1.0)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(writer.fault().kind, c.kind);
    EXPECT_EQ(writer.fault().message, dir.file("out") + ": record 3 at byte offset 96: " + c.what);
  }
  ASSERT_TRUE(writer.write(good, std::vector<double>{3.0, 4.0}));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(fld::test::read_file(dir.file("out")).size(), 192u);
}

// A disk that fills under the Writer leaves a file of whole pairs, which reads to its end and
// passes the strict reading of `fieldfile check`: the pairs after the last one wholly written are
// cut away, not left torn.
TEST(ApiWriter, AFullDiskLeavesWholePairs) {
  fld::test::TempDir dir;
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  const std::string file = disk + "/out.fld";
  {
    pillar::Writer writer;
    ASSERT_TRUE(writer.create(file));
    const std::vector<double> values(1000, 1.5);
    bool written = true;
    for (int k = 0; k < 400 && written; ++k)
      written = writer.write({"GRID", 0, "T", k, 100, 10, 0, 1}, values);
    EXPECT_FALSE(written && writer.close());
    EXPECT_EQ(writer.fault().kind, pillar::Fault::Kind::write);
    EXPECT_THAT(writer.fault().message,
                ::testing::MatchesRegex(file + ": (record [0-9]+ at )?byte offset [0-9]+: "
                                               "cannot write: No space left on device"));
  }
  pillar::Reader reader;
  ASSERT_TRUE(reader.open(file, {.strict = true}));
  pillar::Pair pair;
  std::int64_t pairs = 0;
  pillar::Outcome got;
  while ((got = reader.next(pair)) == pillar::Outcome::pair) {
    EXPECT_EQ(pair.label.level, pairs);
    ++pairs;
  }
  EXPECT_EQ(got, pillar::Outcome::end) << reader.fault().message;
  EXPECT_GT(pairs, 100);
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(file)), pairs * (72 + 8008));
  ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(ApiWriter, ReportsLostWritesAtTheLatestOnClose) {
  pillar::Writer writer;
  ASSERT_TRUE(writer.create("/dev/full"));
  const pillar::Label label{"GRID", 0, "T", 1, 2, 1, 0, 1};
  bool written = true;
  for (int k = 0; k < 3 && written; ++k)
    written = writer.write(label, std::vector<double>{1.0, 2.0});
  EXPECT_FALSE(written && writer.close());
  EXPECT_EQ(writer.fault().kind, pillar::Fault::Kind::write);
  EXPECT_EQ(writer.fault().message,
            "/dev/full: byte offset 0: cannot write: No space left on device");
  EXPECT_FALSE(writer.close());

  pillar::Writer nowhere;
  EXPECT_FALSE(nowhere.create("/nonexistent/out.fld"));
  EXPECT_EQ(nowhere.fault().message,
            "/nonexistent/out.fld: cannot create: No such file or directory");
}

TEST(ApiWriter, ReplacesAFileAndWritesText) {
  fld::test::TempDir dir;
  // The old file is longer than the new one; the end met after one pair below shows that none of
  // its 1000 bytes remain.
  fld::test::write_file(dir.file("out"), std::string(1000, 'x'));
  pillar::Writer writer;
  ASSERT_TRUE(writer.create(dir.file("out")));
  ASSERT_TRUE(writer.write_text({"LABL", 0, "NOTE", 0, 0, 0, 0, 1}, "RUN 42"));
  ASSERT_TRUE(writer.close());
  pillar::Reader reader;
  ASSERT_TRUE(reader.open(dir.file("out")));
  pillar::Pair got;
  ASSERT_EQ(reader.next(got), pillar::Outcome::pair) << reader.fault().message;
  // Six characters are filled with 74 blanks to 80.
  EXPECT_EQ(got.text, "RUN 42" + std::string(74, ' '));
  EXPECT_EQ(reader.next(got), pillar::Outcome::end);
}

// Writes `pairs` pairs of `n` values at `density` and reads them back, checking every value
// against the field written (exactly at density 1, within the quantization at 2).
void round_trip(const std::string& path, int pairs, std::size_t n, std::int64_t density) {
  pillar::Writer writer;
  ASSERT_TRUE(writer.create(path, {.order = pillar::ByteOrder::host}));
  for (int k = 0; k < pairs; ++k)
    ASSERT_TRUE(
        writer.write({"GRID", k, "T", 1, static_cast<std::int64_t>(n), 1, 0, density}, field(n, k)))
        << writer.fault().message;
  ASSERT_TRUE(writer.close()) << writer.fault().message;
  pillar::Reader reader;
  ASSERT_TRUE(reader.open(path, {.order = pillar::ByteOrder::host}));
  pillar::Pair got;
  for (int k = 0; k < pairs; ++k) {
    ASSERT_EQ(reader.next(got), pillar::Outcome::pair) << reader.fault().message;
    ASSERT_EQ(got.label.step, k);
    ASSERT_EQ(got.values.size(), n);
    const std::vector<double> want = field(n, k);
    for (std::size_t i = 0; i < n; ++i)
      if (density == 1)
        ASSERT_EQ(got.values[i], want[i]);
      else
        ASSERT_NEAR(got.values[i], want[i], 80.0 / 65535);
  }
  EXPECT_EQ(reader.next(got), pillar::Outcome::end);
}

TEST(ApiLarge, AHundredThousandSmallPairs) {
  fld::test::TempDir dir;
  // Each pair takes 72 + 32 = 104 bytes, so the file is about 10 megabytes, made of many short
  // records.
  round_trip(dir.file("small"), 100000, 3, 1);
}

TEST(ApiLarge, OnePairOfTenMillionValues) {
  fld::test::TempDir dir;
  // A single data record of 80 million bytes.
  round_trip(dir.file("large"), 1, 10000000, 1);
}

// Each thread writes and reads back files of its own, at once; ThreadSanitizer checks that they
// share nothing unsynchronised.
TEST(ApiThreads, ReadAndWriteTheirOwnFilesAtOnce) {
  fld::test::TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&dir, t] {
      // Each round replaces the thread's own file, so creating over an existing file is exercised
      // as well. One thread stores its values as they are, the other packs them.
      for (int round = 0; round < 3; ++round)
        round_trip(dir.file("thread" + std::to_string(t)), 200, 500, t == 0 ? 1 : 2);
    });
  // The threads hold `dir` by reference, so they must be joined before it is destroyed; a thread
  // destroyed while still joinable would end the program.
  for (std::thread& t : threads) t.join();
}

}  // namespace
