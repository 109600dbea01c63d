// The pair reader: every damaged pair comes back as one fault value that says what kind of fault
// it is, in which record, at which byte offset, and with how many words asked and found; strict
// reading refuses what lenient reading takes for the words its label calls for.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"
#include "support/support.h"

namespace {

using fld::FaultKind;
using fld::Io;
using fld::test::framed;
using fld::test::label_record;
using fld::test::values_record;

constexpr int kUnit = 12;
// Eight label words, then room for 64 data words, the capacity that the lenient and strict options
// below pass. The tests share it and do not clear it between reads, so a check on it means
// something only after a read that stored those words.
std::array<std::int64_t, 8 + 64> IBUF;

// The last step reached and what the reader reported there. The texts are taken into strings
// before the unit is closed and the reader goes out of scope, so checks on them depend on neither.
struct Outcome {
  Io step;
  fld::Fault fault;
  fld::detail::Pair pair;
  std::string file, what, line;
};

// Reads the first pair of `bytes` with the options.
Outcome read_first(const std::string& bytes, const fld::detail::ReadOptions& options) {
  fld::test::write_file("pr.fld", bytes);
  fld::units().open(kUnit, "pr.fld", fld::Form::unformatted);
  fld::detail::PairReader reader(kUnit);
  Outcome out{reader.label(IBUF, options), {}, {}, {}, {}, {}};
  // The data record follows its label, so this step comes second. After a fault in the label or
  // the end of the file it is left out, and pair stays value-initialized.
  if (out.step == Io::ok) out.step = reader.data(IBUF, out.pair, options);
  out.fault = reader.fault();
  out.file = out.fault.file;
  out.what = out.fault.what;
  out.line = out.fault.line();
  fld::units().close(kUnit);
  return out;
}

class PairReaderTest : public ::testing::Test {
 protected:
  // Declared before in_dir_, which is built from its path; destruction runs the other way, so
  // in_dir_ goes while this object still exists.
  fld::test::TempDir dir_;
  fld::test::InDir in_dir_{dir_.path()};
};

TEST_F(PairReaderTest, ReadsAPairAndItsSizesOnce) {
  const std::vector<double> v{1.5, -2.0, 4.0};
  const Outcome r =
      read_first(label_record("GRID", 6, "TEMP", 500, 3, 1, 0, 1) + values_record(v), {});
  ASSERT_EQ(r.step, Io::ok);
  EXPECT_EQ(r.pair.sizes.NWDS, 3);
  EXPECT_EQ(r.pair.sizes.LEN, 11);
  EXPECT_EQ(r.pair.words, 3);
  EXPECT_TRUE(r.pair.whole);
  EXPECT_EQ(r.pair.label_offset, 0);
  // A label record takes 4 + 64 + 4 = 72 bytes with its two markers, so the data record begins at
  // byte 72.
  EXPECT_EQ(r.pair.data_offset, 72);
  EXPECT_EQ(IBUF[0], fld::NC4TO8("GRID"));
  EXPECT_EQ(IBUF[2], fld::NC4TO8("TEMP"));
  EXPECT_EQ(std::bit_cast<double>(IBUF[9]), -2.0);
}

TEST_F(PairReaderTest, DamagedPairsGiveOneFaultValue) {
  const std::string label = label_record("GRID", 6, "TEMP", 500, 3, 1, 0, 1);
  const std::vector<double> three{1, 2, 3}, two{1, 2}, four{1, 2, 3, 4};
  const double inf = std::numeric_limits<double>::infinity();
  // At density 2 a single value needs two range words and one packed word, so this record has the
  // right length and only its range is at fault.
  const std::vector<double> bad_range{-inf, 1.0, 0.0};
  const fld::detail::ReadOptions lenient{.capacity = 64};
  const fld::detail::ReadOptions strict{.capacity = 64, .strict = true};
  // Room for the two range words alone. Accepting larger pairs lifts only the capacity check: a
  // short data record is still a fault, and so is a size of 2^62 x 4, whose product 2^64 would
  // wrap to 0 in 64 bits.
  const fld::detail::ReadOptions loose{.capacity = 2, .refuse_larger = false};
  const struct Case {
    const char* what;
    std::string bytes;
    fld::detail::ReadOptions options;
    Io step;
    FaultKind kind;
    // True when the fault lies in the data record, record 2 here, and false when it lies in the
    // label record.
    bool data;
    // Records count from 1, and the offset is where the faulty record's leading marker begins.
    // Asked and found are in words while the wording speaks of bytes: 40 bytes are 5 words. Both
    // are 0 for faults that are not about a word count.
    std::int64_t record, offset, asked, found;
    const char* wording;
  } cases[] = {
      {"a label record of 40 bytes", framed(std::string(40, 'x')), lenient, Io::error,
       FaultKind::short_label, false, 1, 0, 8, 5,
       "the record holds 40 bytes but 64 were asked for"},
      {"a label record without its data record", label, lenient, Io::error, FaultKind::no_data,
       true, 2, 72, 0, 0, "the file ends after a label record"},
      {"a data record shorter than its label", label + values_record(two), lenient, Io::error,
       FaultKind::short_data, true, 2, 72, 3, 2, "the record holds 16 bytes but 24 were asked for"},
      {"a short data record past the capacity", label + values_record(two), loose, Io::error,
       FaultKind::short_data, true, 2, 72, 3, 2, "the record holds 16 bytes but 24 were asked for"},
      {"density 33", label_record("GRID", 6, "TEMP", 500, 3, 1, 0, 33) + values_record(three),
       lenient, Io::error, FaultKind::density, false, 1, 0, 0, 0,
       "label word 8 holds packing density 33; densities run from 0 to 32"},
      {"more words than the buffer", label_record("GRID", 6, "TEMP", 500, 65, 1, 0, 1), lenient,
       Io::error, FaultKind::too_large, false, 1, 0, 65, 64,
       "the label calls for 65 data words; the buffer holds 64"},
      {"a size past 64 bits", label_record("GRID", 6, "TEMP", 500, std::int64_t{1} << 62, 4, 0, 1),
       loose, Io::error, FaultKind::unsized, false, 1, 0, 0, 0,
       "label words 5 and 6 (4611686018427387904 x 4) give a size too large to hold"},
      {"a record cut inside its data", label + values_record(three).substr(0, 20), lenient,
       Io::error, FaultKind::framing, true, 2, 72, 0, 0,
       "the record marker claims 24 bytes but the file holds only 16 more"},
      {"range words of -inf and 1",
       label_record("GRID", 6, "TEMP", 500, 1, 1, 0, 2) + values_record(bad_range), lenient,
       Io::error, FaultKind::range, true, 2, 72, 0, 0,
       "the range words hold -inf and 1; a quantized record's range is finite"},
      {"a long data record, lenient", label + values_record(four), lenient, Io::ok,
       FaultKind::framing, false, 0, 0, 0, 0, ""},
      {"a long data record, strict", label + values_record(four), strict, Io::error,
       FaultKind::long_data, true, 2, 72, 3, 4,
       "the record holds 32 bytes but the label calls for 24"},
      {"a label record of 72 bytes, lenient",
       framed(label.substr(4, 64) + std::string(8, '\0')) + values_record(three), lenient, Io::ok,
       FaultKind::framing, false, 0, 0, 0, 0, ""},
      {"a label record of 72 bytes, strict",
       framed(label.substr(4, 64) + std::string(8, '\0')) + values_record(three), strict, Io::error,
       FaultKind::long_label, false, 1, 0, 8, 9,
       "the record holds 72 bytes; a label record holds 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = read_first(c.bytes, c.options);
    ASSERT_EQ(r.step, c.step);
    // Rows that succeed hold placeholders in the fault columns, so those are not compared.
    if (c.step != Io::error) continue;
    EXPECT_EQ(r.fault.kind, c.kind);
    EXPECT_EQ(r.fault.data, c.data);
    EXPECT_EQ(r.file, "pr.fld");
    EXPECT_EQ(r.fault.record, c.record);
    EXPECT_EQ(r.fault.offset, c.offset);
    EXPECT_EQ(r.fault.asked, c.asked);
    EXPECT_EQ(r.fault.found, c.found);
    EXPECT_EQ(r.what, c.wording);
    EXPECT_EQ(r.line, "pr.fld: record " + std::to_string(c.record) + " at byte offset " +
                          std::to_string(c.offset) + ": " + c.wording);
  }
}

// A pair past the capacity, read without refusing it, is checked whole but holds only its range
// words, which are still checked.
TEST_F(PairReaderTest, APairPastTheCapacityIsReadForItsRangeWords) {
  // Six values at density 2 go two to a word: 2 range words + 3 packed words = 5, against a
  // capacity of 2. The pair still reports all 5.
  const std::vector<double> packed{-1.0, 1.0, 0.0, 0.0, 0.0};
  const Outcome r =
      read_first(label_record("GRID", 6, "TEMP", 500, 6, 1, 0, 2) + values_record(packed),
                 {.capacity = 2, .refuse_larger = false});
  ASSERT_EQ(r.step, Io::ok);
  EXPECT_FALSE(r.pair.whole);
  EXPECT_EQ(r.pair.words, 5);
  EXPECT_EQ(std::bit_cast<double>(IBUF[8]), -1.0);
  EXPECT_EQ(std::bit_cast<double>(IBUF[9]), 1.0);
}

// The end of the input is only where a label record would begin.
TEST_F(PairReaderTest, EndsOnlyAtAPairBoundary) {
  fld::test::write_file("pr.fld", "");
  fld::units().open(kUnit, "pr.fld", fld::Form::unformatted);
  fld::detail::PairReader reader(kUnit);
  // A file that stops here has ended normally; one that stops after a label gives the no_data
  // fault tested above.
  EXPECT_EQ(reader.label(IBUF, {}), Io::end);
  fld::units().close(kUnit);
}

}  // namespace
