// The reader against the routines: every density from 0 to 32 decodes as RECUP2 decodes, in
// both byte orders; end of file only at a pair boundary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <pillar/fieldfile.h>

#include "fieldio/fieldio.h"
#include "support/fixtures.h"
#include "support/support.h"
#include "support/temp_dir.h"
#include "unit/api/api_helpers.h"

namespace {

using fld::test::Pair;

// A pair of `kind` at `density`, 5 x 3 values (doubled for "SPEC"), as it lies on disk.
Pair pair_at(const std::string& kind, std::int64_t density, bool big) {
  // The label fields hold values distinct enough that the density test would notice two of them
  // swapped. At density 1 data stays empty, and on_disk is left to make the record from the
  // values.
  Pair p{kind, 6, "TEMP", -500, 5, 3, 2000, density, {}, {}, {}};
  const std::size_t n = kind == "SPEC" ? 30 : 15;
  // The squares modulo 11 give an uneven sequence between -3.25 and 3.5: i = 3 gives 9 and so 3.5,
  // i = 4 gives 5 and so 0.5. All are multiples of a quarter, exact in binary.
  for (std::size_t i = 0; i < n; ++i)
    p.values.push_back(-3.25 + 0.75 * static_cast<double>(i * i % 11));
  // At density 0 the record holds the doubles' bit patterns as 64-bit words.
  if (density == 0) {
    std::vector<std::int64_t> words;
    for (double v : p.values) words.push_back(std::bit_cast<std::int64_t>(v));
    p.data = fld::test::words_record(words, big);
  } else if (density >= 2) {
    // The quantized densities are built from integers and a range, not from p.values, so what they
    // decode to is not what that vector holds. The test takes its expected values from RECUP2
    // instead.
    std::vector<std::uint32_t> q;
    const std::uint32_t top = fld::test::largest(density);
    // The step of 7919 scatters the integers over 0 to top: for a top of 255, i = 1 gives 7919 %
    // 256 = 239. For "SPEC" the count starts at 1, because the first value is stored apart and
    // only 29 are packed.
    for (std::size_t i = kind == "SPEC" ? 1 : 0; i < n; ++i)
      q.push_back(static_cast<std::uint32_t>((i * 7919u) % (top + 1u)));
    std::string packed = fld::test::quantized_record(-3.0, 5.5, q, density, big);
    if (kind == "SPEC") {
      // The first value lies exactly in a third word, before the payload.
      const std::string host = fld::test::quantized_record(-3.0, 5.5, q, density, false);
      // Drops the 4-byte marker at each end. Work starts from the host-order record, so the exact
      // value can be put in first and the byte order settled once for the whole.
      std::string payload = host.substr(4, host.size() - 8);
      // Byte 16 lies just behind the two 8-byte range words. The payload grows by 8 bytes, so the
      // markers have to be made anew by framed and the old ones cannot be kept.
      payload.insert(16, fld::test::bytes64(std::bit_cast<std::int64_t>(1.5)));
      packed = big ? fld::test::big_endian_image(fld::test::framed(payload))
                   : fld::test::framed(payload);
    }
    p.data = packed;
  }
  return p;
}

class ReaderDensityTest : public ::testing::TestWithParam<std::tuple<int, bool, std::string>> {};

TEST_P(ReaderDensityTest, DecodesAsRecup2) {
  const auto [density, big, kind] = GetParam();
  const Pair p = pair_at(kind, density, big);
  fld::test::TempDir dir;
  // The same pair is written twice: the first is read into the reader's own buffer, the second
  // into a span of the caller's.
  const std::string bytes = fld::test::on_disk(std::vector<Pair>{p, p}, big);
  fld::test::write_file(dir.file("in"), bytes);

  // What RECUP2 makes of the same words.
  const auto records = fld::test::records_of(fld::test::on_disk(pair_at(kind, density, false)));
  // RECUP2 works on words in host order, so its input is made from the host-order file even when
  // the reader is given the big-endian one. The label's eight words come first and the data words
  // follow; words 0 and 2, the kind and the name, go through REVERSE before the call.
  std::vector<std::int64_t> IBUF(records[0]);
  fld::REVERSE(IBUF[0], 8);
  fld::REVERSE(IBUF[2], 8);
  IBUF.insert(IBUF.end(), records[1].begin(), records[1].end());
  std::vector<double> want(p.kind == "SPEC" ? 30 : 15);
  fld::RECUP2(want.data(), IBUF);

  pillar::Reader reader;
  ASSERT_TRUE(reader.open(dir.file("in"),
                          {.order = big ? pillar::ByteOrder::big_endian : pillar::ByteOrder::host}))
      << reader.fault().message;
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    pillar::Pair got;
    // Three places more than needed, so the size check below shows that the values cover what the
    // label calls for and not the whole span handed in.
    std::vector<double> into(want.size() + 3, 99.0);
    const pillar::Outcome o = n == 0 ? reader.next(got) : reader.next(got, into);
    ASSERT_EQ(o, pillar::Outcome::pair) << reader.fault().message;
    EXPECT_EQ(got.label.kind, kind);
    EXPECT_EQ(got.label.step, 6);
    EXPECT_EQ(got.label.name, "TEMP");
    EXPECT_EQ(got.label.level, -500);
    EXPECT_EQ(got.label.ilg, 5);
    EXPECT_EQ(got.label.jlat, 3);
    EXPECT_EQ(got.label.word7, 2000);
    EXPECT_EQ(got.label.density, density);
    // Both pairs take the same number of bytes, so the second begins at half the file's length.
    EXPECT_EQ(got.offset, n == 0 ? 0 : static_cast<std::int64_t>(bytes.size() / 2));
    ASSERT_EQ(got.values.size(), want.size());
    if (n == 1) {
      // The values must lie in the caller's storage from its first element, not in a buffer of the
      // reader.
      EXPECT_EQ(got.values.data(), into.data());
    }
    // Compared as bit patterns, so that a difference in the last bit or in the sign of a zero
    // counts.
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::int64_t>(got.values[i]), std::bit_cast<std::int64_t>(want[i]))
          << i;
  }
  pillar::Pair last;
  // Asked twice: the end is a lasting state, and a further call neither faults nor starts over.
  EXPECT_EQ(reader.next(last), pillar::Outcome::end);
  EXPECT_EQ(reader.next(last), pillar::Outcome::end);
}

// Range leaves out its upper bound, so the densities run from 0 to 32: 33 densities, two byte
// orders and two kinds make 132 cases.
INSTANTIATE_TEST_SUITE_P(Api, ReaderDensityTest,
                         ::testing::Combine(::testing::Range(0, 33), ::testing::Bool(),
                                            ::testing::Values(std::string("GRID"),
                                                              std::string("SPEC"))));

// Text pairs give their text in reading order; a descriptor taken over reads as a path does, and
// is named as the caller says.
TEST(ApiReader, GivesTextAndReadsADescriptor) {
  static const struct {
    const char* kind;
    bool big;
  } cases[] = {{"LABL", false}, {"LABL", true}, {"CHAR", false}, {"CHAR", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.big ? " big-endian" : " host"));
    const Pair t = fld::test::text_pair(c.kind);
    fld::test::TempDir dir;
    fld::test::write_file(dir.file("in"), fld::test::on_disk(std::vector<Pair>{t}, c.big));
    // The reader takes over the descriptor, so the test does not close it. The file is written in
    // either byte order, yet the text must come out the same.
    pillar::Reader reader;
    ASSERT_TRUE(
        reader.open_fd(::open(dir.file("in").c_str(), O_RDONLY), "notes",
                       {.order = c.big ? pillar::ByteOrder::big_endian : pillar::ByteOrder::host}));
    pillar::Pair got;
    ASSERT_EQ(reader.next(got), pillar::Outcome::pair) << reader.fault().message;
    EXPECT_EQ(got.text, t.text);
    EXPECT_TRUE(got.values.empty());
    EXPECT_EQ(reader.next(got), pillar::Outcome::end);
  }
}

// Each pair carries its set, as the set reader groups pairs: a new name, a level met again or a
// text pair between ends a set; a text pair keeps the number of the set before it.
TEST(ApiReader, NumbersTheSetsAsTheSetReaderGroupsPairs) {
  // Only the name and the level vary, since these, with the text pairs between, decide the sets in
  // this test.
  const auto field = [](const char* name, std::int64_t level) {
    return Pair{"GRID", 0, name, level, 2, 1, 0, 1, {1.0, 2.0}, {}, {}};
  };
  const std::vector<Pair> pairs = {fld::test::text_pair("LABL"),
                                   field("T", 1),
                                   field("T", 2),
                                   field("T", 3),
                                   fld::test::text_pair("CHAR"),
                                   field("T", 2),
                                   field("T", 1),
                                   field("T", 2),
                                   field("Q", 2),
                                   field("Q", 2)};
  // The leading text pair has no set before it and gets 0. T at 1, 2 and 3 is set 1, which the
  // text pair after it keeps but also ends, so T at 2 opens set 2. T at 1 joins that set, as
  // levels need not rise, but T at 2 is met again and opens 3. Q is a new name, 4, and its
  // repeated level opens 5.
  const std::int64_t sets[] = {0, 1, 1, 1, 1, 2, 2, 3, 4, 5};
  fld::test::TempDir dir;
  fld::test::write_file(dir.file("in"), fld::test::on_disk(pairs));
  pillar::Reader reader;
  ASSERT_TRUE(reader.open(dir.file("in")));
  pillar::Pair got;
  for (const std::int64_t set : sets) {
    ASSERT_EQ(reader.next(got), pillar::Outcome::pair) << reader.fault().message;
    EXPECT_EQ(got.set, set) << got.label.kind << " " << got.label.name << " " << got.label.level;
  }
  EXPECT_EQ(reader.next(got), pillar::Outcome::end);
}

// A field of no points holds no values, at any density: nothing is decoded, nothing stored.
TEST(ApiReader, AFieldOfNoPointsHasNoValues) {
  // The fields are 0 x 3, and the level repeats the density so that the labels differ. At
  // densities 2 and 4 the record still has its range words with no integers behind them; at
  // density 0 it is an empty record.
  std::vector<Pair> pairs;
  for (const std::int64_t density : {0, 1, 2, 4}) {
    Pair p{"GRID", 1, "NONE", density, 0, 3, 0, density, {}, {}, {}};
    if (density >= 2) p.data = fld::test::quantized_record(-1.0, 1.0, {}, density);
    if (density == 0) p.data = fld::test::words_record(std::vector<std::int64_t>{});
    pairs.push_back(p);
  }
  fld::test::TempDir dir;
  fld::test::write_file(dir.file("in"), fld::test::on_disk(pairs));
  for (const bool span : {false, true}) {
    pillar::Reader reader;
    ASSERT_TRUE(reader.open(dir.file("in")));
    pillar::Pair got;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      // An empty span is enough for a field of no values and must not be refused as too small.
      ASSERT_EQ(span ? reader.next(got, std::span<double>{}) : reader.next(got),
                pillar::Outcome::pair)
          << reader.fault().message;
      EXPECT_TRUE(got.values.empty());
    }
    EXPECT_EQ(reader.next(got), pillar::Outcome::end);
  }
}

// Without decoding, pairs come with the same labels, offsets and sets and no values, and a
// damaged range is refused all the same.
TEST(ApiReader, WithoutDecodingGivesTheLabelsAndTheFaults) {
  const std::vector<Pair> pairs = {pair_at("GRID", 1, false), pair_at("GRID", 4, false),
                                   pair_at("SPEC", 2, false)};
  std::string bytes = fld::test::on_disk(pairs);
  fld::test::TempDir dir;
  fld::test::write_file(dir.file("in"), bytes);
  pillar::Reader decoded, plain;
  ASSERT_TRUE(decoded.open(dir.file("in")));
  // The same file is read by two readers side by side, one decoding and one not, so each pair of
  // the second is checked against the first.
  ASSERT_TRUE(plain.open(dir.file("in"), {.decode = false}));
  pillar::Pair a, b;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    ASSERT_EQ(decoded.next(a), pillar::Outcome::pair);
    ASSERT_EQ(plain.next(b), pillar::Outcome::pair) << plain.fault().message;
    EXPECT_EQ(b.label.kind, a.label.kind);
    EXPECT_EQ(b.label.level, a.label.level);
    EXPECT_EQ(b.label.density, a.label.density);
    EXPECT_EQ(b.offset, a.offset);
    EXPECT_EQ(b.set, a.set);
    EXPECT_FALSE(a.values.empty());
    EXPECT_TRUE(b.values.empty());
  }
  EXPECT_EQ(plain.next(b), pillar::Outcome::end);

  // The range words of the second pair made infinite: refused undecoded too, in the same words.
  const std::size_t second = fld::test::on_disk(pairs[0]).size() + 72 + 4;
  bytes.replace(second, 8, fld::test::bytes64(std::bit_cast<std::int64_t>(-HUGE_VAL)));
  fld::test::write_file(dir.file("in"), bytes);
  // Both readers are opened again without being closed first; they start from the beginning of the
  // new file, with the sound first pair ahead of the fault.
  ASSERT_TRUE(decoded.open(dir.file("in")));
  ASSERT_TRUE(plain.open(dir.file("in"), {.decode = false}));
  ASSERT_EQ(decoded.next(a), pillar::Outcome::pair);
  ASSERT_EQ(plain.next(b), pillar::Outcome::pair);
  EXPECT_EQ(decoded.next(a), pillar::Outcome::fault);
  EXPECT_EQ(plain.next(b), pillar::Outcome::fault);
  // Whole messages can be compared because both readers opened the same path.
  EXPECT_EQ(plain.fault().message, decoded.fault().message);
  EXPECT_EQ(plain.fault().kind, pillar::Fault::Kind::range);
}

// Skimmed, pairs come as they come undecoded, text and all, and the faults of their data records
// are the same: a range that cannot be unpacked, a record shorter than its label calls for, and,
// read strictly, one longer.
TEST(ApiReader, SkimmingGivesWhatReadingUndecodedGives) {
  // The label calls for 15 values. One word more makes the long record of 16; taking two off that
  // leaves 14 for the short one. The labels stay as they were, so the length alone is at fault.
  Pair short_data = pair_at("GRID", 1, false);
  Pair long_data = short_data;
  std::vector<std::int64_t> words;
  for (double v : short_data.values) words.push_back(std::bit_cast<std::int64_t>(v));
  words.push_back(0);
  long_data.data = fld::test::words_record(words);
  words.resize(words.size() - 2);
  short_data.data = fld::test::words_record(words);
  Pair bad_range = pair_at("GRID", 4, false);
  // Byte 4 is the first after the opening marker, so the first range word becomes minus infinity.
  bad_range.data.replace(4, 8, fld::test::bytes64(std::bit_cast<std::int64_t>(-HUGE_VAL)));
  const Pair sound[] = {pair_at("GRID", 1, false), fld::test::text_pair("CHAR"),
                        pair_at("GRID", 4, false), pair_at("SPEC", 2, false),
                        pair_at("GRID", 0, false)};
  using Kind = pillar::Fault::Kind;
  // The last pair of each case decides how the file ends. The long record is there twice: read
  // strictly it is a fault, otherwise it passes as a pair and the file ends without one.
  const struct {
    const char* what;
    bool strict;
    const Pair* last;
    Kind kind;
  } cases[] = {{"sound", false, nullptr, Kind::none},
               {"bad range", false, &bad_range, Kind::range},
               {"short data", false, &short_data, Kind::short_data},
               {"long data, strictly", true, &long_data, Kind::long_data},
               {"long data", false, &long_data, Kind::none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Pair> pairs(std::begin(sound), std::end(sound));
    if (c.last) pairs.push_back(*c.last);
    fld::test::TempDir dir;
    fld::test::write_file(dir.file("in"), fld::test::on_disk(pairs));
    pillar::Reader plain, skimmed;
    ASSERT_TRUE(plain.open(dir.file("in"), {.strict = c.strict, .decode = false}));
    ASSERT_TRUE(skimmed.open(dir.file("in"), {.strict = c.strict, .decode = false, .skim = true}));
    pillar::Pair a, b;
    for (;;) {
      // The plain reader sets what is expected of the skimming one, down to the outcome that ends
      // the loop, so the two must stop at the same pair.
      const pillar::Outcome want = plain.next(a);
      ASSERT_EQ(skimmed.next(b), want);
      if (want != pillar::Outcome::pair) break;
      EXPECT_EQ(b.words, a.words);
      EXPECT_EQ(b.offset, a.offset);
      EXPECT_EQ(b.set, a.set);
      EXPECT_EQ(b.text, a.text);
      EXPECT_TRUE(b.values.empty());
    }
    // The message and kind are compared in the cases without a fault as well, where the kind must
    // be none for both.
    EXPECT_EQ(skimmed.fault().message, plain.fault().message);
    EXPECT_EQ(plain.fault().kind, c.kind);
    EXPECT_EQ(skimmed.fault().kind, c.kind);
  }
}

// A pair read at its offset is the pair read in order, in any order of offsets and byte order;
// reading goes on after it. An offset inside a record or past the end, and a pipe, are faults that
// name the offset, and a good offset after one reads again.
TEST(ApiReader, ReadsAPairAtItsOffset) {
  const std::vector<Pair> pairs = {pair_at("GRID", 1, false), fld::test::text_pair("CHAR"),
                                   pair_at("GRID", 4, false), pair_at("SPEC", 2, false)};
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "host");
    std::vector<Pair> ordered = pairs;
    // A record made by pair_at has its byte order fixed when it is built, so each field pair is
    // built again for this order. The text pair carries over as it is, and on_disk writes it in
    // the order asked for.
    for (Pair& p : ordered)
      if (p.kind != "CHAR") p = pair_at(p.kind, p.npack, big);
    const std::string bytes = fld::test::on_disk(ordered, big);
    fld::test::TempDir dir;
    fld::test::write_file(dir.file("in"), bytes);
    const pillar::ReaderOptions options{.order = big ? pillar::ByteOrder::big_endian
                                                     : pillar::ByteOrder::host};
    pillar::Reader in_order, at;
    ASSERT_TRUE(in_order.open(dir.file("in"), options));
    ASSERT_TRUE(at.open(dir.file("in"), options));
    std::vector<std::int64_t> offsets;
    std::vector<std::vector<double>> values;
    std::vector<std::string> texts;
    pillar::Pair got;
    // The same got is filled by each call, so its values and text are copied out to be compared
    // with later.
    while (in_order.next(got) == pillar::Outcome::pair) {
      offsets.push_back(got.offset);
      values.emplace_back(got.values.begin(), got.values.end());
      texts.emplace_back(got.text);
    }
    ASSERT_EQ(offsets.size(), pairs.size());
    // The order goes back to the start, on and back again, and reads the last pair twice, so that
    // no read can lean on the one before it.
    for (const std::size_t k : {3u, 0u, 2u, 1u, 3u}) {
      ASSERT_EQ(at.read_at(offsets[k], got), pillar::Outcome::pair) << at.fault().message;
      EXPECT_EQ(got.offset, offsets[k]);
      EXPECT_EQ(std::vector<double>(got.values.begin(), got.values.end()), values[k]);
      EXPECT_EQ(got.text, texts[k]);
    }
    // After pair 1 is read at its offset, next must give pair 2: read_at moves the place from
    // which reading in order goes on.
    ASSERT_EQ(at.read_at(offsets[1], got), pillar::Outcome::pair);
    ASSERT_EQ(at.next(got), pillar::Outcome::pair);
    EXPECT_EQ(got.offset, offsets[2]);

    // Eight bytes on is inside the label record, 4 bytes past its opening marker. The fault names
    // the offset asked for, not the start of the pair around it.
    EXPECT_EQ(at.read_at(offsets[2] + 8, got), pillar::Outcome::fault);
    EXPECT_EQ(at.fault().offset, offsets[2] + 8);
    EXPECT_NE(at.fault().message.find("byte offset " + std::to_string(offsets[2] + 8)),
              std::string::npos)
        << at.fault().message;
    const auto size = static_cast<std::int64_t>(bytes.size());
    // One byte past the end is a fault of position, while the end itself, size, is a pair boundary
    // and gives the ordinary end.
    EXPECT_EQ(at.read_at(size + 1, got), pillar::Outcome::fault);
    EXPECT_EQ(at.fault().kind, pillar::Fault::Kind::position);
    EXPECT_EQ(at.fault().message, dir.file("in") + ": byte offset " + std::to_string(size + 1) +
                                      ": the file holds " + std::to_string(size) +
                                      " bytes; no pair begins past them");
    EXPECT_EQ(at.read_at(size, got), pillar::Outcome::end);
    // After the faults and the end, a good offset reads the right values again with no need to
    // open the file anew.
    ASSERT_EQ(at.read_at(offsets[0], got), pillar::Outcome::pair) << at.fault().message;
    EXPECT_EQ(std::vector<double>(got.values.begin(), got.values.end()), values[0]);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pillar::Reader piped;
  // The reader takes over the reading end, so the test closes the writing end alone. Opening a
  // pipe succeeds; it is read_at that is refused, even for offset 0, where reading in order would
  // begin.
  ASSERT_TRUE(piped.open_fd(fds[0], "pipe"));
  ::close(fds[1]);
  pillar::Pair got;
  EXPECT_EQ(piped.read_at(0, got), pillar::Outcome::fault);
  EXPECT_EQ(piped.fault().kind, pillar::Fault::Kind::position);
  EXPECT_EQ(piped.fault().message,
            "pipe: byte offset 0: the file cannot be positioned; it is read in order only");
}

TEST(ApiReader, RefusesWhatCannotBeOpenedOrIsNotOpen) {
  pillar::Reader reader;
  pillar::Pair got;
  // A reader that was never opened answers with a fault of kind closed, and not with the end of a
  // file.
  EXPECT_EQ(reader.next(got), pillar::Outcome::fault);
  EXPECT_EQ(reader.fault().kind, pillar::Fault::Kind::closed);
  EXPECT_FALSE(reader.open("/nonexistent/in.fld"));
  EXPECT_EQ(reader.fault().kind, pillar::Fault::Kind::open);
  EXPECT_EQ(reader.fault().message, "/nonexistent/in.fld: cannot open: No such file or directory");
  // What holds the reason alone, while the message puts the file's name in front of it.
  EXPECT_EQ(reader.fault().what, "cannot open: No such file or directory");
  EXPECT_FALSE(reader.fault().data);
  // A failed open leaves nothing to read from, so next goes on giving a fault.
  EXPECT_EQ(reader.next(got), pillar::Outcome::fault);
}

}  // namespace
