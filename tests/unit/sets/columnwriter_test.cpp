// The writer of a set's columns: the pairs PUTFLD2 writes, one block of points at a time, whether
// the unit's buffer takes a block as it is or the block goes record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "sets/sets.h"
#include "support/child_file.h"
#include "support/support.h"

namespace {

using fld::ColumnWriter;
using fld::NC4TO8;
using fld::test::TempDir;

constexpr int kUnit = 35;

// Values of `points` points on `levels` levels, level after level as the set reader leaves them,
// with negative zeros, NaNs and a subnormal among them.
std::vector<double> set_values(std::int64_t points, std::int64_t levels) {
  const std::uint64_t patterns[] = {0x8000000000000000, 0x3FF8000000000000, 0xFFF8DEADBEEF0001,
                                    0x8000000000000001, 0x0000000000000000, 0x800FFFFFFFFFFFFF,
                                    0xC000000000000000, 0x8000000000000000, 0x4010000000000000};
  std::vector<double> G(static_cast<std::size_t>(std::max<std::int64_t>(points * levels, 1)));
  for (std::size_t k = 0; k < G.size(); ++k) G[k] = std::bit_cast<double>(patterns[k * 7 % 9]);
  return G;
}

// What PUTFLD2 writes for the points FIRST ... FIRST + n - 1, one column at a time.
void put_columns(std::span<std::int64_t> IBUF, const std::vector<double>& G, std::int64_t NWDS,
                 std::int64_t words, std::int64_t FIRST, std::int64_t n) {
  std::vector<double> column(static_cast<std::size_t>(std::max<std::int64_t>(words, 1)));
  for (std::int64_t p = FIRST; p < FIRST + n; ++p) {
    for (std::int64_t l = 0; l < words; ++l)
      column[static_cast<std::size_t>(l)] = G[static_cast<std::size_t>(l * NWDS + p - 1)];
    IBUF[3] = p;
    fld::PUTFLD2(kUnit, column.data(), IBUF, static_cast<std::int64_t>(IBUF.size()) - 8);
  }
}

// Labels whose values go out as they are, any kind but text: the bytes, and the unit's record
// count and position after them, are those of PUTFLD2. The largest record does not fit the unit's
// buffer, so its blocks go record by record.
TEST(ColumnWriterTest, WritesWhatPutfld2Writes) {
  static const struct {
    const char* kind;
    std::int64_t ilg, jlat, word8;
  } cases[] = {
      {"ZONL", 35, 1, 1}, {"GRID", 4, 2, -1}, {"SPEC", 3, 1, 1},  {"FOUR", 2, 2, 0},
      {"GRID", 9, 1, 0},  {"ZONL", 0, 1, 1},  {"GRID", -3, 2, 1}, {"ZONL", 140000, 1, 1},
      {"ZONL", 64, 1, 1}, {"ZONL", 65, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.ilg) + " " + std::to_string(c.word8));
    std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
    std::vector<std::int64_t> IBUF(8 + std::max<std::int64_t>(2 * c.ilg * c.jlat, 8));
    fld::SETLAB(IBUF, NC4TO8(c.kind), 7, NC4TO8("TEMP"), 1, c.ilg, c.jlat, 4001, c.word8);
    fld::LBLCHK(LEN, NWDS, NPACK, IBUF);
    const std::int64_t words = std::max<std::int64_t>(LEN - 8, 0);
    constexpr std::int64_t kPoints = 11;  // a whole block and a part of one
    const std::vector<double> G = set_values(kPoints, words);

    TempDir dir;
    fld::units().open(kUnit, dir.file("a.fld"), fld::Form::unformatted);
    put_columns(IBUF, G, kPoints, words, 1, kPoints);
    const fld::Units::Place expected = fld::units().place(kUnit);
    fld::units().close(kUnit);

    fld::units().open(kUnit, dir.file("b.fld"), fld::Form::unformatted);
    std::vector<double> COLUMN(
        static_cast<std::size_t>(ColumnWriter::kBlock * std::max<std::int64_t>(words, 1)));
    ColumnWriter columns(kUnit, IBUF, COLUMN);
    columns.write(1, G.data(), kPoints, ColumnWriter::kBlock);
    columns.write(9, G.data() + 8, kPoints, kPoints - ColumnWriter::kBlock);
    const fld::Units::Place place = fld::units().place(kUnit);
    fld::units().close(kUnit);
    EXPECT_EQ(place.record, expected.record);
    EXPECT_EQ(place.offset, expected.offset);
    EXPECT_TRUE(fld::test::read_file(dir.file("a.fld")) == fld::test::read_file(dir.file("b.fld")));
  }
}

// Blocks the buffer takes as they are and blocks it does not (it is nearly full, or the unit
// splits its records) give the same bytes.
TEST(ColumnWriterTest, BlocksGoTheSameBytesEveryWay) {
  static const struct {
    const char* what;
    std::int64_t levels, points, block;
    std::int64_t subrecord;  // the unit's limit, 0 for the standard one
    std::size_t filler;      // bytes of a record written first, to fill the buffer but for a little
  } cases[] = {
      {"blocks of eight", 35, 19, 8, 0, 0},
      {"blocks of three", 9, 5, 3, 0, 0},
      {"no levels", 0, 4, 2, 0, 0},
      {"one level, blocks of one", 1, 6, 1, 0, 0},
      {"a buffer nearly full", 35, 19, 8, 0, fld::Units::kBufferBytes - 64 - 8 - 1000},
      {"data records split into pieces", 35, 9, 4, 128, 0},
      {"label records split into pieces", 4, 9, 4, 48, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> IBUF(8 + 64);
    fld::SETLAB(IBUF, NC4TO8("ZONL"), 7, NC4TO8("TEMP"), -1, c.levels, 1, 8001, 1);
    const std::vector<double> G = set_values(c.points, c.levels);
    const std::vector<std::int64_t> filler(c.filler / 8, 42);
    TempDir dir;
    std::string bytes[2];
    for (int way = 0; way < 2; ++way) {
      const std::string path = dir.file(std::to_string(way));
      fld::units().open(kUnit, path, fld::Form::unformatted);
      if (c.subrecord > 0) fld::units().set_max_subrecord(c.subrecord);
      if (!filler.empty()) {
        ASSERT_EQ(fld::units().write_words(kUnit, filler), fld::Io::ok);
      }
      std::vector<double> COLUMN(static_cast<std::size_t>(ColumnWriter::kBlock * 64));
      ColumnWriter columns(kUnit, IBUF, COLUMN);
      for (std::int64_t p = 0; p < c.points; p += c.block) {
        const std::int64_t n = std::min(c.block, c.points - p);
        if (way == 0)
          put_columns(IBUF, G, c.points, c.levels, p + 1, n);
        else
          columns.write(p + 1, G.data() + p, c.points, n);
      }
      fld::units().set_max_subrecord(fld::Units::kMaxSubrecord);
      fld::units().close(kUnit);
      bytes[way] = fld::test::read_file(path);
    }
    EXPECT_TRUE(bytes[1] == bytes[0]);
    if (c.subrecord == 0) {
      EXPECT_EQ(bytes[1].size(), (c.filler > 0 ? c.filler + 8 : 0) +
                                     static_cast<std::size_t>(c.points * (80 + 8 * c.levels)));
    }
  }
}

// A column that cannot be written ends the run as RECPUT does, by the record that was not written.
TEST(ColumnWriterDeathTest, WriteFailuresEndTheRunAsRecput) {
  static std::vector<std::int64_t> IBUF(8 + 140000);
  fld::SETLAB(IBUF, NC4TO8("ZONL"), 1, NC4TO8("BIG"), 1, 140000, 1, 0, 1);
  static std::vector<double> G(140000, 1.0);
  static std::vector<double> COLUMN(ColumnWriter::kBlock * 140000);
  static const struct {
    const char* what;
    bool lost_before;  // a write lost before the column: its label record fails too
    std::int64_t code;
  } cases[] = {{"the data record", false, -2}, {"the label record", true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fld::test::ChildFile listing("columns");
    EXPECT_EXIT(
        {
          fld::units().open(6, listing.in_child(), fld::Form::formatted);
          fld::units().open(kUnit, "/dev/full", fld::Form::unformatted);
          if (c.lost_before) static_cast<void>(fld::units().write_words(kUnit, IBUF));
          ColumnWriter columns(kUnit, IBUF, COLUMN);
          columns.write(1, G.data(), 1, 1);  // the label waits in the buffer; the data record fails
        },
        ::testing::ExitedWithCode(134), ::testing::ContainsRegex("run aborted: exit status 134\n"));
    EXPECT_EQ(listing.text(), fld::test::banner("RECPUT", c.code));
  }
}

}  // namespace
