// The record reader and writer: pairs selected by their labels, character words reversed around
// every transfer, and damaged files refused instead of taken for the end of the input.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fieldio/fieldio.h"
#include "runtime/runtime.h"
#include "support/child_file.h"
#include "support/support.h"
#include "units/file.h"
#include "units/units.h"

namespace {

using fld::NC4TO8;
using fld::test::banner;
using fld::test::ChildFile;
using fld::test::label_record;
using fld::test::values_record;
using fld::test::words_record;

// RECGET takes the sign of the unit as an order: kUnit searches on from the current position,
// -kUnit rewinds first. The number therefore has to be positive here.
constexpr int kUnit = 11;
using Buffer = std::array<std::int64_t, 8 + fld::kMaxWords>;

// Turns "ABCDEFGH" into "HGFEDCBA". Reversal on disk goes word by word, not over the whole text,
// so callers cut a longer string into pieces of 8 before calling this.
std::string text_word(std::string_view eight) {  // 8 characters of text, reversed in host order
  return std::string(eight.rbegin(), eight.rend());
}

// Each test builds or writes a file image in file_, connects it to kUnit and goes through RECPUT
// or RECGET. The test and the connected unit share that image, so a test can close the unit,
// inspect the bytes and connect again to read them back.
class RecordsTest : public ::testing::Test {
 protected:
  // The table of units is reached through fld::units() and outlives the fixture, so a unit left
  // connected would still be there for the next test. Some tests close it themselves, hence the
  // question first.
  void TearDown() override {
    if (fld::units().connected(kUnit)) fld::units().close(kUnit);
  }
  // The unit on the file in memory named path_, holding what it holds, or `bytes`.
  void open_file() {
    // A fatal assertion in a helper returns only from the helper: after a failed adopt the calling
    // test still runs on.
    ASSERT_EQ(fld::units().adopt(kUnit, fld::memory_file(file_), path_, fld::Form::unformatted), 0);
  }
  // Replaces the whole image before the unit is connected, so reading starts at the first byte of
  // the new contents.
  void open_with(std::string_view bytes) {
    file_->bytes = bytes;
    open_file();
  }
  // The next pair whatever its label.
  bool next(Buffer& IBUF) {
    bool OK = false;
    // Name 0 takes whatever pair comes next, with step and level left out of the comparison. The
    // room given is kMaxWords, not the size of Buffer, because the 8 label words are not counted
    // in it.
    fld::RECGET(kUnit, -1, -1, 0, -1, IBUF, fld::kMaxWords, OK);
    return OK;
  }

  // A death-test child may make a directory of its own: messages name the file as given.
  fld::test::TempDir dir_;
  // Must stay below dir_: members are initialised in order of declaration, and this one needs
  // dir_.path(). Destruction runs the other way, so it ends while dir_ still exists.
  fld::test::InDir in_dir_{dir_.path()};
  std::string path_ = "f.fld";
  // The test's own share of the image keeps the bytes alive after the unit that wrote them is
  // closed.
  std::shared_ptr<fld::Memory> file_ = std::make_shared<fld::Memory>();
};

// The label of the worked example: "GRID", step 12, name ABCD, level 500, 4 x 2, density 1.
constexpr std::array<double, 8> kValues = {1.5, -2.25, 0.0, 1e300, -1e-300, 3.0, 4.0, 5.0};

TEST_F(RecordsTest, WriterFramesTheWorkedExampleAndKeepsTheBuffer) {
  Buffer IBUF{};
  fld::SETLAB(IBUF, NC4TO8("GRID"), 12, NC4TO8("ABCD"), 500, 4, 2, 0, 1);
  for (std::size_t k = 0; k < kValues.size(); ++k)
    IBUF[8 + k] = std::bit_cast<std::int64_t>(kValues[k]);
  const Buffer before = IBUF;
  open_file();
  fld::RECPUT(kUnit, IBUF);
  EXPECT_EQ(IBUF, before);
  fld::units().close(kUnit);

  const std::string label = file_->bytes.substr(0, 72);
  EXPECT_EQ(label, std::string("\x40\0\0\0", 4) + "    DIRG" +
                       std::string("\x0c\0\0\0\0\0\0\0", 8) + "    DCBA" +
                       std::string("\xf4\x01\0\0\0\0\0\0", 8) + fld::test::bytes64(4) +
                       fld::test::bytes64(2) + fld::test::bytes64(0) + fld::test::bytes64(1) +
                       std::string("\x40\0\0\0", 4));
  EXPECT_EQ(file_->bytes,
            label_record("GRID", 12, "ABCD", 500, 4, 2, 0, 1) + values_record(kValues));

  // Read back: the caller sees the words in host form again.
  open_file();
  Buffer got{};
  ASSERT_TRUE(next(got));
  EXPECT_EQ(got, before);
  EXPECT_FALSE(next(got));
}

TEST_F(RecordsTest, TextWordsAreReversedOnDiskAndComeBackInReadingOrder) {
  Buffer IBUF{};
  fld::SETLAB(IBUF, NC4TO8("LABL"), 0, NC4TO8("INFO"), 1, 0, 0, 0, 1);
  const std::string text =
      "A LABEL RECORD HOLDS TEN WORDS OF TEXT, EIGHTY CHARACTERS IN ALL, LIKE THIS ONE.";
  std::memcpy(&IBUF[8], text.data(), 80);
  open_file();
  fld::RECPUT(kUnit, IBUF);
  fld::SETLAB(IBUF, NC4TO8("CHAR"), 0, NC4TO8("INFO"), 1, 2, 1, 0, 0);
  fld::RECPUT(kUnit, IBUF);
  fld::units().close(kUnit);

  std::string labl, chr;
  for (int k = 0; k < 10; ++k) labl += text_word(std::string_view(text).substr(8 * k, 8));
  for (int k = 0; k < 2; ++k) chr += text_word(std::string_view(text).substr(8 * k, 8));
  EXPECT_EQ(file_->bytes, label_record("LABL", 0, "INFO", 1, 0, 0, 0, 1) + fld::test::framed(labl) +
                              label_record("CHAR", 0, "INFO", 1, 2, 1, 0, 0) +
                              fld::test::framed(chr));

  open_file();
  Buffer got{};
  ASSERT_TRUE(next(got));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[8]), 80), text);
  ASSERT_TRUE(next(got));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[8]), 16), text.substr(0, 16));
}

TEST_F(RecordsTest, EmptyAndNegativeFieldsGiveAnEmptyDataRecord) {
  Buffer IBUF{};
  IBUF.fill(77);
  fld::SETLAB(IBUF, NC4TO8("GRID"), 1, NC4TO8("EMPT"), 1, 0, 3, 0, 1);
  open_file();
  fld::RECPUT(kUnit, IBUF);
  fld::SETLAB(IBUF, -1, -1, NC4TO8("NEGA"), -1, -5, -1, -1, -1);
  fld::RECPUT(kUnit, IBUF);
  fld::units().close(kUnit);
  EXPECT_EQ(file_->bytes, label_record("GRID", 1, "EMPT", 1, 0, 3, 0, 1) + fld::test::framed("") +
                              label_record("GRID", 1, "NEGA", 1, -5, 3, 0, 1) +
                              fld::test::framed(""));
}

// Pairs to search: kind, step, name, level. Every data record holds the pair's index.
struct Pair {
  const char* kind;
  std::int64_t step;
  const char* name;
  std::int64_t level;
};
// The order matters: the searches below expect the first match, by its position counted from 1.
// Pairs 4 and 6 differ only in level, and pair 5 lies between them.
constexpr Pair kPairs[] = {
    {"ZONL", 6, "TEMP", 1000}, {"GRID", 6, "TEMP", 1000}, {"GRID", 12, "PRES", 500},
    {"GRID", 24, "TEMP", 850}, {"SPEC", 24, "VORT", 500}, {"GRID", 24, "TEMP", 500},
};

// The index is raised before use, so the data words run from 1 and 0 is free to mean that nothing
// was found.
std::string pairs_file() {
  std::string bytes;
  std::int64_t index = 0;
  for (const Pair& p : kPairs) {
    const std::array<std::int64_t, 2> data = {++index, 0};
    // A 1 x 1 SPEC record holds two words where the other kinds hold one, so its index is followed
    // by a 0.
    bytes += label_record(p.kind, p.step, p.name, p.level, 1, 1, 0, 0) +
             words_record(std::span(data).first(std::string_view(p.kind) == "SPEC" ? 2 : 1));
  }
  return bytes;
}

TEST_F(RecordsTest, SelectorsFindTheFirstMatchingPair) {
  const std::int64_t GRID = NC4TO8("GRID"), TEMP = NC4TO8("TEMP");
  static const struct {
    const char* what;
    std::int64_t KIND, NSTEP, NAME, LEVEL;
    std::int64_t found;  // index of the pair, 0 for none
  } cases[] = {
      {"next pair of any kind", -1, 99, 0, 99, 1},
      {"NEXT of a kind ignores step and level", GRID, 99, NC4TO8("NEXT"), 99, 2},
      {"any name by -1", -1, 24, -1, -1, 4},
      {"any name by '  -1'", NC4TO8("SPEC"), 24, NC4TO8("  -1"), 500, 5},
      {"kind, step, name and level", GRID, 24, TEMP, 500, 6},
      {"name alone", -1, -1, NC4TO8("PRES"), -1, 3},
      {"level alone", GRID, -1, -1, 850, 4},
      {"step and kind", NC4TO8("ZONL"), 6, -1, -1, 1},
      {"no such kind", NC4TO8("FOUR"), -1, -1, -1, 0},
      {"no such level", GRID, 12, -1, 850, 0},
  };
  open_with(pairs_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer IBUF{};
    bool OK = true;
    fld::RECGET(-kUnit, c.KIND, c.NSTEP, c.NAME, c.LEVEL, IBUF, fld::kMaxWords,
                OK);  // rewinds first
    ASSERT_EQ(OK, c.found != 0);
    if (!OK) continue;
    const Pair& p = kPairs[c.found - 1];
    EXPECT_EQ(IBUF[0], NC4TO8(p.kind));
    EXPECT_EQ(IBUF[2], NC4TO8(p.name));
    EXPECT_EQ(IBUF[1], p.step);
    EXPECT_EQ(IBUF[3], p.level);
    EXPECT_EQ(IBUF[8], c.found);
  }
}

// Pair 4 is found first. The search for step 6 then passes pairs 5 and 6 and reaches the end,
// although pair 2 would match; after a rewind it is found.
TEST_F(RecordsTest, SearchGoesOnFromThePositionUnlessTheUnitIsNegative) {
  open_with(pairs_file());
  Buffer IBUF{};
  bool OK = false;
  const std::int64_t GRID = NC4TO8("GRID");
  fld::RECGET(kUnit, GRID, 24, -1, -1, IBUF, fld::kMaxWords, OK);
  ASSERT_TRUE(OK);
  EXPECT_EQ(IBUF[8], 4);
  fld::RECGET(kUnit, GRID, 6, -1, -1, IBUF, fld::kMaxWords, OK);  // lies behind: the file ends
  EXPECT_FALSE(OK);
  // A failed search still overwrites the label words: they hold pair 6, GRID at level 500, not the
  // pair returned before.
  EXPECT_EQ(IBUF[0], GRID);  // the last label read
  EXPECT_EQ(IBUF[3], 500);
  fld::RECGET(-kUnit, GRID, 6, -1, -1, IBUF, fld::kMaxWords, OK);
  ASSERT_TRUE(OK);
  EXPECT_EQ(IBUF[8], 2);
}

// Density 33 ends the run when the label is a match, as OversizedAndUnreadableLabels shows. Here
// the selector passes over that pair, so the search has to survive it.
TEST_F(RecordsTest, LabelsThatDoNotMatchAreNotChecked) {
  const std::array<std::int64_t, 1> data = {7};
  open_with(label_record("ZONL", 0, "BAD", 1, 1, 1, 0, 33) + words_record(data) +
            label_record("GRID", 0, "GOOD", 1, 1, 1, 0, 0) + words_record(data));
  Buffer IBUF{};
  bool OK = false;
  fld::RECGET(kUnit, NC4TO8("GRID"), -1, 0, -1, IBUF, fld::kMaxWords, OK);
  ASSERT_TRUE(OK);
  EXPECT_EQ(IBUF[2], NC4TO8("GOOD"));
}

// The low 32 bits of the level are taken as a signed number: 4294967295 becomes -1, and 3000000000
// - 4294967296 = -1294967296. The largest positive value, 2147483647, is unchanged.
TEST_F(RecordsTest, LevelsWrittenAs32BitNumbersComeBackNegative) {
  const std::array<std::int64_t, 1> data = {7};
  open_with(label_record("GRID", 0, "A", 4294967295, 1, 1, 0, 0) + words_record(data) +
            label_record("GRID", 0, "B", 3000000000, 1, 1, 0, 0) + words_record(data) +
            label_record("GRID", 0, "C", 2147483647, 1, 1, 0, 0) + words_record(data));
  Buffer IBUF{};
  ASSERT_TRUE(next(IBUF));
  EXPECT_EQ(IBUF[3], -1);
  ASSERT_TRUE(next(IBUF));
  EXPECT_EQ(IBUF[3], -1294967296);
  ASSERT_TRUE(next(IBUF));
  EXPECT_EQ(IBUF[3], 2147483647);
}

TEST_F(RecordsTest, LongerLabelRecordsAreReadInPartAndNegativeSizesReadNothing) {
  std::vector<std::int64_t> data(fld::kMaxWords + 5);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::int64_t>(k) + 1;
  // A label record of 72 bytes, a data record exactly MAXPK words long, and dimensions whose
  // count is negative, with an empty data record.
  const std::string long_label = fld::test::framed(
      label_record("GRID", 1, "LONG", 1, 2, 1, 0, 0).substr(4, 64) + fld::test::bytes64(99));
  open_with(
      long_label + words_record(std::span(data).first(2)) +
      label_record("GRID", 2, "FULL", 1, fld::kMaxWords, 1, 0, 1) +
      words_record(std::span(data).first(fld::kMaxWords)) +
      label_record("GRID", 3, "NEGA", 1, -5, 1, 0, 1) + words_record(std::span(data).first(0)) +
      label_record("GRID", 4, "LAST", 1, 1, 1, 0, 0) + words_record(std::span(data).first(1)));
  Buffer IBUF{};
  IBUF.fill(-7);
  ASSERT_TRUE(next(IBUF));
  EXPECT_EQ(IBUF[4], 2);
  EXPECT_EQ(IBUF[8], 1);
  EXPECT_EQ(IBUF[9], 2);
  EXPECT_EQ(IBUF[10], -7);
  ASSERT_TRUE(next(IBUF));
  EXPECT_EQ(IBUF[8 + fld::kMaxWords - 1], fld::kMaxWords);
  IBUF.fill(-7);
  ASSERT_TRUE(next(IBUF));
  EXPECT_EQ(IBUF[4], -5);
  EXPECT_EQ(IBUF[8], -7);
  ASSERT_TRUE(next(IBUF));
  EXPECT_EQ(IBUF[1], 4);
  EXPECT_EQ(IBUF[8], 1);
}

// A data record longer than its label calls for is read for the label's words; the rest, whole
// words or not, is skipped without a word, and the next pair reads as it should.
TEST_F(RecordsTest, LongerDataRecordsAreReadForTheirLabelsWords) {
  const std::array<double, 10> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::string eight = values_record(std::span(v).first(8));
  const std::string padded = values_record(v);
  const std::string odd = fld::test::framed(eight.substr(4, 64) + "xyz");
  open_with(label_record("GRID", 1, "PADW", 500, 4, 2, 0, 1) + padded +
            label_record("GRID", 2, "PADB", 500, 4, 2, 0, 1) + odd +
            label_record("GRID", 3, "NONE", 500, 0, 2, 0, 1) + eight +
            label_record("GRID", 4, "LAST", 500, 4, 2, 0, 1) + eight);
  for (const std::int64_t step : {1, 2, 3, 4}) {
    SCOPED_TRACE(step);
    Buffer IBUF{};
    IBUF.fill(-7);
    ASSERT_TRUE(next(IBUF));
    EXPECT_EQ(IBUF[1], step);
    const std::size_t words = step == 3 ? 0 : 8;
    for (std::size_t k = 0; k < words; ++k)
      EXPECT_EQ(IBUF[8 + k], std::bit_cast<std::int64_t>(v[k]));
    EXPECT_EQ(IBUF[8 + words], -7);
  }
  Buffer IBUF{};
  EXPECT_FALSE(next(IBUF));
}

// Runs `body` in a death-test child with unit 6 going to `listing`; the child must end with
// status 134.
#define EXPECT_RUN_ENDS(body, listing)                                    \
  EXPECT_EXIT(                                                            \
      {                                                                   \
        fld::units().open(6, (listing).in_child(), fld::Form::formatted); \
        body;                                                             \
      },                                                                  \
      ::testing::ExitedWithCode(134), ::testing::ContainsRegex("run aborted: exit status 134\n"))

using RecordsDeathTest = RecordsTest;

// Each file starts with a sound pair of 144 bytes, so the damage lies in record 3 at offset 144 or
// record 4 at offset 216. The same fault is tried on matched and on skipped records, as these give
// different messages.
TEST_F(RecordsDeathTest, DamagedFilesEndTheRun) {
  const std::array<double, 8> v{1, 2, 3, 4, 5, 6, 7, 8};
  const std::string label = label_record("GRID", 12, "ABCD", 500, 4, 2, 0, 1);
  const std::string data = values_record(v);
  const std::string pair = label + data;
  std::string swapped_marker = pair + pair;
  // 144 + 72 + 4 + 64 = 284 is the low byte of the closing marker, which turns from 0x40 into
  // 0x3f: 63 against the leading 64.
  swapped_marker[pair.size() + 72 + 4 + 64] = 0x3f;  // trailing marker of the second data record
  const struct {
    const char* what;
    // A cut at 40 bytes leaves 36 after the 4-byte marker, and a cut at 30 leaves 26; these are
    // the counts the messages give.
    std::string bytes;
    std::int64_t KIND;  // selector: -1 matches everything, FOUR nothing
    std::string line;
  } cases[] = {
      {"data record cut short", pair + label + data.substr(0, 40), -1,
       "0 RECGET - CANNOT READ THE DATA RECORD: " + path_ +
           ": record 4 at byte offset 216: the record marker claims 64 bytes but the file holds "
           "only 36 more"},
      {"skipped data record cut short", pair + label + data.substr(0, 40), NC4TO8("FOUR"),
       "0 RECGET - CANNOT SKIP A DATA RECORD: " + path_ +
           ": record 4 at byte offset 216: the record marker claims 64 bytes but the file holds "
           "only 36 more"},
      {"markers disagree", swapped_marker, -1,
       "0 RECGET - CANNOT READ THE DATA RECORD: " + path_ +
           ": record 4 at byte offset 216: the leading record marker (64) and the trailing marker "
           "(63) disagree"},
      {"label record too short", pair + fld::test::framed(label.substr(4, 40)) + data, -1,
       "0 RECGET - CANNOT READ A LABEL RECORD: " + path_ +
           ": record 3 at byte offset 144: the record holds 40 bytes but 64 were asked for"},
      {"data record too short", pair + label + values_record(std::span(v).first(7)), -1,
       "0 RECGET - CANNOT READ THE DATA RECORD: " + path_ +
           ": record 4 at byte offset 216: the record holds 56 bytes but 64 were asked for"},
      {"label cut short", pair + label.substr(0, 30), -1,
       "0 RECGET - CANNOT READ A LABEL RECORD: " + path_ +
           ": record 3 at byte offset 144: the record marker claims 64 bytes but the file holds "
           "only 26 more"},
      {"matching label without its data record", pair + label, -1,
       "0 RECGET - CANNOT READ THE DATA RECORD: " + path_ +
           ": record 4 at byte offset 216: the file ends after a label record"},
      {"other label without its data record", pair + label, NC4TO8("FOUR"),
       "0 RECGET - CANNOT SKIP A DATA RECORD: " + path_ +
           ": record 4 at byte offset 216: the file ends after a label record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fld::test::write_file(path_, c.bytes);
    ChildFile listing("damaged");
    // The loop in the child has no other way out than the abort, so damage reported as a plain end
    // of file could not pass.
    EXPECT_RUN_ENDS(
        {
          fld::units().open(kUnit, path_, fld::Form::unformatted);
          Buffer IBUF{};
          bool OK = false;
          for (;;) fld::RECGET(kUnit, c.KIND, -1, 0, -1, IBUF, fld::kMaxWords, OK);
        },
        listing);
    EXPECT_EQ(listing.text(), c.line + "\n" + banner("RECGET", -2));
  }
}

TEST_F(RecordsDeathTest, OversizedAndUnreadableLabels) {
  const struct {
    const char* what;
    std::string label;
    std::string lines;
  } cases[] = {
      {"MAXPK + 1 words", label_record("GRID", 12, "ABCD", 500, fld::kMaxWords + 1, 1, 0, 1),
       "0GRID        12  ABCD   500 18529     1     0     1      BUFFER IS TOO SMALL 18528\n" +
           banner("RECGET", -1)},
      {"the worked example label in a small buffer",
       label_record("GRID", 12, "ABCD", 500, 4, 2, 0, 1),
       "0GRID        12  ABCD   500     4     2     0     1      BUFFER IS TOO SMALL     7\n" +
           banner("RECGET", -1)},
      {"dimensions beyond 64-bit sizes",
       label_record("GRID", 1, "HUGE", 1, 1LL << 40, 1LL << 40, 0, 1),
       "0GRID         1  HUGE     1************     0     1      BUFFER IS TOO SMALL 18528\n" +
           banner("RECGET", -1)},
      {"density 33", label_record("GRID", 12, "ABCD", 500, 4, 2, 0, 33),
       " GRID        12  ABCD   500     4     2     0    33\n" + banner("LBLCHK", -1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fld::test::write_file(path_, c.label + values_record(kValues));
    const std::int64_t MAXPK =
        std::string_view(c.what).starts_with("the worked") ? 7 : fld::kMaxWords;
    ChildFile listing("oversized");
    EXPECT_RUN_ENDS(
        {
          fld::units().open(kUnit, path_, fld::Form::unformatted);
          Buffer IBUF{};
          bool OK = false;
          fld::RECGET(kUnit, -1, -1, 0, -1, IBUF, MAXPK, OK);
        },
        listing);
    EXPECT_EQ(listing.text(), c.lines);
  }
}

// A file that takes no byte past the one placed: RECPUT ends the run by the record that was not
// written.
TEST_F(RecordsDeathTest, WriteFailuresEndTheRun) {
  static std::vector<std::int64_t> big(8 + 140000);  // a record larger than the unit buffer
  fld::SETLAB(big, NC4TO8("GRID"), 1, NC4TO8("BIG"), 1, 140000, 1, 0, 1);
  // Set in the parent and seen by the children; fail_at is set inside each child's statement, so
  // one case does not affect the next.
  file_->fail_errno = ENOSPC;
  ChildFile listing("write-data");
  EXPECT_RUN_ENDS(
      {
        file_->fail_at = 72;  // the label record goes out with the buffer; its data record fails
        open_with("");
        fld::RECPUT(kUnit, big);
      },
      listing);
  // The two codes tell which record was lost: -2 the data record, -1 the label record.
  EXPECT_EQ(listing.text(), banner("RECPUT", -2));

  // No byte is accepted here. A label alone would fit in the unit's buffer and seem written, so a
  // large write fails first, its result is discarded, and RECPUT then meets the failure at its
  // label.
  ChildFile listing1("write-label");
  EXPECT_RUN_ENDS(
      {
        file_->fail_at = 0;
        open_with("");
        static_cast<void>(fld::units().write_words(kUnit, big));  // lost: later writes fail too
        fld::RECPUT(kUnit, big);
      },
      listing1);
  EXPECT_EQ(listing1.text(), banner("RECPUT", -1));

  Buffer IBUF{};
  // The label claims one word more than IBUF has room for after its 8 label words; RECPUT must
  // stop rather than read past the end of the array.
  fld::SETLAB(IBUF, NC4TO8("GRID"), 1, NC4TO8("BIG"), 1, fld::kMaxWords + 1, 1, 0, 1);
  ChildFile listing2("write-short");
  EXPECT_RUN_ENDS(
      {
        fld::units().open(kUnit, path_, fld::Form::unformatted);
        fld::RECPUT(kUnit, IBUF);
      },
      listing2);
  EXPECT_EQ(listing2.text(), " GRID         1  BIG          1   18529       1       0       1\n" +
                                 banner("RECPUT", -2));
  EXPECT_EQ(fld::test::read_file(path_), "");  // nothing written
}

}  // namespace

namespace {

// The plain record routines: WRTBUF frames words as one record, RDBUF reads the first LENGTH words
// of the next record and skips the rest, RDSKIP skips a record whole; the end of the file sets
// LENGTH to 0, a damaged record leaves OK false and LENGTH as it was, and neither routine stores or
// writes past the array it is given.
TEST_F(RecordsTest, PlainRecordsAreWrittenReadAndSkippedWithinTheirArrays) {
  open_file();
  const std::array<std::int64_t, 5> five = {1, -2, 3, std::int64_t{1} << 62, 5};
  bool OK = false;
  fld::WRTBUF(kUnit, five, 5, OK);
  EXPECT_TRUE(OK);
  fld::WRTBUF(kUnit, five, 2, OK);
  EXPECT_TRUE(OK);
  fld::WRTBUF(kUnit, five, 0, OK);  // an empty record
  EXPECT_TRUE(OK);
  fld::WRTBUF(kUnit, five, 6, OK);  // more words than the array holds: refused, nothing written
  EXPECT_FALSE(OK);
  fld::units().close(kUnit);
  const std::vector<std::int64_t> two = {1, -2}, none, seven = {7};
  EXPECT_EQ(file_->bytes, words_record(five) + words_record(two) + words_record(none));

  file_->bytes += "\x10\0\0\0\1\2\3";  // a record cut short
  open_file();
  std::array<std::int64_t, 3> got{};
  std::int64_t LENGTH = 3;
  fld::RDBUF(kUnit, got, LENGTH, OK);  // the first 3 words, the rest skipped
  EXPECT_TRUE(OK);
  EXPECT_EQ(LENGTH, 3);
  EXPECT_EQ(got, (std::array<std::int64_t, 3>{1, -2, 3}));
  LENGTH = 4;  // more than the array: refused, the record left unread
  fld::RDBUF(kUnit, got, LENGTH, OK);
  EXPECT_FALSE(OK);
  LENGTH = 1;
  fld::RDSKIP(kUnit, LENGTH, OK);  // the record of 2 words, skipped whole
  EXPECT_TRUE(OK);
  EXPECT_EQ(LENGTH, 1);
  LENGTH = 0;
  got = {};
  fld::RDBUF(kUnit, got, LENGTH, OK);  // the empty record: nothing stored
  EXPECT_TRUE(OK);
  EXPECT_EQ(got, (std::array<std::int64_t, 3>{}));
  LENGTH = 2;
  fld::RDSKIP(kUnit, LENGTH, OK);  // the cut record: a fault, LENGTH kept
  EXPECT_FALSE(OK);
  EXPECT_EQ(LENGTH, 2);
  fld::units().close(kUnit);

  file_->bytes = words_record(seven);
  open_file();
  fld::RDSKIP(kUnit, LENGTH, OK);
  EXPECT_TRUE(OK);
  fld::RDBUF(kUnit, got, LENGTH, OK);  // the end of the file
  EXPECT_FALSE(OK);
  EXPECT_EQ(LENGTH, 0);
}

}  // namespace
