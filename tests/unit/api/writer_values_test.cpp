// The writer never calls a pair written that its reader refuses or reads otherwise: pairs it
// cannot write as they are given are refused, each with what is wrong and where, and whatever it
// accepted reads back, to the end of the file. Random labels and values at every density show it.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <pillar/fieldfile.h>

#include "support/support.h"
#include "support/temp_dir.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Written {
  pillar::Label label;
  std::vector<double> values;
  std::string text;
};

// The quantizer's range, from the packer's starting values 1.0E38 and -1.0E38.
void packed_range(const std::vector<double>& v, double& lo, double& hi) {
  lo = 1.0E38;
  hi = -1.0E38;
  for (const double x : v) {
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// What a reader must get back for a pair written: density 0 bit for bit, density 1 bit for bit
// but a negative zero as zero, and densities 2 to 4 every value within half a quantization step
// of the value given. "SPEC" keeps its first value exactly; there and in "FOUR" the coefficients
// that are real by the format (word 7's first M for "SPEC", the first of every row for "FOUR")
// read back with an imaginary part of zero.
void expect_read_back(const Written& w, const pillar::Pair& got) {
  const pillar::Label& a = w.label;
  const pillar::Label& b = got.label;
  ASSERT_EQ(b.kind, a.kind + std::string(4 - a.kind.size(), ' '));
  ASSERT_EQ(b.name, a.name + std::string(4 - a.name.size(), ' '));
  ASSERT_EQ(std::tie(b.step, b.level, b.ilg, b.jlat, b.word7),
            std::tie(a.step, a.level, a.ilg, a.jlat, a.word7));
  if (a.kind == "LABL" || a.kind == "CHAR") {
    std::string text = w.text;
    text.resize(got.text.size(), ' ');
    ASSERT_EQ(got.text, text);
    return;
  }
  ASSERT_EQ(b.density, a.density);
  ASSERT_EQ(got.values.size(), w.values.size());
  const std::size_t n = w.values.size();
  const bool spectral = a.kind == "SPEC";
  std::vector<bool> cleared(n);
  if (a.density >= 2 && a.kind == "FOUR" && a.ilg >= 1)
    for (std::int64_t k = 0; k < a.jlat; ++k)
      cleared[static_cast<std::size_t>(1 + k * 2 * a.ilg)] = true;
  if (a.density >= 2 && spectral)
    for (std::int64_t i = 1; i < 2 * (a.word7 / 1000) && i < static_cast<std::int64_t>(n); i += 2)
      cleared[static_cast<std::size_t>(i)] = true;
  double lo = 0.0, hi = 0.0, half = 0.0;
  if (a.density >= 2) {
    packed_range(
        std::vector<double>(w.values.begin() + (spectral && n > 0 ? 1 : 0), w.values.end()), lo,
        hi);
    const int nbits = static_cast<int>(64 / a.density);
    const double steps = std::ldexp(1.0, nbits < 31 ? nbits : 31) - 1;
    half = hi - lo <= 1.0E-38 ? 1.0E-38 : (hi - lo) / steps * (0.5 + 1e-9);
    // the rebuilt values lie on the grid of doubles too
    half += 4 * DBL_EPSILON * std::fmax(std::fabs(lo), std::fabs(hi));
  }
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("value " + std::to_string(i + 1) + " of " + std::to_string(n));
    const double x = cleared[i] ? 0.0 : w.values[i];
    if (a.density == 0) {
      ASSERT_TRUE(same_bits(got.values[i], x)) << got.values[i] << " for " << x;
    } else if (a.density == 1 || (spectral && i == 0) || cleared[i]) {
      ASSERT_TRUE(same_bits(got.values[i], x == 0.0 ? 0.0 : x)) << got.values[i] << " for " << x;
    } else {
      ASSERT_TRUE(std::isfinite(got.values[i]));
      ASSERT_LE(std::fabs(got.values[i] - x), half) << got.values[i] << " for " << x;
    }
  }
}

// Writes the pairs, those refused and those not, and reads the file back: exactly the pairs
// accepted, as they were given, and then the end.
class Journal {
 public:
  explicit Journal(const std::string& path) : path_(path) { EXPECT_TRUE(writer_.create(path)); }

  bool write(const pillar::Label& label, const std::vector<double>& values) {
    if (!writer_.write(label, values)) return false;
    written_.push_back({label, values, {}});
    return true;
  }
  bool write_text(const pillar::Label& label, const std::string& text) {
    if (!writer_.write_text(label, text)) return false;
    written_.push_back({label, {}, text});
    return true;
  }
  const pillar::Fault& fault() const { return writer_.fault(); }

  void read_back() {
    ASSERT_TRUE(writer_.close()) << writer_.fault().message;
    pillar::Reader reader;
    ASSERT_TRUE(reader.open(path_)) << reader.fault().message;
    pillar::Pair got;
    for (std::size_t k = 0; k < written_.size(); ++k) {
      SCOPED_TRACE("pair " + std::to_string(k + 1));
      ASSERT_EQ(reader.next(got), pillar::Outcome::pair) << reader.fault().message;
      expect_read_back(written_[k], got);
    }
    EXPECT_EQ(reader.next(got), pillar::Outcome::end) << reader.fault().message;
  }
  std::size_t pairs() const { return written_.size(); }

 private:
  std::string path_;
  pillar::Writer writer_;
  std::vector<Written> written_;
};

TEST(ApiWriterValues, RefusesEveryPairItsReaderWouldNotReadAsWritten) {
  static const struct {
    pillar::Label label;
    std::vector<double> values;
    const char* what;
  } cases[] = {
      {{"GRID", 0, "T", 1, 2, 2, 0, 2},
       {1.0, kInf, 3.0, 4.0},
       "value 2 of 4 is inf; a field packed at density 2 holds finite values only (write it at "
       "density 1)"},
      {{"GRID", 0, "T", 1, 3, 1, 0, 4},
       {1.0, 2.0, -kInf},
       "value 3 of 3 is -inf; a field packed at density 4 holds finite values only (write it at "
       "density 1)"},
      {{"GRID", 0, "T", 1, 2, 1, 0, 2},
       {kNaN, 1.0},
       "value 1 of 2 is nan; a field packed at density 2 holds finite values only (write it at "
       "density 1)"},
      {{"GRID", 0, "T", 1, 2, 1, 0, 3},
       {1.0, -kNaN},
       "value 2 of 2 is -nan; a field packed at density 3 holds finite values only (write it at "
       "density 1)"},
      {{"SPEC", 0, "T", 1, 1, 1, 0, 4},
       {kInf, 1.0},
       "value 1 of 2 is inf; a field packed at density 4 holds finite values only (write it at "
       "density 1)"},
      {{"GRID", 0, "T", 1, 3, 1, 0, 2},
       {0.0, -1.7e308, 1.7e308},
       "its values run from -1.7e+308 (value 2) to 1.7e+308 (value 3), too wide a range to pack at "
       "density 2 (write it at density 1)"},
      {{"GRID", 0, "T", 1, 2, 1, 0, 2},
       {-DBL_MAX, -DBL_MAX},
       "its values run from -1.7976931348623157e+308 (value 1) to -1.7976931348623157e+308 (value "
       "1), "
       "too wide a range to pack at density 2 (write it at density 1)"},
      {{"GRID", 0, "T", 1, 2, 1, 0, 2},
       {2.0e38, DBL_MAX},
       "its values run from 2e+38 (value 1) to 1.7976931348623157e+308 (value 2), too wide a range "
       "to pack at density 2 (write it at density 1)"},
      {{"GRID", 0, "T", 1, -4, -1, 0, 1},
       {1.0, 2.0, 3.0, 4.0},
       "label words 5 and 6 (-4 x -1) are the field's dimensions, which are never negative"},
      {{"ZONL", 0, "T", 1, -4, 1, 0, 1},
       {},
       "label words 5 and 6 (-4 x 1) are the field's dimensions, which are never negative"},
      {{"LABL", 0, "NOTE", 0, 0, 0, 0, 1},
       std::vector<double>(10, 1.0),
       "a LABL pair holds text; write it with write_text"},
      {{"CHAR", 0, "NOTE", 0, 1, 1, 0, 1},
       {1.0},
       "a CHAR pair holds text; write it with write_text"},
  };
  fld::test::TempDir dir;
  Journal journal(dir.file("out"));
  const pillar::Label sound{"GRID", 0, "OK", 1, 2, 1, 0, 2};
  ASSERT_TRUE(journal.write(sound, {1.0, 2.0}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    const bool written = journal.write(c.label, c.values);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(written);
    EXPECT_EQ(journal.fault().kind, pillar::Fault::Kind::values);
    const std::string at =
        ": record " + std::to_string(2 * journal.pairs() + 1) + " at byte offset ";
    EXPECT_EQ(journal.fault().what, c.what);
    EXPECT_TRUE(journal.fault().message.starts_with(dir.file("out") + at))
        << journal.fault().message;
    EXPECT_TRUE(journal.fault().message.ends_with(c.what)) << journal.fault().message;
    ASSERT_TRUE(journal.write(sound, {3.0, 4.0})) << journal.fault().message;
  }
  journal.read_back();
}

TEST(ApiWriterValues, RefusesAFieldGivenAsText) {
  fld::test::TempDir dir;
  Journal journal(dir.file("out"));
  EXPECT_FALSE(journal.write_text({"GRID", 0, "T", 1, 2, 1, 0, 1}, "TEXT"));
  EXPECT_EQ(journal.fault().kind, pillar::Fault::Kind::values);
  EXPECT_EQ(journal.fault().what, "a GRID pair holds values; write it with write");
  ASSERT_TRUE(journal.write_text({"LABL", 0, "NOTE", 0, 0, 0, 0, 1}, "RUN 42"));
  journal.read_back();
}

// What every density can hold: any bits at density 0, any value at density 1 (a negative zero
// as zero), subnormal and huge values within range at 2 to 4, and fields of no values.
TEST(ApiWriterValues, WritesWhatEveryDensityHolds) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  static const struct {
    pillar::Label label;
    std::vector<double> values;
  } cases[] = {
      {{"GRID", 0, "T", 1, 4, 1, 0, 0}, {kNaN, -kInf, -0.0, tiny}},
      {{"GRID", 0, "T", 1, 4, 1, 0, 1}, {kNaN, kInf, -0.0, -DBL_MAX}},
      {{"GRID", 0, "T", 1, 3, 1, 0, 2}, {tiny, 5.0e-324, 0.0}},
      {{"GRID", 0, "T", 1, 3, 1, 0, 4}, {-8.0e307, 0.0, 8.0e307}},
      {{"GRID", 0, "T", 1, 2, 1, 0, 2}, {2.0e38, 1.0e308}},
      {{"SPEC", 0, "T", 1, 2, 1, 0, 2}, {7.0, 1.0, 2.0, 3.0}},
      {{"FOUR", 0, "T", 1, 2, 2, 0, 4}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{"GRID", 0, "T", 1, 0, 5, 0, 2}, {}},
      {{"SPEC", 0, "T", 1, 0, 1, 0, 2}, {}},
      {{"SPEC", 0, "T", 1, 0, 1, 0, 4}, {}},
      {{"ZONL", 0, "T", 1, 0, 0, 0, 1}, {}},
  };
  fld::test::TempDir dir;
  Journal journal(dir.file("out"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    ASSERT_TRUE(journal.write(c.label, c.values)) << journal.fault().message;
  }
  ASSERT_TRUE(journal.write_text({"LABL", 0, "NOTE", 0, 0, 0, 0, 1}, "RUN 42"));
  journal.read_back();
}

// A "SPEC" record of no coefficients has a word for its first value all the same, as the first
// pair a writer writes.
TEST(ApiWriterValues, WritesASpectralFieldOfNoCoefficients) {
  for (const std::int64_t density : {2, 3, 4}) {
    fld::test::TempDir dir;
    Journal journal(dir.file("out"));
    ASSERT_TRUE(journal.write({"SPEC", 0, "T", 1, 0, 3, 0, density}, {}))
        << journal.fault().message;
    journal.read_back();
    EXPECT_EQ(fld::test::read_file(dir.file("out")).size(), 72u + 8 + 3 * 8);
  }
}

// Random labels and values, sound or not, at every density: whatever the writer accepts reads
// back as written, the reader never meets a fault, and writing raises no floating-point
// exception flag.
TEST(ApiWriterValues, RandomPairsReadBackAsWritten) {
  std::mt19937_64 rng(20240622);
  const auto pick = [&](std::uint64_t n) { return static_cast<std::int64_t>(rng() % n); };
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double edges[] = {0.0,      -0.0,    tiny,     -tiny,   1.0E-38,  1.0E38, -1.0E38, 1.0E300,
                          -1.0E300, DBL_MAX, -DBL_MAX, 8.9e307, -8.9e307, kInf,   -kInf,   kNaN};
  const char* const kinds[] = {"GRID", "ZONL", "SPEC", "FOUR", "LABL", "CHAR"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fld::test::TempDir dir;
    Journal journal(dir.file("out"));
    for (int k = 0; k < 50; ++k) {
      pillar::Label label{kinds[pick(6)], pick(5), "T",        pick(1000) - 10,
                          pick(6) - 1,    pick(4), pick(3000), pick(5)};
      const bool text = label.kind == "LABL" || label.kind == "CHAR";
      const std::int64_t n = label.kind == "LABL"
                                 ? 10
                                 : std::max<std::int64_t>(label.ilg * label.jlat, 0) *
                                       (label.kind == "SPEC" || label.kind == "FOUR" ? 2 : 1);
      bool ok = false;
      if (text && pick(4) > 0) {
        ok = journal.write_text(
            label, std::string(static_cast<std::size_t>(pick(8 * n + 1)), 'a' + pick(26)));
      } else {
        std::vector<double> values(static_cast<std::size_t>(n));
        const int style = static_cast<int>(pick(4));
        for (double& x : values) {
          if (style == 0)
            x = edges[pick(std::size(edges))];
          else if (style == 1)
            x = std::bit_cast<double>(rng());
          else
            x = (static_cast<double>(pick(2000001)) - 1000000.0) *
                std::pow(10.0, static_cast<double>(pick(40) - 20));
        }
        if (pick(20) == 0 && !values.empty()) values.pop_back();
        std::feclearexcept(FE_ALL_EXCEPT);
        ok = journal.write(label, values);
        // Refused or packed, no value raises a condition that a trap would stop the program for.
        EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0)
            << journal.fault().message;
      }
      if (!ok) {
        const pillar::Fault::Kind kind = journal.fault().kind;
        EXPECT_TRUE(kind == pillar::Fault::Kind::values || kind == pillar::Fault::Kind::unsized)
            << journal.fault().message;
      }
    }
    journal.read_back();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
