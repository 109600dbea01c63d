// Pack and unpack dispatch, end to end through the file: RECPK2, RECPUT, RECGET, RECUP2 for every
// kind with a rule of its own and a range of densities.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "support/child_file.h"
#include "support/support.h"

namespace {

using fld::NC4TO8;
using fld::test::banner;
using fld::test::ChildFile;
using Buffer = std::array<std::int64_t, 8 + fld::kMaxWords>;

constexpr int kUnit = 12;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Kind {
  const char* code;
  std::int64_t ILG, JLAT, word7;
  std::vector<std::size_t> cleared;  // values that a quantized record gives back as 0.0
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { fld::units().open(kUnit, dir_.file("f.fld"), fld::Form::unformatted); }
  void TearDown() override { fld::units().close(kUnit); }

  // Packs LCM under the label, writes the pair, reads it back and unpacks it into `out`.
  void round_trip(Buffer& IBUF, std::vector<double>& LCM, std::vector<double>& out, Buffer& read) {
    fld::RECPK2(IBUF, fld::kMaxWords, LCM.data());
    fld::units().rewind(kUnit);
    fld::RECPUT(kUnit, IBUF);
    bool OK = false;
    fld::RECGET(-kUnit, -1, -1, 0, -1, read, fld::kMaxWords, OK);
    ASSERT_TRUE(OK);
    out.assign(LCM.size(), -99.0);
    fld::RECUP2(out.data(), read);
  }

  fld::test::TempDir dir_;
};

TEST_F(DispatchTest, EveryKindAtEveryDensity) {
  std::string text = "TEXT WORDS OF A LABEL OR CHARACTER RECORD, COPIED BIT FOR BIT AS THEY ARE";
  text.resize(80, '.');  // ten words
  const Kind kinds[] = {
      {"GRID", 5, 3, 0, {}},
      {"SPEC", 3, 2, 2000, {1, 3}},  // M = 2: imaginary parts of the first two coefficients
      {"SPEC", 10, 2, 106000, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}},  // M = 10
      {"SPEC", 1, 1, 5000, {1}},  // M = 5 names more coefficients than there are: one cleared
      {"FOUR", 3, 2, 0, {1, 7}},  // the first coefficient of each row
      {"LABL", 0, 0, 0, {}},
      {"CHAR", 2, 2, 0, {}},
  };
  for (const Kind& k : kinds) {
    for (std::int64_t density : {0, 1, 2, 3, 4, 5, 8, 16, 22, 32}) {
      SCOPED_TRACE(testing::Message() << k.code << " " << k.word7 << " at density " << density);
      const bool is_text = std::string(k.code) == "LABL" || std::string(k.code) == "CHAR";
      const bool is_char = std::string(k.code) == "CHAR";
      const bool is_spec = std::string(k.code) == "SPEC";
      const std::size_t n = std::string(k.code) == "LABL" ? 10
                            : is_spec || std::string(k.code) == "FOUR"
                                ? static_cast<std::size_t>(2 * k.ILG * k.JLAT)
                                : static_cast<std::size_t>(k.ILG * k.JLAT);
      std::vector<double> values(n);
      if (is_text) {
        std::memcpy(values.data(), text.data(), 8 * n);
      } else {
        for (std::size_t i = 0; i < n; ++i)
          values[i] = 250.0 + 40.0 * std::sin(0.7 * static_cast<double>(i)) -
                      0.01 * static_cast<double>(i * i);
      }
      Buffer IBUF{};
      fld::SETLAB(IBUF, NC4TO8(k.code), 6, NC4TO8("TEST"), 850, k.ILG, k.JLAT, k.word7, density);
      std::vector<double> LCM = values, out;
      Buffer read{};
      round_trip(IBUF, LCM, out, read);

      // The written density: capped at 4, never quantized text for "CHAR".
      const std::int64_t written = is_char && density >= 2 ? 1 : std::min<std::int64_t>(density, 4);
      EXPECT_EQ(IBUF[7], written);
      EXPECT_EQ(read[7], written);
      std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
      fld::LBLCHK(LEN, NWDS, NPACK, IBUF);
      EXPECT_EQ(static_cast<std::int64_t>(fld::test::read_file(dir_.file("f.fld")).size()),
                72 + 8 + 8 * (LEN - 8));

      if (written <= 1) {
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(bits(out[i]), bits(values[i])) << i;
        continue;
      }
      // Quantized: the reader rebuilds exactly the images packing left in LCM, within half a step
      // of the values, except the coefficients that are cleared.
      const std::int64_t NBITS = 64 / written;
      const double largest =
          std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(NBITS, 31))) - 1;
      const auto first = values.begin() + (is_spec ? 1 : 0);
      const double range =
          *std::max_element(first, values.end()) - *std::min_element(first, values.end());
      for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << "value " << i + 1);
        if (std::find(k.cleared.begin(), k.cleared.end(), i) != k.cleared.end()) {
          EXPECT_EQ(bits(out[i]), bits(0.0));
          continue;
        }
        EXPECT_EQ(bits(out[i]), bits(LCM[i]));
        if (is_spec && i == 0) {
          EXPECT_EQ(bits(out[0]), bits(values[0]));  // kept exactly
        } else if (!is_text) {
          EXPECT_LE(std::fabs(out[i] - values[i]), range / largest * 0.5000001);
        }
      }
    }
  }
}

TEST_F(DispatchTest, NegativeZeroAndNaNPayloadsAtDensityOne) {
  Buffer IBUF{};
  fld::SETLAB(IBUF, NC4TO8("GRID"), 1, NC4TO8("ZERO"), 1, 3, 1, 0, 0);
  IBUF[7] = -1;  // SETLAB keeps a word for -1
  std::vector<double> LCM = {-0.0, std::bit_cast<double>(std::uint64_t{0x7FF4000000C0FFEE}), 2.5};
  std::vector<double> out;
  Buffer read{};
  round_trip(IBUF, LCM, out, read);
  EXPECT_EQ(IBUF[7], -1);  // a negative density 1 is written as it is and read as density 1
  EXPECT_EQ(bits(LCM[0]), bits(-0.0));  // the caller's value is not changed
  EXPECT_EQ(IBUF[8], 0);                // but it is stored as zero
  EXPECT_EQ(bits(out[0]), bits(0.0));
  EXPECT_EQ(bits(out[1]), std::uint64_t{0x7FF4000000C0FFEE});
  EXPECT_EQ(out[2], 2.5);
}

TEST_F(DispatchTest, NegativeZeroInRangeWordsAndValueWordsOnDisk) {
  // Words as another writer may have stored them: negative zeros in a range word and a value word.
  Buffer IBUF{};
  fld::SETLAB(IBUF, NC4TO8("GRID"), 1, NC4TO8("ZERO"), 1, 2, 1, 0, 2);
  IBUF[8] = std::numeric_limits<std::int64_t>::min();  // XMIN = -0.0
  fld::ENCODR2(&IBUF[9], 1.0);
  IBUF[10] = 2147483647;  // the integers 0 and 2^31 - 1
  std::array<double, 2> out{};
  fld::RECUP2(out.data(), IBUF);
  EXPECT_EQ(IBUF[8], 0);
  EXPECT_EQ(bits(out[0]), bits(0.0));
  EXPECT_EQ(out[1], 1.0);

  fld::SETLAB(IBUF, -1, -1, -1, -1, -1, -1, -1, 1);
  IBUF[8] = std::numeric_limits<std::int64_t>::min();
  fld::RECUP2(out.data(), IBUF);
  EXPECT_EQ(IBUF[8], 0);
  EXPECT_EQ(bits(out[0]), bits(0.0));
}

TEST_F(DispatchTest, DensityOneAndTwoAgainstTheBuffer) {
  // 18529 values fit only quantized: 2 range words and 9265 payload words at density 2.
  std::vector<double> LCM(fld::kMaxWords + 1);
  for (std::size_t i = 0; i < LCM.size(); ++i) LCM[i] = static_cast<double>(i % 100);
  Buffer IBUF{};
  fld::SETLAB(IBUF, NC4TO8("GRID"), 1, NC4TO8("BIG"), 1, fld::kMaxWords + 1, 1, 0, 2);
  std::vector<double> out;
  Buffer read{};
  round_trip(IBUF, LCM, out, read);
  EXPECT_EQ(static_cast<std::int64_t>(fld::test::read_file(dir_.file("f.fld")).size()),
            72 + 8 + 8 * 9267);
  EXPECT_EQ(out, LCM);
}

TEST(DispatchDeathTest, OversizedRecordEndsTheRun) {
  ChildFile listing("recpk2");
  EXPECT_EXIT(
      {
        fld::units().open(6, listing.in_child(), fld::Form::formatted);
        static std::vector<double> LCM(fld::kMaxWords + 1);
        static Buffer IBUF{};
        fld::SETLAB(IBUF, NC4TO8("GRID"), 1, NC4TO8("BIG"), 1, fld::kMaxWords + 1, 1, 0, 1);
        fld::RECPK2(IBUF, fld::kMaxWords, LCM.data());
      },
      ::testing::ExitedWithCode(134), ::testing::MatchesRegex("run aborted: exit status 134\n"));
  EXPECT_EQ(listing.text(), " GRID         1  BIG          1   18529       1       0       1\n" +
                                banner("RECPK2", -2));
}

TEST(DispatchDeathTest, DensityThirtyThreeEndsTheUnpack) {
  ChildFile listing("recup2");
  const auto child = [&] {
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    Buffer IBUF{};
    fld::SETLAB(IBUF, NC4TO8("GRID"), 12, NC4TO8("ABCD"), 500, 4, 2, 0, 33);
    std::array<double, 8> out{};
    fld::RECUP2(out.data(), IBUF);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(134),
              ::testing::MatchesRegex("run aborted: exit status 134\n"));
  EXPECT_EQ(listing.text(),
            " GRID        12  ABCD   500     4     2     0    33\n" + banner("LBLCHK", -1));
}

// The warning and the advisory appear once per run, whatever follows.
TEST(DispatchDeathTest, CapsWarnOnceAndDensityThreeIsAdvisedAgainstOnce) {
  ChildFile listing("caps");
  const auto child = [&] {
    fld::units().open(6, listing.in_child(), fld::Form::formatted);
    Buffer IBUF{};
    std::array<double, 4> LCM = {1, 2, 3, 4};
    for (std::int64_t density : {7, 9, -6, 3, -3, 3, 2}) {
      fld::SETLAB(IBUF, NC4TO8("GRID"), 1, NC4TO8("CAPS"), 1, 4, 1, 0, density);
      fld::RECPK2(IBUF, fld::kMaxWords, LCM.data());
      const std::int64_t want = density > 4 || density < -4 ? 4 : std::abs(density);
      if (IBUF[7] != want) fld::XIT("WRONG", IBUF[7]);
    }
    fld::normal_stop();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), ::testing::MatchesRegex(""));
  EXPECT_EQ(
      listing.text(),
      "\n"
      "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.\n"
      "\n"
      "\n"
      "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A\n"
      "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME\n"
      "                     DATA STORAGE SPACE).\n"
      "\n");
}

}  // namespace
