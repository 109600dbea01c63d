// What a program needs beyond reading in order: the label as words and back, the codes without
// their fill, the byte order the environment gives, and a pair read again by its byte offset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <pillar/fieldfile.h>

#include "support/fixtures.h"
#include "support/support.h"
#include "support/temp_dir.h"

namespace {

using fld::test::Pair;

// The word whose 8 bytes in memory are `bytes`.
std::int64_t word_of(const char (&bytes)[9]) {
  // Copying memory instead of shifting gives the word as this host would load it, so expected
  // values hold in either byte order.
  std::int64_t w = 0;
  std::memcpy(&w, bytes, 8);
  return w;
}

// GFORTRAN_CONVERT_UNIT set (or unset) for one scope.
class Setting {
 public:
  // A null `value` unsets the variable. The old value is copied into a string first, because
  // setenv may invalidate the pointer getenv returned.
  explicit Setting(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    if (value)
      ::setenv(kName, value, 1);
    else
      ::unsetenv(kName);
  }
  // An empty old_ means the variable was not set before, which is restored by unsetting it, not by
  // setting it to an empty string.
  ~Setting() {
    if (old_)
      ::setenv(kName, old_->c_str(), 1);
    else
      ::unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "GFORTRAN_CONVERT_UNIT";
  std::optional<std::string> old_;
};

// Only trailing blanks are fill: " X  " gives " X" and "A B " gives "A B", while four blanks give
// an empty code. Of the kinds tried, LABL and CHAR hold text and the near miss "LAB " does not.
TEST(ApiLabel, CodesWithoutTheirFillAndWordsBothWays) {
  static const struct {
    const char* kind;
    const char* name;
    const char* kind_code;
    const char* name_code;
    bool text;
  } cases[] = {{"GRID", "TEMP", "GRID", "TEMP", false},
               {"ZONL", "U   ", "ZONL", "U", false},
               {"LABL", " X  ", "LABL", " X", true},
               {"CHAR", "    ", "CHAR", "", true},
               {"LAB ", "A B ", "LAB", "A B", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + "/" + c.name);
    const pillar::Label label{c.kind, 12, c.name, -500, 4, 2, 3001, 2};
    EXPECT_EQ(label.kind_code(), c.kind_code);
    EXPECT_EQ(label.name_code(), c.name_code);
    EXPECT_EQ(label.kind, c.kind);  // the members keep their fill
    EXPECT_EQ(label.holds_text(), c.text);
    const std::array<std::int64_t, 8> words = label.words();
    // Four characters of code, four blanks and the terminating null fill the 9 bytes exactly, the
    // array size word_of takes.
    char kind[9], name[9];
    std::snprintf(kind, sizeof kind, "%s    ", c.kind);
    std::snprintf(name, sizeof name, "%s    ", c.name);
    EXPECT_EQ(words,
              (std::array<std::int64_t, 8>{word_of(kind), 12, word_of(name), -500, 4, 2, 3001, 2}));
    // The way back must restore the 4-character members with their fill, and the words made from
    // them must be the same again.
    const pillar::Label back = pillar::Label::from_words(words);
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_EQ(back.name, c.name);
    EXPECT_EQ(back.words(), words);
  }
}

// A code is cut to 4 characters before it is filled to 8, so "TEMPERATURE" and "TEMP" give the
// same word. In the other direction the last four bytes are dropped, and a tab inside the code
// stays as it is.
TEST(ApiLabel, CodeWordsAreFilledAndCut) {
  EXPECT_EQ(pillar::code_word("U"), word_of("U       "));
  EXPECT_EQ(pillar::code_word("TEMPERATURE"), word_of("TEMP    "));
  EXPECT_EQ(pillar::code_word(""), word_of("        "));
  EXPECT_EQ(pillar::word_code(word_of("AB\tDxyzw")), "AB\tD");
}

// A character word whose bytes past the code are not blanks comes with them in Pair::words; the
// label shows the code.
TEST(ApiReader, GivesTheLabelWordsAsRead) {
  const Pair p{"GRID", 3, "TEMP", 850, 2, 1, 0, 1, {1.5, -2.5}, {}, {}};
  // The record opens with a 4-byte length and words 1 and 2 take 16 bytes, so word 3 begins at
  // byte 20 and the byte changed below is at 23.
  std::string bytes = fld::test::on_disk(p);
  // In host order a character word lies reversed: its fifth byte is the fourth of word 3 on disk.
  bytes[4 + 16 + 3] = 'X';
  fld::test::TempDir dir;
  fld::test::write_file(dir.file("in"), bytes);
  pillar::Reader reader;
  ASSERT_TRUE(reader.open(dir.file("in")));
  pillar::Pair got;
  ASSERT_EQ(reader.next(got), pillar::Outcome::pair) << reader.fault().message;
  EXPECT_EQ(got.words, (std::array<std::int64_t, 8>{word_of("GRID    "), 3, word_of("TEMPX   "),
                                                    850, 2, 1, 0, 1}));
  EXPECT_EQ(got.label.name, "TEMP");
  // Words built from the label start from the 4-character code, so the X is gone and the fill is
  // blank again.
  EXPECT_EQ(got.label.words()[2], word_of("TEMP    "));
}

// Writes one file of four pairs, a text pair second among three grids, and keeps its pairs, bytes
// and path for the tests. Gen gives every grid value a different number, so a pair read from the
// wrong offset shows in its values.
class ApiReadAt : public ::testing::Test {
 protected:
  void SetUp() override {
    fld::test::Gen gen;
    pairs_ = {gen.grid("T", 1, 1, 3, 2), fld::test::text_pair("CHAR"), gen.grid("T", 1, 2, 3, 2),
              gen.grid("Q", 1, 1, 2, 2)};
    bytes_ = fld::test::on_disk(pairs_);
    path_ = dir_.file("in");
    fld::test::write_file(path_, bytes_);
  }
  // The offsets of the pairs, read in order.
  std::vector<std::int64_t> offsets() {
    // A reader of its own leaves those of the tests untouched. The check is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    pillar::Reader reader;
    EXPECT_TRUE(reader.open(path_));
    std::vector<std::int64_t> at;
    pillar::Pair got;
    while (reader.next(got) == pillar::Outcome::pair) at.push_back(got.offset);
    return at;
  }

  fld::test::TempDir dir_;
  std::vector<Pair> pairs_;
  std::string bytes_, path_;
};

TEST_F(ApiReadAt, ReadsAPairAgainAndGoesOnAfterIt) {
  const std::vector<std::int64_t> at = offsets();
  ASSERT_EQ(at.size(), 4u);
  pillar::Reader reader;
  ASSERT_TRUE(reader.open(path_));
  pillar::Pair got;
  // The order jumps forward and back, so no read can succeed just by going on from the one before.
  // It ends at pair 1 to set the place from which next() must continue.
  for (const std::size_t k : {2u, 0u, 3u, 1u}) {
    SCOPED_TRACE(k);
    ASSERT_EQ(reader.read_at(at[k], got), pillar::Outcome::pair) << reader.fault().message;
    EXPECT_EQ(got.offset, at[k]);
    // The pairs were made with short names, but a label read from the file has its fill: "T" comes
    // back as "T" and three blanks.
    EXPECT_EQ(got.label.name, pairs_[k].name + std::string(4 - pairs_[k].name.size(), ' '));
    EXPECT_EQ(got.label.level, pairs_[k].level);
    // For the text pair the expected list is empty, so its reading must give no numbers left over
    // from the grid before it.
    EXPECT_EQ(std::vector<double>(got.values.begin(), got.values.end()), pairs_[k].values);
    EXPECT_EQ(got.set, 0);
  }
  // After pair 1 (the text) come pairs 2 and 3, then the end.
  ASSERT_EQ(reader.next(got), pillar::Outcome::pair);
  EXPECT_EQ(got.offset, at[2]);
  ASSERT_EQ(reader.next(got), pillar::Outcome::pair);
  EXPECT_EQ(got.offset, at[3]);
  EXPECT_EQ(reader.next(got), pillar::Outcome::end);
  // Six doubles are just what the 3 by 2 grid needs. Comparing the pointers proves that the values
  // lie in the caller's buffer and not in one of the reader's.
  std::vector<double> into(6);
  ASSERT_EQ(reader.read_at(at[0], got, into), pillar::Outcome::pair);
  EXPECT_EQ(got.values.data(), into.data());
  // An offset equal to the file's size is the regular end, not a fault; the next test covers one
  // byte further.
  EXPECT_EQ(reader.read_at(static_cast<std::int64_t>(bytes_.size()), got), pillar::Outcome::end);
}

TEST_F(ApiReadAt, RefusesOffsetsOutsideTheFileAndForgetsAnEarlierFault) {
  // The offsets are taken while the file is whole. Cutting 5 bytes then removes the closing 4-byte
  // length of the last record and one byte of its data, so the first three pairs stay readable.
  const std::vector<std::int64_t> at = offsets();
  // The last pair cut short: reading in order ends in a fault, which read_at leaves behind.
  fld::test::write_file(path_, bytes_.substr(0, bytes_.size() - 5));
  pillar::Reader reader;
  ASSERT_TRUE(reader.open(path_));
  pillar::Pair got;
  pillar::Outcome next;
  // The body is empty because only the outcome that ends the loop matters; it must be the fault of
  // the cut pair, not a regular end.
  while ((next = reader.next(got)) == pillar::Outcome::pair) {
  }
  ASSERT_EQ(next, pillar::Outcome::fault);
  ASSERT_EQ(reader.read_at(at[1], got), pillar::Outcome::pair) << reader.fault().message;
  EXPECT_EQ(got.label.kind, "CHAR");

  // The messages must give the size of the shortened file, not that of bytes_, which still holds
  // the whole one.
  const std::int64_t size = static_cast<std::int64_t>(bytes_.size()) - 5;
  static const struct {
    std::int64_t offset;
    std::string what;
  } cases[] = {
      {size + 1, "the file holds " + std::to_string(size) + " bytes; no pair begins past them"},
      {-8, "a byte offset is never negative"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(reader.read_at(c.offset, got), pillar::Outcome::fault);
    EXPECT_EQ(reader.fault().kind, pillar::Fault::Kind::position);
    EXPECT_EQ(reader.fault().message,
              path_ + ": byte offset " + std::to_string(c.offset) + ": " + c.what);
  }
  // A fault after read_at names the byte offset alone: the record's number is not known.
  ASSERT_EQ(reader.read_at(at[3], got), pillar::Outcome::fault);
  EXPECT_EQ(reader.fault().record, 0);
  EXPECT_TRUE(reader.fault().message.starts_with(path_ + ": byte offset "))
      << reader.fault().message;
}

TEST_F(ApiReadAt, APipeIsReadInOrderOnly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The four pairs take 472 bytes in all, which a pipe holds without a reader, so writing
  // everything before the first read cannot block.
  ASSERT_EQ(::write(fds[1], bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
  ::close(fds[1]);
  pillar::Reader reader;
  ASSERT_TRUE(reader.open_fd(fds[0], "pipe"));
  pillar::Pair got;
  ASSERT_EQ(reader.next(got), pillar::Outcome::pair);
  // Offset 0 was valid when the pipe was opened, but its bytes have been consumed; the fault must
  // say so instead of returning the pair that comes next.
  ASSERT_EQ(reader.read_at(0, got), pillar::Outcome::fault);
  EXPECT_EQ(reader.fault().message,
            "pipe: byte offset 0: the file cannot be positioned; it is read in order only");
}

TEST(ApiByteOrder, TheHostsUnlessTheEnvironmentIsAskedFor) {
  const Pair p{"GRID", 3, "TEMP", 850, 2, 1, 0, 1, {1.5, -2.5}, {}, {}};
  fld::test::TempDir dir;
  fld::test::write_file(dir.file("host"), fld::test::on_disk(p));
  fld::test::write_file(dir.file("big"), fld::test::on_disk(p, true));
  // In force until the test ends, so it covers the writer below too. The first reader and the
  // writer are opened without an order and must ignore it; only the second reader asks for the
  // environment's.
  const Setting big("big_endian");
  pillar::Pair got;
  pillar::Reader host_reader, env_reader;
  ASSERT_TRUE(host_reader.open(dir.file("host")));
  EXPECT_EQ(host_reader.next(got), pillar::Outcome::pair) << host_reader.fault().message;
  ASSERT_TRUE(env_reader.open(dir.file("big"), {.order = pillar::ByteOrder::from_environment}));
  EXPECT_EQ(env_reader.next(got), pillar::Outcome::pair) << env_reader.fault().message;

  pillar::Writer writer;
  ASSERT_TRUE(writer.create(dir.file("out")));
  ASSERT_TRUE(writer.write(got.label, got.values));
  ASSERT_TRUE(writer.close());
  // The pair last read came from the big-endian file, yet its copy must equal the host-order
  // bytes, which shows that neither the setting nor the input's order reaches the writer.
  EXPECT_EQ(fld::test::read_file(dir.file("out")), fld::test::on_disk(p));
}

// A setting with a unit list counts only if unit 1 is in it: "big_endian:1" applies,
// "big_endian:2-9" leaves the host's order. The result expected for "swap" is that of a
// little-endian host.
TEST(ApiByteOrder, FromTheEnvironmentAsUnitOneTakesIt) {
  static const struct {
    const char* value;
    pillar::ByteOrder order;
  } cases[] = {{nullptr, pillar::ByteOrder::host},
               {"big_endian", pillar::ByteOrder::big_endian},
               {"big_endian:1", pillar::ByteOrder::big_endian},
               {"big_endian:2-9", pillar::ByteOrder::host},
               {"swap", pillar::ByteOrder::big_endian},
               {"native", pillar::ByteOrder::host}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const Setting setting(c.value);
    // environment_order replaces this request with the order it finds, so `order` serves as both
    // input and result.
    pillar::ByteOrder order = pillar::ByteOrder::from_environment;
    pillar::Fault fault;
    ASSERT_TRUE(pillar::environment_order(order, fault)) << fault.message;
    EXPECT_EQ(order, c.order);
  }
  const Setting bad("bogus");
  // The order passed in is already a definite one, and the malformed setting must be refused all
  // the same.
  pillar::ByteOrder order = pillar::ByteOrder::host;
  pillar::Fault fault;
  ASSERT_FALSE(pillar::environment_order(order, fault));
  EXPECT_EQ(fault.kind, pillar::Fault::Kind::open);
  EXPECT_EQ(fault.message,
            "GFORTRAN_CONVERT_UNIT=\"bogus\": unknown keyword \"bogus\"; expected native, "
            "swap, big_endian or little_endian");
}

// Control characters become visible escapes, so a name with a newline cannot start a line of its
// own in a message. The single backslash and the non-ASCII letter pass through unchanged.
TEST(ApiNames, ShownAsTheMessagesShowThem) {
  EXPECT_EQ(pillar::shown_name("in\n0--- END\tx\x1b\x7f\\é"), "in\\n0--- END\\tx\\x1b\\x7f\\é");
}

}  // namespace
