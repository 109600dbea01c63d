// The unit layer: record framing on disk, positioning, error outcomes, formatted lines.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <cerrno>

#include "runtime/runtime.h"
#include "support/as_program.h"
#include "support/child_file.h"
#include "support/support.h"
#include "units/connection.h"
#include "units/file.h"
#include "units/units.h"

namespace fld {
namespace {

using test::bytes32;
using test::bytes64;
using test::framed;

Convert big_endian_units() {
  Convert c;
  std::string why;
  EXPECT_TRUE(c.parse("big_endian", why)) << why;
  return c;
}

std::string words_bytes(const std::vector<std::int64_t>& w, bool big) {
  std::string s;
  for (auto v : w) s += bytes64(v, big);
  return s;
}

std::vector<std::int64_t> iota_words(std::int64_t n, std::int64_t base) {
  std::vector<std::int64_t> w(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) w[static_cast<std::size_t>(k)] = base + k;
  return w;
}

// Every behaviour that depends on the buffer runs with a buffer far smaller than the records, one
// that holds a few, and the default, so refills and backspaces across refills are exercised; each
// written synchronously and written behind by the writer thread.
// They run on a file in memory, named `path` in faults.
class UnitsTest : public ::testing::TestWithParam<std::tuple<std::size_t, Overlap>> {
 protected:
  std::string path = "f.bin";
  std::shared_ptr<Memory> file = std::make_shared<Memory>();
  std::size_t buffer() const { return std::get<0>(GetParam()); }
  Overlap overlap() const { return std::get<1>(GetParam()); }
  void open(Units& u, int unit, Form form) {
    ASSERT_EQ(u.adopt(unit, memory_file(file), path, form), 0);
  }
};

INSTANTIATE_TEST_SUITE_P(Buffers, UnitsTest,
                         ::testing::Combine(::testing::Values(16, 96, Units::kBufferBytes),
                                            ::testing::Values(Overlap::off, Overlap::on)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Overlap::on ? "Behind"
                                                                          : "Synchronous");
                         });

std::string hex(std::string_view h) {
  std::string s;
  for (std::size_t k = 0; k + 1 < h.size(); k += 3)
    s += static_cast<char>(std::stoi(std::string(h.substr(k, 2)), nullptr, 16));
  return s;
}

// The label GRID, step 12, name ABCD, level 500, 4 x 2, word 7 = 0, density 1, then the value 1.5
// as a data record. The character words are given as the record writer hands them over on this
// host, bytes reversed; the unit layer moves every word alike.
TEST_P(UnitsTest, RecordBytesInBothByteOrders) {
  const std::vector<std::int64_t> label = {
      0x4752494420202020, 12, 0x4142434420202020, 500, 4, 2, 0, 1};
  const std::vector<std::int64_t> data = {0x3FF8000000000000};
  static const struct {
    bool big;
    const char* bytes;
  } cases[] = {
      {false,
       "40 00 00 00 20 20 20 20 44 49 52 47 0c 00 00 00 00 00 00 00 20 20 20 20 44 43 42 41 "
       "f4 01 00 00 00 00 00 00 04 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 40 00 00 00 "
       "08 00 00 00 00 00 00 00 00 00 f8 3f 08 00 00 00 00 00 00 00 00 00 00 00 "},
      {true,
       "00 00 00 40 47 52 49 44 20 20 20 20 00 00 00 00 00 00 00 0c 41 42 43 44 20 20 20 20 "
       "00 00 00 00 00 00 01 f4 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 02 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 40 "
       "00 00 00 08 3f f8 00 00 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 00 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.big);
    {
      Units u(c.big ? big_endian_units() : Convert{}, buffer(), overlap());
      open(u, 10, Form::unformatted);
      u.rewind(10);
      ASSERT_EQ(u.write_words(10, label), Io::ok);
      ASSERT_EQ(u.write_words(10, data), Io::ok);
      ASSERT_EQ(u.write_words(10, {}), Io::ok);
      ASSERT_TRUE(u.close_all());
    }
    EXPECT_EQ(file->bytes, hex(c.bytes));
    Units u(c.big ? big_endian_units() : Convert{}, buffer(), overlap());
    open(u, 10, Form::unformatted);
    std::array<std::int64_t, 8> back{};
    ASSERT_EQ(u.read_words(10, back), Io::ok);
    EXPECT_EQ(std::vector<std::int64_t>(back.begin(), back.end()), label);
  }
}

TEST_P(UnitsTest, ReadsPrefixOfLongerRecordAndRefusesShorterOne) {
  file->bytes = framed(words_bytes(iota_words(16, 100), false)) +
                framed(words_bytes(iota_words(8, 200), false)) +
                framed(words_bytes(iota_words(3, 300), false));
  Units u({}, buffer(), overlap());
  open(u, 10, Form::unformatted);
  std::array<std::int64_t, 8> w{};
  ASSERT_EQ(u.read_words(10, w), Io::ok);
  EXPECT_EQ(w[0], 100);
  EXPECT_EQ(w[7], 107);
  ASSERT_EQ(u.read_words(10, w), Io::ok);  // the rest of the 16-word record was skipped
  EXPECT_EQ(w[0], 200);
  std::array<std::int64_t, 16> big{};
  EXPECT_EQ(u.read_words(10, big), Io::error);
  EXPECT_EQ(u.fault().line(),
            path +
                ": record 3 at byte offset 208: the record holds 24 bytes but 128 were "
                "asked for");
  EXPECT_EQ(u.read_words(10, w), Io::end);
  EXPECT_EQ(u.read_words(10, w), Io::end);
}

TEST_P(UnitsTest, BackspaceOverPairThenReadAgain) {
  Units u({}, buffer(), overlap());
  open(u, 10, Form::unformatted);
  for (std::int64_t k = 0; k < 50; ++k) {
    ASSERT_EQ(u.write_words(10, iota_words(8, 1000 * k)), Io::ok);
    ASSERT_EQ(u.write_words(10, iota_words(3 + k % 5, 1000 * k + 500)), Io::ok);
  }
  u.rewind(10);
  std::array<std::int64_t, 8> label{};
  std::array<std::int64_t, 1> data{};
  for (std::int64_t k = 0; k < 50; ++k) {
    ASSERT_EQ(u.read_words(10, label), Io::ok);
    ASSERT_EQ(u.read_words(10, data), Io::ok);
    EXPECT_EQ(label[0], 1000 * k);
    EXPECT_EQ(data[0], 1000 * k + 500);
    // Read ahead one pair, step back over it, as the set reader does at a set boundary.
    if (k + 1 < 50) {
      ASSERT_EQ(u.read_words(10, label), Io::ok);
      ASSERT_EQ(u.read_words(10, {}), Io::ok);
      u.backspace(10);
      u.backspace(10);
    }
  }
  EXPECT_EQ(u.read_words(10, label), Io::end);
  // Backspace after the end, and at the very start, behave as in Fortran.
  u.backspace(10);
  ASSERT_EQ(u.read_words(10, data), Io::ok);
  EXPECT_EQ(data[0], 49500);
  u.rewind(10);
  u.backspace(10);
  ASSERT_EQ(u.read_words(10, label), Io::ok);
  EXPECT_EQ(label[0], 0);
}

// A record read in place is the record read_words reads, counted and stepped back over alike;
// one that is not whole in the buffer, or whose unit is big-endian, is not read at all, and
// read_words then reads it.
TEST_P(UnitsTest, RecordsReadInPlaceAreThoseReadWordsReads) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "host order");
    {
      Units u(big ? big_endian_units() : Convert{}, buffer(), overlap());
      open(u, 10, Form::unformatted);
      for (std::int64_t k = 0; k < 40; ++k)
        ASSERT_EQ(u.write_words(10, iota_words(1 + k % 7, 100 * k)), Io::ok);
      ASSERT_TRUE(u.close_all());
    }
    Units u(big ? big_endian_units() : Convert{}, buffer(), overlap());
    open(u, 10, Form::unformatted);
    std::int64_t in_place = 0;
    for (std::int64_t k = 0; k < 40; ++k) {
      const std::vector<std::int64_t> want = iota_words(1 + k % 7, 100 * k);
      const std::int64_t before = u.position(10);
      // Asking for more than the record holds reads nothing.
      EXPECT_EQ(u.read_in_place(10, 8 * (2 + k % 7)), nullptr);
      EXPECT_EQ(u.position(10), before);
      const std::int64_t asked = k % 2 ? 8 : 8 * (1 + k % 7);  // a prefix, or the whole record
      if (const char* at = u.read_in_place(10, asked)) {
        ++in_place;
        EXPECT_FALSE(big);
        EXPECT_EQ(std::string(at, static_cast<std::size_t>(asked)),
                  words_bytes({want.begin(), want.begin() + asked / 8}, false));
      } else {
        std::vector<std::int64_t> got(static_cast<std::size_t>(asked / 8));
        ASSERT_EQ(u.read_words(10, got), Io::ok);
        EXPECT_EQ(got, std::vector<std::int64_t>(want.begin(), want.begin() + asked / 8));
      }
      EXPECT_EQ(u.record_bytes(), 8 * (1 + k % 7));
      EXPECT_EQ(u.position(10), before + 8 + 8 * (1 + k % 7));
      EXPECT_EQ(u.place(10).record, k + 2);
      if (k % 5 == 4) {  // step back over two records and read them again
        u.backspace(10);
        u.backspace(10);
        std::array<std::int64_t, 1> first{};
        ASSERT_EQ(u.read_words(10, first), Io::ok);
        EXPECT_EQ(first[0], 100 * (k - 1));
        ASSERT_EQ(u.read_words(10, {}), Io::ok);
      }
    }
    EXPECT_EQ(u.read_in_place(10, 0), nullptr);  // at the end of the file
    EXPECT_EQ(u.read_words(10, {}), Io::end);
    // Reading in place reads nothing from the file: the first record, before anything is
    // buffered, comes by read_words, and with the smallest buffer no record lies whole in it.
    if (big || buffer() == 16)
      EXPECT_EQ(in_place, 0);
    else if (buffer() == Units::kBufferBytes)
      EXPECT_EQ(in_place, 39);
    else
      EXPECT_GT(in_place, 0);
  }
}

TEST_P(UnitsTest, WriteAfterRewindOrBackspaceEndsTheFileThere) {
  Units u({}, buffer(), overlap());
  open(u, 10, Form::unformatted);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(u.write_words(10, iota_words(4, k)), Io::ok);
  u.rewind(10);
  ASSERT_EQ(u.write_words(10, iota_words(2, 7)), Io::ok);
  u.backspace(10);
  std::array<std::int64_t, 2> w{};
  ASSERT_EQ(u.read_words(10, w), Io::ok);
  EXPECT_EQ(w[1], 8);
  EXPECT_EQ(u.read_words(10, w), Io::end);
  ASSERT_TRUE(u.close_all());
  EXPECT_EQ(file->bytes, framed(words_bytes({7, 8}, false)));
}

TEST_P(UnitsTest, EndFileCutsAtThePosition) {
  Units u({}, buffer(), overlap());
  open(u, 10, Form::unformatted);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(u.write_words(10, iota_words(4, k)), Io::ok);
  u.rewind(10);
  ASSERT_EQ(u.read_words(10, {}), Io::ok);
  u.end_file(10);
  EXPECT_EQ(u.read_words(10, {}), Io::end);
  ASSERT_TRUE(u.close_all());
  EXPECT_EQ(file->bytes.size(), 40u);
}

// Cutting a valid file at every byte: the end of file is reported only at a record boundary, every
// other cut is an error, never an end.
TEST_P(UnitsTest, TruncationIsAnErrorExceptAtRecordBoundaries) {
  const std::string whole = framed(words_bytes(iota_words(8, 1), false)) +
                            framed(words_bytes(iota_words(3, 9), false)) + framed("");
  const std::vector<std::size_t> boundaries = {0, 72, 72 + 32, 72 + 32 + 8};
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    file->bytes = whole.substr(0, cut);
    Units u({}, buffer(), overlap());
    open(u, 10, Form::unformatted);
    std::size_t records = 0;
    Io io;
    while ((io = u.read_words(10, {})) == Io::ok) ++records;
    const bool at_boundary =
        std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
    EXPECT_EQ(io, at_boundary ? Io::end : Io::error);
    if (!at_boundary) {
      EXPECT_NE(u.fault().line().find(path + ": record "), std::string::npos) << u.fault().line();
    }
  }
}

TEST_P(UnitsTest, BrokenFramingIsDescribed) {
  const std::string rec = framed(words_bytes({1, 2}, false));
  static const struct {
    const char* name;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"cut in a marker", rec + std::string("\x10\0", 2),
       "record 2 at byte offset 24: the file ends inside a record marker"},
      {"cut in the data", rec + bytes32(16) + std::string(8, 'x'),
       "record 2 at byte offset 24: the record marker claims 16 bytes but the file holds only 8 "
       "more"},
      {"marker claims too much", rec + bytes32(1 << 30) + std::string(16, 'x') + bytes32(16),
       "record 2 at byte offset 24: the record marker claims 1073741824 bytes but the file holds "
       "only 20 more"},
      {"markers disagree", rec + bytes32(16) + std::string(16, 'x') + bytes32(15),
       "record 2 at byte offset 24: the leading record marker (16) and the trailing marker (15) "
       "disagree"},
      {"first piece with a negative trailing marker",
       bytes32(8) + std::string(8, 'x') + bytes32(-8),
       "record 1 at byte offset 0: the trailing record marker (-8) says a piece came before, but "
       "the record begins there"},
      // A label record whose leading marker was negated: the record it seems to continue into is
      // the data record behind it, a record of its own. Named where the damage is.
      {"a single record marked as continued",
       rec + bytes32(-64) + std::string(64, 'l') + bytes32(64) + framed(std::string(16, 'd')),
       "record 2 at byte offset 24: the record marker at byte offset 24 (-64) says the record goes "
       "on, but the bytes at byte offset 96 are a record of their own"},
      {"continued, then the end", bytes32(-8) + std::string(8, 'x') + bytes32(8),
       "record 1 at byte offset 0: the record is continued but the file ends where its next piece "
       "should begin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file->bytes = c.bytes;
    Units u({}, buffer(), overlap());
    open(u, 10, Form::unformatted);
    Io io;
    while ((io = u.read_words(10, {})) == Io::ok) {
    }
    EXPECT_EQ(io, Io::error);
    EXPECT_EQ(u.fault().line(), path + ": " + c.fault);
  }
}

// A big-endian file read in host order sees a huge marker: refused at once, not read through.
TEST_P(UnitsTest, WrongByteOrderIsRefusedAtOnce) {
  file->bytes = framed(words_bytes({1, 2, 3}, true), true);
  Units u({}, buffer(), overlap());
  open(u, 10, Form::unformatted);
  EXPECT_EQ(u.read_words(10, {}), Io::error);
  EXPECT_EQ(u.fault().line(), path +
                                  ": record 1 at byte offset 0: the record marker claims 402653184 "
                                  "bytes but the file holds only 28 more");
}

// Records longer than the subrecord limit are split as gfortran splits them: -16/+16, -16/-16,
// +8/-8 for 40 bytes under a 16-byte limit; exact multiples end without an empty piece.
TEST_P(UnitsTest, SplitsLongRecordsIntoPieces) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    const auto w5 = iota_words(5, 0x0102030405060708);
    const auto w4 = iota_words(4, 40);
    {
      Units u(big ? big_endian_units() : Convert{}, buffer(), overlap());
      u.set_max_subrecord(16);
      open(u, 10, Form::unformatted);
      ASSERT_EQ(u.write_words(10, w5), Io::ok);
      ASSERT_EQ(u.write_words(10, w4), Io::ok);
      ASSERT_TRUE(u.close_all());
    }
    const std::string b5 = words_bytes(w5, big);
    const std::string b4 = words_bytes(w4, big);
    const std::string want = bytes32(-16, big) + b5.substr(0, 16) + bytes32(16, big) +
                             bytes32(-16, big) + b5.substr(16, 16) + bytes32(-16, big) +
                             bytes32(8, big) + b5.substr(32) + bytes32(-8, big) +
                             bytes32(-16, big) + b4.substr(0, 16) + bytes32(16, big) +
                             bytes32(16, big) + b4.substr(16) + bytes32(-16, big);
    EXPECT_EQ(file->bytes, want);

    Units u(big ? big_endian_units() : Convert{}, buffer(), overlap());
    open(u, 10, Form::unformatted);
    std::array<std::int64_t, 5> r5{};
    std::array<std::int64_t, 3> r3{};
    ASSERT_EQ(u.read_words(10, r5), Io::ok);
    ASSERT_EQ(u.read_words(10, r3), Io::ok);
    // A record's size counts all its pieces, however much of it was taken.
    EXPECT_EQ(u.record_bytes(), 32);
    EXPECT_EQ(u.position(10), static_cast<std::int64_t>(want.size()));
    u.backspace(10);
    u.backspace(10);
    EXPECT_EQ(u.position(10), 0);
    ASSERT_EQ(u.read_words(10, r5), Io::ok);
    EXPECT_EQ(u.record_bytes(), 40);
    EXPECT_EQ(std::vector<std::int64_t>(r5.begin(), r5.end()), w5);
    ASSERT_EQ(u.read_words(10, r3), Io::ok);
    EXPECT_EQ(r3[2], 42);
    EXPECT_EQ(u.read_words(10, r3), Io::end);
  }
}

// A limit that is no multiple of 8 cuts words in two; big-endian words must still come out whole.
TEST_P(UnitsTest, PiecesMayCutWords) {
  const auto w = iota_words(7, -3);
  Units u(big_endian_units(), buffer(), overlap());
  u.set_max_subrecord(12);
  open(u, 10, Form::unformatted);
  ASSERT_EQ(u.write_words(10, w), Io::ok);
  u.rewind(10);
  std::array<std::int64_t, 7> r{};
  ASSERT_EQ(u.read_words(10, r), Io::ok);
  EXPECT_EQ(std::vector<std::int64_t>(r.begin(), r.end()), w);
  ASSERT_TRUE(u.close_all());
  const std::string bytes = file->bytes;
  EXPECT_EQ(bytes.size(), 56u + 5 * 8);
  EXPECT_EQ(bytes.substr(4, 12), words_bytes(w, true).substr(0, 12));
}

// Failures placed exactly in a file in memory, each met synchronously and written behind by the
// writer thread: both ways tell them alike, by the record whose write met them, and leave the file
// holding what was written before them.
class UnitsFaultsTest : public ::testing::TestWithParam<Overlap> {
 protected:
  std::shared_ptr<Memory> file = std::make_shared<Memory>();
};

INSTANTIATE_TEST_SUITE_P(Units, UnitsFaultsTest, ::testing::Values(Overlap::off, Overlap::on),
                         [](const auto& info) {
                           return info.param == Overlap::on ? "Behind" : "Synchronous";
                         });

// Records of 104 bytes in a buffer of 256: the eleventh record's write hands over the block of
// bytes 832 ... 1039, which the file refuses at byte 1000.
TEST_P(UnitsFaultsTest, AFailedWriteIsToldByTheRecordThatHandedItsBlockOver) {
  static const struct {
    int err;
    const char* says;
  } cases[] = {
      {ENOSPC, "No space left on device"}, {EIO, "Input/output error"}, {EFBIG, "File too large"}};
  const auto words = iota_words(12, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    file = std::make_shared<Memory>();
    file->fail_at = 1000;
    file->fail_errno = c.err;
    Units u({}, 256, GetParam());
    ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
    int n = 0;
    while (n < 40 && u.write_words(10, words) == Io::ok) ++n;
    ASSERT_LT(n, 40);
    EXPECT_EQ(u.fault().kind, FaultKind::write);
    EXPECT_EQ(u.fault().line(),
              std::string("f.bin: record 11 at byte offset 1040: cannot write: ") + c.says);
    EXPECT_EQ(u.write_words(10, words), Io::error);  // a lost write stays lost
    EXPECT_EQ(u.flush(10), Io::error);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(u.close_all());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // told by the flush, to its caller
    std::string want;
    for (int k = 0; k < 10; ++k) want += framed(words_bytes(words, false));
    EXPECT_TRUE(file->bytes == want.substr(0, 1000)) << file->bytes.size() << " bytes";
  }
}

// A block refused with nothing written after it is told by the flush, at the block's place.
TEST_P(UnitsFaultsTest, ABlockRefusedLastIsToldByTheFlush) {
  file->fail_at = 1000;
  file->fail_errno = ENOSPC;
  Units u({}, 256, GetParam());
  ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
  const auto words = iota_words(12, 0);
  for (int n = 0; n < 10; ++n) ASSERT_EQ(u.write_words(10, words), Io::ok);
  // The eleventh record hands over the block that passes byte 1000; written behind, its own
  // trailing marker may find it refused already, or not yet. The flush tells it at the latest.
  (void)u.write_words(10, words);
  EXPECT_EQ(u.flush(10), Io::error);
  EXPECT_EQ(u.fault().line(), "f.bin: byte offset 836: cannot write: No space left on device");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(u.close_all());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(file->bytes.size(), 1000u);
}

// A unit whose writer marks where its file may end (after each pair of a label record and a data
// record here) is cut back to the last such place before a lost write, wherever the loss falls
// among the buffers, written behind or not: the file is a prefix of whole pairs, short of what
// was written by at most a buffer and a pair. A unit never marked keeps what was written (above).
TEST_P(UnitsFaultsTest, ALostWriteCutsTheFileBackToTheLastPlaceMarkedWhole) {
  const auto label = iota_words(3, 0), data = iota_words(12, 100);
  const std::string pair =
      framed(words_bytes(label, false)) + framed(words_bytes(data, false));  // 136 bytes
  for (std::int64_t fail_at = 100; fail_at < 1500; fail_at += 37) {
    SCOPED_TRACE("a write fails at byte " + std::to_string(fail_at));
    file->bytes.clear();
    file->fail_at = fail_at;
    file->fail_errno = ENOSPC;
    Units u({}, 256, GetParam());
    ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
    u.mark_whole(10);
    for (int n = 0; n < 20; ++n) {
      if (u.write_words(10, label) != Io::ok || u.write_words(10, data) != Io::ok) break;
      u.mark_whole(10);
    }
    EXPECT_EQ(u.flush(10), Io::error);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(u.close_all());
    testing::internal::GetCapturedStderr();
    const std::size_t size = file->bytes.size();
    EXPECT_EQ(size % pair.size(), 0u) << size;
    EXPECT_LE(static_cast<std::int64_t>(size), fail_at);
    EXPECT_GE(static_cast<std::int64_t>(size + 256 + pair.size()), fail_at);
    std::string want;
    while (want.size() < size) want += pair;
    EXPECT_TRUE(file->bytes == want) << size << " bytes";
  }
}

// A write the system cuts short, or interrupts before it moves a byte, is taken up again where
// it stopped: the file holds every byte once, as if nothing had happened.
TEST_P(UnitsFaultsTest, ShortAndInterruptedWritesGoOn) {
  static const struct {
    const char* what;
    std::int64_t short_at;
    int interrupts;
  } cases[] = {{"cut short inside a record", 500, 0},
               {"cut short at a block's first byte + 1", 209, 0},
               {"interrupted", -1, 3},
               {"both", 700, 2}};
  std::string want;
  for (int r = 0; r < 30; ++r) want += framed(words_bytes(iota_words(12, r), false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file = std::make_shared<Memory>();
    file->short_at = c.short_at;
    file->interrupts = c.interrupts;
    Units u({}, 256, GetParam());
    ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
    for (int r = 0; r < 30; ++r) ASSERT_EQ(u.write_words(10, iota_words(12, r)), Io::ok);
    ASSERT_TRUE(u.close_all());
    EXPECT_TRUE(file->bytes == want) << file->bytes.size() << " bytes";
    EXPECT_EQ(file->short_at, -1);
    EXPECT_EQ(file->interrupts, 0);
  }
}

// A read that fails names the record it was reading; a read that is interrupted goes on.
TEST_P(UnitsFaultsTest, AFailedReadIsToldAtItsRecord) {
  const std::string three = framed(words_bytes(iota_words(8, 1), false)) +
                            framed(words_bytes(iota_words(8, 9), false)) +
                            framed(words_bytes(iota_words(8, 17), false));
  file->bytes = three;
  file->read_fail_at = 150;  // inside the third record, past what a buffer of 96 holds at first
  file->read_errno = EIO;
  file->interrupts = 2;
  Units u({}, 96, GetParam());
  ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
  std::array<std::int64_t, 8> w{};
  ASSERT_EQ(u.read_words(10, w), Io::ok);
  EXPECT_EQ(w[7], 8);
  EXPECT_EQ(u.read_words(10, w), Io::error);
  EXPECT_EQ(u.fault().kind, FaultKind::framing);
  EXPECT_EQ(u.fault().line(), "f.bin: record 2 at byte offset 72: read failed: Input/output error");
  EXPECT_EQ(file->interrupts, 0);
}

// A long record skipped is passed over unread, and the read after it asks for a page, not a
// buffer's worth that the next such skip would pass over: a pass over the labels of large pairs
// reads little more than the labels. So too when the buffer held most of the record and what is
// skipped past its end is short: the next record is as likely long as this one.
TEST_P(UnitsFaultsTest, ALongSkipIsFollowedByTheReadOfAPage) {
  static const struct {
    const char* what;
    std::int64_t words;  // of the long records
    std::size_t buffer;
  } cases[] = {{"far past the buffer", 8192, 16 << 10}, {"mostly in the buffer", 5120, 32 << 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string big = framed(words_bytes(iota_words(c.words, 1), false));
    const std::string small = framed(words_bytes(iota_words(8, 100), false));
    file = std::make_shared<Memory>();
    file->bytes = small + big + small + big + small;
    // 8 KiB into the second long record: beyond the page after the first, within a buffer.
    file->read_fail_at = static_cast<std::int64_t>(2 * small.size() + big.size()) + 8192;
    file->read_errno = EIO;
    Units u({}, c.buffer, GetParam());
    ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
    std::array<std::int64_t, 8> w{};
    ASSERT_EQ(u.read_words(10, w), Io::ok);
    ASSERT_EQ(u.read_words(10, {}), Io::ok);
    EXPECT_EQ(u.record_bytes(), c.words * 8);
    w = {};
    ASSERT_EQ(u.read_words(10, w), Io::ok) << u.fault().line();
    EXPECT_EQ(w[7], 107);
  }
}

// A machine for the overlap policy: CPUs 0 ... 7, of which the process may use `allowed`, each
// line of /proc/stat made from the ticks a CPU spent so far.
struct FakeLoad final : Load {
  struct Cpu {
    std::int64_t user = 0, system = 0, idle = 0, steal = 0;
  };
  std::vector<int> cpus;
  std::array<Cpu, 8> ticks{};
  std::int64_t running = 1;
  void allowed(std::vector<int>& into) override { into = cpus; }
  bool stat(std::string& text) override {
    text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
    for (std::size_t k = 0; k < ticks.size(); ++k) {
      const Cpu& c = ticks[k];
      text += "cpu" + std::to_string(k) + " " + std::to_string(c.user) + " 0 " +
              std::to_string(c.system) + " " + std::to_string(c.idle) + " 0 0 0 " +
              std::to_string(c.steal) + " 0 0\n";
    }
    text += "intr 12345 0 0\nctxt 999\nprocs_running " + std::to_string(running) +
            "\nprocs_blocked 0\n";
    return true;
  }
  // `ms` milliseconds pass on CPUs first ... last, busy for `busy` of every 10, stolen for
  // `steal` of them.
  void pass(int ms, int first, int last, int busy, int steal = 0) {
    for (int k = first; k <= last; ++k) {
      Cpu& c = ticks[static_cast<std::size_t>(k)];
      c.user += ms / 10 * (busy - steal) / 10;
      c.steal += ms / 10 * steal / 10;
      c.idle += ms / 10 * (10 - busy) / 10;
    }
  }
};

// The policy counts the CPUs the process may use, over the time between two looks at /proc/stat:
// pinned to four CPUs that are idle, it writes behind however busy the rest of the machine is,
// and with them taken (by other programs or by a host stealing their time) it writes at once.
TEST(UnitsOverlap, CountsTheCpusTheProcessMayUse) {
  static const struct {
    const char* what;
    std::vector<int> cpus;
    std::int64_t running;  // tasks ready to run at the first look
    bool first;            // the answer of the first look
    int busy, steal;       // of every 10 ticks of the process's CPUs, between the looks
    bool behind;           // blocks were going behind at the second look
    bool second;
  } cases[] = {
      {"all CPUs, few tasks", {0, 1, 2, 3, 4, 5, 6, 7}, 3, true, 2, 0, false, true},
      {"all CPUs, every one taken", {0, 1, 2, 3, 4, 5, 6, 7}, 9, false, 10, 0, false, false},
      {"pinned to four idle CPUs, machine busy", {0, 1, 2, 3}, 40, true, 3, 0, false, true},
      {"pinned to four taken CPUs", {0, 1, 2, 3}, 40, true, 10, 0, false, false},
      {"pinned, a CPU and a half idle", {0, 1, 2, 3}, 1, true, 6, 0, false, true},
      {"pinned, the host stealing most", {0, 1, 2, 3}, 1, true, 9, 5, false, false},
      {"pinned, 0.8 CPU idle: enough once behind", {0, 1, 2, 3}, 1, true, 8, 3, true, true},
      {"pinned, 0.8 CPU idle: not enough to begin", {0, 1, 2, 3}, 1, true, 8, 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLoad load;
    load.cpus = c.cpus;
    load.running = c.running;
    load.pass(1000000, 0, 7, 5);  // since the machine started
    detail::CpuWatch watch;
    EXPECT_EQ(watch.spare(load, false), c.first);
    // The other CPUs of the machine are all busy meanwhile.
    for (int cpu = 0; cpu < 8; ++cpu) {
      const bool own = std::find(c.cpus.begin(), c.cpus.end(), cpu) != c.cpus.end();
      load.pass(100, cpu, cpu, own ? c.busy : 10, own ? c.steal : 0);
    }
    EXPECT_EQ(watch.spare(load, c.behind), c.second);
  }
}

// Less than a tick of each CPU since the last look keeps the answer; the time is counted into
// the next look.
TEST(UnitsOverlap, ALookOverLessThanATickKeepsTheAnswer) {
  FakeLoad load;
  load.cpus = {0, 1, 2, 3};
  detail::CpuWatch watch;
  EXPECT_TRUE(watch.spare(load, false));
  load.pass(100, 0, 3, 10);
  EXPECT_FALSE(watch.spare(load, false));
  load.ticks[0].idle += 3;  // three ticks of one CPU in all: too short to judge
  EXPECT_FALSE(watch.spare(load, false));
  load.pass(20, 0, 3, 0);  // now eleven ticks, all idle
  EXPECT_TRUE(watch.spare(load, false));
}

// The policy's own times decide: blocks that take longer written behind than written at once are
// written at once after the first trials, and the other way round. Each block is timed from the
// one before; the blocks go the way the policy says and take that way's time, the converter
// running all of it.
TEST(UnitsOverlap, TheBlockTimesChooseTheFasterWay) {
  for (const bool faster_behind : {true, false}) {
    SCOPED_TRACE(faster_behind ? "faster behind" : "faster at once");
    BlockTimes times;
    std::int64_t now = 0;
    const auto block = [&] {
      const bool behind = times.behind();
      now += (behind == faster_behind ? 300 : 400) * 1000;
      times.done(1000, now, now);
      return behind;
    };
    // At once first: the block the times start from, the one that would wait for the blocks in
    // flight, the measured trial; then behind, the writer's queue filling first.
    for (int b = 0; b < 2 + BlockTimes::kTrial; ++b) EXPECT_FALSE(block());
    for (int b = 0; b < BlockTimes::kWarm + BlockTimes::kTrial; ++b) EXPECT_TRUE(block());
    // Writing at once, once chosen, holds four times as long as writing behind.
    const int hold = (faster_behind ? 1 : 4) * BlockTimes::kSettled;
    for (int b = 0; b < hold; ++b) EXPECT_EQ(block(), faster_behind);
    // Tried again; confirmed, the choice holds twice as long.
    for (int b = 0; b < 1 + BlockTimes::kTrial; ++b) EXPECT_FALSE(block());
    for (int b = 0; b < BlockTimes::kWarm + BlockTimes::kTrial; ++b) EXPECT_TRUE(block());
    for (int b = 0; b < 2 * hold; ++b) EXPECT_EQ(block(), faster_behind);
    EXPECT_FALSE(block());
  }
}

// A few slow blocks in a trial (the machine busy for a moment) do not decide it: the median does.
TEST(UnitsOverlap, AFewSlowBlocksDoNotDecideATrial) {
  BlockTimes times;
  std::int64_t now = 0;
  int lates = 0;
  for (int b = 0; b < 2 + BlockTimes::kWarm + 2 * BlockTimes::kTrial; ++b) {
    const bool behind = times.behind();
    // Behind is the faster way, but three of its measured blocks took ten times as long.
    const bool late = behind && b >= 2 + BlockTimes::kTrial + BlockTimes::kWarm && lates < 3;
    lates += late;
    now += (behind ? (late ? 3000 : 300) : 400) * 1000;
    times.done(1000, now, now);
  }
  EXPECT_EQ(lates, 3);
  EXPECT_TRUE(times.behind());
}

// A converter that had only half a CPU while it wrote at once shares its CPUs with others: the
// writer thread is not tried, and the blocks go on at once until the next trial.
TEST(UnitsOverlap, AConverterShortOfACpuDoesNotTryTheWriter) {
  BlockTimes times;
  std::int64_t now = 0, cpu = 0;
  for (int b = 0; b < 2 + BlockTimes::kTrial + 4 * BlockTimes::kSettled; ++b) {
    EXPECT_FALSE(times.behind());
    now += 400000;
    cpu += 200000;
    times.done(1000, now, cpu);
  }
  // The next trial, given the whole CPU, goes on to write behind.
  for (int b = 0; b < 1 + BlockTimes::kTrial; ++b) {
    EXPECT_FALSE(times.behind());
    now += 400000;
    times.done(1000, now, now);
  }
  EXPECT_TRUE(times.behind());
}

// A block written at once for want of a CPU ends what the trials found: once a CPU is spare
// again, they begin anew, at once first.
TEST(UnitsOverlap, ABlockRefusedACpuBeginsTheTrialsAnew) {
  BlockTimes times;
  std::int64_t now = 0;
  for (int b = 0; b < 2 + BlockTimes::kWarm + 2 * BlockTimes::kTrial; ++b) {
    now += (times.behind() ? 300 : 400) * 1000;
    times.done(1000, now, now);
  }
  EXPECT_TRUE(times.behind());
  times.refused();
  for (int b = 0; b < 2 + BlockTimes::kTrial; ++b) {
    EXPECT_FALSE(times.behind());
    now += 400000;
    times.done(1000, now, now);
  }
  EXPECT_TRUE(times.behind());
}

// Written behind, each full buffer goes to the writer and the unit fills the one the writer gave
// back last: while the writer keeps up, the same two buffers take turns. Each 1016-byte record
// takes a quarter of the 4096-byte buffer, so every fourth one after the first four begins a
// buffer and lies 1024 bytes into it. The file is the records as written, in order.
TEST(UnitsOverlap, TwoBuffersTakeTurnsWhileTheWriterKeepsUp) {
  const auto file = std::make_shared<Memory>();
  std::vector<const char*> starts;
  std::string want;
  {
    Units u({}, 4096, Overlap::on);
    ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
    for (int r = 0; r < 41; ++r) {
      const std::vector<std::int64_t> w = iota_words(127, 1000 * r);
      want += framed(words_bytes(w, false));
      // The writer, given time before each buffer is handed over, is done with the one before.
      if (r % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(u.write_words(10, w), Io::ok);
      if (r >= 4 && r % 4 == 0) starts.push_back(u.claim(10, 8, 8) - 1024);
    }
    ASSERT_TRUE(u.close_all());
  }
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(std::unique(starts.begin(), starts.end()) - starts.begin(), 2);
  EXPECT_TRUE(file->bytes == want);
}

// The units follow the policy: with no CPU to spare, blocks are written on the calling thread,
// and with one, behind it. The file is the same either way.
TEST(UnitsOverlap, AutomaticOverlapFollowsTheLoad) {
  std::string bytes[2];
  for (const std::int64_t running : {9, 1}) {
    FakeLoad load;
    load.cpus = {0, 1, 2, 3, 4, 5, 6, 7};
    load.running = running;
    set_load(&load);
    const auto file = std::make_shared<Memory>();
    {
      Units u({}, 256, Overlap::automatic);
      ASSERT_EQ(u.adopt(10, memory_file(file), "f.bin", Form::unformatted), 0);
      for (int r = 0; r < 30; ++r) ASSERT_EQ(u.write_words(10, iota_words(12, r)), Io::ok);
      // A busy machine: every full buffer so far was written at once; only the last one waits.
      if (running == 9) {
        EXPECT_GT(file->bytes.size(), 30u * 104 - 256);
      }
      ASSERT_TRUE(u.close_all());
    }
    set_load(nullptr);
    bytes[running == 1] = file->bytes;
  }
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

// A file that is only read ends where it ended when it was opened: cut, grown or replaced while
// it is read, it gives a read error that says so, never an end of file at a record boundary.
TEST(Units, AFileChangedWhileItIsReadIsAReadError) {
  const std::string three = framed(words_bytes(iota_words(8, 1), false)) +
                            framed(words_bytes(iota_words(8, 9), false)) +
                            framed(words_bytes(iota_words(8, 17), false));
  static const struct {
    const char* what;
    std::size_t buffer;
    std::int64_t now;  // the file's size once changed
    const char* fault;
  } cases[] = {
      // The whole file is in the buffer: the change is met where the file ended.
      {"cut to nothing", Units::kBufferBytes, 0,
       "record 4 at byte offset 216: the file held 216 bytes when it was opened but holds 0 now"},
      {"cut after its first record", Units::kBufferBytes, 72,
       "record 4 at byte offset 216: the file held 216 bytes when it was opened but holds 72 now"},
      {"grown", Units::kBufferBytes, 300,
       "record 4 at byte offset 216: the file held 216 bytes when it was opened but holds 300 now"},
      // A buffer of 96 bytes holds the first record and part of the second.
      {"cut to nothing, met inside a record", 96, 0,
       "record 2 at byte offset 72: the file held 216 bytes when it was opened but holds 0 now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "f.bin";
    const auto file = std::make_shared<Memory>();
    file->bytes = three;
    Units u({}, c.buffer);
    ASSERT_EQ(u.adopt(10, memory_file(file), path, Form::unformatted), 0);
    std::array<std::int64_t, 8> w{};
    ASSERT_EQ(u.read_words(10, w), Io::ok);
    file->bytes.resize(static_cast<std::size_t>(c.now), 'x');
    Io io;
    int records = 1;
    while ((io = u.read_words(10, w)) == Io::ok) ++records;
    EXPECT_EQ(io, Io::error);
    EXPECT_EQ(records, c.buffer == Units::kBufferBytes ? 3 : 1);
    EXPECT_EQ(u.fault().line(),
              path + ": " + c.fault +
                  ": it was changed while being read; read it again once nothing writes it");
  }
}

// A file this process writes may grow: what it wrote is read back to its new end.
TEST(Units, AFileWrittenByTheUnitReadsToItsNewEnd) {
  test::TempDir dir;
  const std::string path = dir.file("f.bin");
  Units u({}, 96);
  u.open(10, path, Form::unformatted);
  for (int k = 0; k < 4; ++k) ASSERT_EQ(u.write_words(10, iota_words(8, 8 * k)), Io::ok);
  u.rewind(10);
  int records = 0;
  while (u.read_words(10, {}) == Io::ok) ++records;
  EXPECT_EQ(records, 4);
  EXPECT_EQ(u.read_words(10, {}), Io::end);
}

// A pipe cannot be read again: the last two records read stay in the buffer, so that the set
// reader's step back over the pair it read ahead works whenever the pair fits the buffer, also
// when it is far longer than half of it. The pipe is opened for reading alone, or its end would
// never come.
class PipeInput {
 public:
  explicit PipeInput(const std::string& bytes) {
    EXPECT_EQ(::pipe(fds_), 0);
    EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~PipeInput() { ::close(fds_[0]); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fds_[0]); }
  void close_writer() { ::close(fds_[1]); }

 private:
  int fds_[2] = {-1, -1};
};

std::string pairs_on_disk(int pairs, std::int64_t data_words) {
  std::string s;
  for (int k = 0; k < pairs; ++k)
    s += framed(words_bytes(iota_words(8, 1000 * k), false)) +
         framed(words_bytes(iota_words(data_words, 1000 * k + 500), false));
  return s;
}

TEST(Units, APipeStepsBackOverThePairReadAhead) {
  constexpr std::size_t kBuffer = 4096;
  constexpr std::int64_t kData = 400;  // a pair of 3288 bytes, in a buffer of 4096
  PipeInput pipe(pairs_on_disk(8, kData));
  Units u({}, kBuffer);
  u.open(10, pipe.path(), Form::unformatted, Access::read);
  pipe.close_writer();
  std::array<std::int64_t, 8> label{};
  std::vector<std::int64_t> data(kData);
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(u.read_words(10, label), Io::ok);
    ASSERT_EQ(u.read_words(10, data), Io::ok);
    EXPECT_EQ(label[0], 1000 * k);
    EXPECT_EQ(data[kData - 1], 1000 * k + 500 + kData - 1);
    if (k + 1 < 8) {
      ASSERT_EQ(u.read_words(10, label), Io::ok);
      ASSERT_EQ(u.read_words(10, data), Io::ok);
      u.backspace(10);
      u.backspace(10);
    }
  }
  EXPECT_EQ(u.read_words(10, label), Io::end);
}

// A pair longer than the buffer cannot be stepped back over on a pipe: the run ends saying so.
TEST(UnitsDeathTest, APipeRefusesToStepBackOverMoreThanItsBuffer) {
  EXPECT_EXIT(
      {
        PipeInput pipe(pairs_on_disk(2, 600));  // pairs of 4888 bytes
        Units u({}, 4096);
        u.open(10, pipe.path(), Form::unformatted, Access::read);
        pipe.close_writer();
        for (int k = 0; k < 2; ++k) {
          if (u.read_words(10, {}) != Io::ok) std::_Exit(1);
        }
        u.backspace(10);
        u.backspace(10);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(134),
      "/proc/self/fd/[0-9]+: cannot step back over the previous record: an input that is not a "
      "regular file \\(a pipe\\) steps back only over records held in its buffer of 4096 bytes; "
      "convert a copy of it in a regular file");
}

TEST_P(UnitsTest, FormattedLinesReadBackWithAw) {
  Units u({}, buffer(), overlap());
  open(u, 20, Form::formatted);
  u.write(20, Fmt().lit("0ABC").slash().lit("a much longer line than the item"));
  u.write(20, Fmt());
  u.rewind(20);
  std::array<char, 6> item{};
  const auto text = [&] { return std::string(item.begin(), item.end()); };
  ASSERT_EQ(u.read_line(20, item), Io::ok);
  EXPECT_EQ(text(), "0ABC  ");
  ASSERT_EQ(u.read_line(20, item), Io::ok);
  EXPECT_EQ(text(), "a much");
  u.backspace(20);
  ASSERT_EQ(u.read_line(20, item), Io::ok);
  EXPECT_EQ(text(), "a much");
  ASSERT_EQ(u.read_line(20, item), Io::ok);
  EXPECT_EQ(text(), "      ");
  EXPECT_EQ(u.read_line(20, item), Io::end);
  ASSERT_TRUE(u.close_all());
  EXPECT_EQ(file->bytes, "0ABC\na much longer line than the item\n\n");
}

}  // namespace

// An unopened unit is connected to fort.N in the working directory; an open never empties a file.
TEST(Units, DefaultConnectionAndOpenKeepContent) {
  test::TempDir dir;
  test::InDir in(dir.path());
  {
    Units u;
    ASSERT_EQ(u.write_words(17, iota_words(2, 5)), Io::ok);
    EXPECT_EQ(u.name(17), "fort.17");
    ASSERT_TRUE(u.close_all());
  }
  EXPECT_EQ(test::read_file(dir.file("fort.17")), framed(words_bytes({5, 6}, false)));
  Units u;
  u.open(3, "fort.17   ", Form::unformatted);  // trailing blanks do not count
  std::array<std::int64_t, 2> w{};
  ASSERT_EQ(u.read_words(3, w), Io::ok);
  EXPECT_EQ(w[1], 6);
  u.rewind(4);  // a rewind alone connects, creating the file
  EXPECT_TRUE(std::filesystem::exists(dir.file("fort.4")));
}

// Units 5 and 6 are standard input and output until something else is bound to them. The child
// rebinds the standard streams, so the test process's own are never touched.
TEST(Units, FiveAndSixStartAsStandardStreams) {
  const test::ChildDir dir("standard-streams");
  test::write_file(dir.file("in.txt"), "card one\n");
  const auto child = [&] {
    test::as_program(dir, {"prog"}, [] {
      if (!std::freopen("in.txt", "r", stdin)) std::_Exit(92);
      if (!std::freopen("out.txt", "w", stdout)) std::_Exit(93);
      std::array<char, 8> card{};
      Io io;
      bool closed = false;
      {
        Units u;
        io = u.read_line(5, card);
        u.write(6, Fmt().lit("0listing"));
        closed = u.close_all();
      }
      std::fflush(stdout);
      test::write_file("closed", closed ? "closed" : "not closed");
      test::write_file("io", io == Io::ok ? "ok" : "not ok");
      test::write_file("card", std::string(card.begin(), card.end()));
    });
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::read_file(dir.file("closed")), "closed");
  EXPECT_EQ(test::read_file(dir.file("io")), "ok");
  EXPECT_EQ(test::read_file(dir.file("card")), "card one");
  EXPECT_EQ(test::read_file(dir.file("out.txt")), "0listing\n");
}

TEST(Units, AppendOpenAndExistingOnlyOpen) {
  test::TempDir dir;
  const std::string path = dir.file("log");
  test::write_file(path, "first line\n");
  Units u;
  EXPECT_EQ(u.open_existing(30, dir.file("missing"), Form::formatted), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  EXPECT_NE(u.open_append(31, dir.file("no/such/dir/log"), Form::formatted), 0);
  ASSERT_EQ(u.open_append(6, path, Form::formatted), 0);
  u.write(6, Fmt().lit("second line"));
  ASSERT_TRUE(u.close_all());
  EXPECT_EQ(test::read_file(path), "first line\nsecond line\n");

  const std::string fld = dir.file("a.fld");
  test::write_file(fld, framed(words_bytes({1}, false)));
  Units v;
  ASSERT_EQ(v.open_append(10, fld, Form::unformatted), 0);
  ASSERT_EQ(v.write_words(10, iota_words(1, 2)), Io::ok);
  ASSERT_TRUE(v.close_all());
  EXPECT_EQ(test::read_file(fld),
            framed(words_bytes({1}, false)) + framed(words_bytes({2}, false)));
}

// A write that fails, even only when the buffer is written out at the end, is never success.
TEST(Units, FailedWritesAreReported) {
  Units u;
  u.open(10, "/dev/full", Form::unformatted);
  ASSERT_EQ(u.write_words(10, iota_words(4, 0)), Io::ok);  // still in the buffer
  testing::internal::CaptureStderr();
  EXPECT_FALSE(u.close_all());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "/dev/full: cannot write: No space left on device\n");

  Units v({}, 64);
  v.open(10, "/dev/full", Form::unformatted);
  const auto many = iota_words(100, 0);
  EXPECT_EQ(v.write_words(10, many), Io::error);
  EXPECT_EQ(v.fault().line(),
            "/dev/full: record 1 at byte offset 0: cannot write: No space left on device");
  EXPECT_EQ(v.write_words(10, iota_words(1, 0)), Io::error);  // a lost write stays lost
  testing::internal::CaptureStderr();
  EXPECT_FALSE(v.close_all());
  testing::internal::GetCapturedStderr();
}

// A write refused only once the writer thread has the block (a file size limit here) is told at a
// later request, in the words, record and byte offset of a synchronous write; the file holds the
// same bytes either way.
TEST(Units, AWriteThatFailsInTheBackgroundIsToldAsASynchronousOne) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 1000;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  test::TempDir dir;
  const auto words = iota_words(12, 0);  // records of 104 bytes
  std::string fault[2];
  std::int64_t size[2] = {};
  for (const Overlap o : {Overlap::off, Overlap::on}) {
    SCOPED_TRACE(o == Overlap::on ? "behind" : "synchronous");
    const int k = o == Overlap::on;
    const std::string path = dir.file(k ? "on.bin" : "off.bin");
    Units u({}, 256, o);
    u.open(10, path, Form::unformatted);
    int n = 0;
    while (n < 40 && u.write_words(10, words) == Io::ok) ++n;
    ASSERT_LT(n, 40);
    fault[k] = u.fault().line();
    EXPECT_EQ(u.write_words(10, words), Io::error);  // a lost write stays lost
    EXPECT_EQ(u.flush(10), Io::error);
    size[k] = static_cast<std::int64_t>(std::filesystem::file_size(path));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(u.close_all());
    testing::internal::GetCapturedStderr();
  }
  // The disk blocks reserved for a block of 64 KiB, refused after its first 1000 bytes, are given
  // back: the file holds no more of the disk than its bytes need.
  for (const Overlap o : {Overlap::off, Overlap::on}) {
    const std::string path = dir.file(o == Overlap::on ? "big-on.bin" : "big-off.bin");
    Units u({}, 65536, o);
    u.open(10, path, Form::unformatted);
    for (int n = 0; n < 2000 && u.write_words(10, words) == Io::ok; ++n) {
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(u.close_all());
    testing::internal::GetCapturedStderr();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);
    EXPECT_LE(st.st_blocks * 512, (st.st_size + st.st_blksize - 1) / st.st_blksize * st.st_blksize);
  }
  // A block refused in the background, with nothing written after it, is told by the flush.
  {
    const std::string path = dir.file("flush.bin");
    Units u({}, 256, Overlap::on);
    u.open(10, path, Form::unformatted);
    // The eleventh record hands over the block that passes the limit; its own trailing marker
    // may find it refused already, or not yet. The flush tells it at the latest.
    for (int n = 0; n < 10; ++n) ASSERT_EQ(u.write_words(10, words), Io::ok);
    (void)u.write_words(10, words);
    EXPECT_EQ(u.flush(10), Io::error);
    EXPECT_EQ(u.fault().line(), path + ": byte offset 836: cannot write: File too large");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(u.close_all());
    testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(fault[0],
            dir.file("off.bin") + ": record 11 at byte offset 1040: cannot write: File too large");
  EXPECT_EQ(fault[1],
            dir.file("on.bin") + ": record 11 at byte offset 1040: cannot write: File too large");
  EXPECT_EQ(size[0], 1000);
  EXPECT_EQ(size[1], 1000);
}

// Every end of a run with blocks still with the writer thread leaves exactly the records written
// before it in the file, each once.
TEST(UnitsDeathTest, EveryEndOfARunWritesOutTheBlocksInFlight) {
  static const struct {
    const char* what;
    int end;
    int status;
    const char* err;
  } cases[] = {
      {"normal stop", 0, 0, ""},
      {"XIT", 1, 134, "run aborted: exit status 134\n"},
      {"abnormal end", 2, 134, "run aborted: exit status 134\n"},
      {"floating-point trap", 3, 134,
       "floating-point trap: division by zero\nrun aborted: exit status 134\n"},
  };
  const auto record = [](int r) { return iota_words(1000, r * 1000); };  // 8008 bytes framed
  constexpr int kRecords = 800;  // 6.4 buffers: every block the writer may hold is in flight
  std::string want;
  for (int r = 0; r < kRecords; ++r) want += framed(words_bytes(record(r), false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ChildFile out("unit10.bin");
    const auto child = [&] {
      ::setenv("FIELD_OVERLAP", "on", 1);
      const int fd = ::open("/dev/null", O_WRONLY);
      if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(91);
      units().open(10, out.in_child(), Form::unformatted);
      for (int r = 0; r < kRecords; ++r)
        if (units().write_words(10, record(r)) != Io::ok) std::_Exit(92);
      if (c.end == 0) normal_stop();
      if (c.end == 1) XIT("WRITER", -1);
      if (c.end == 3) {
        set_fp_traps();
        volatile double zero = 0.0;
        volatile double q = 1.0 / zero;
        (void)q;
      }
      abort_run();
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(c.status), ::testing::MatchesRegex(c.err));
    EXPECT_TRUE(out.text() == want) << out.text().size() << " bytes, not " << want.size();
  }
}

// A process that may run on one CPU only writes every block itself: no writer thread is started.
// Forced on, the same blocks go to a writer thread. The child's status is its number of threads.
TEST(UnitsDeathTest, OneCpuWritesSynchronously) {
  const auto threads_after_writing = [](Overlap overlap) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) std::_Exit(90);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(91);
    test::TempDir dir;
    Units u({}, 256, overlap);
    u.open(10, dir.file("f.bin"), Form::unformatted);
    for (int r = 0; r < 100; ++r)
      if (u.write_words(10, iota_words(12, r)) != Io::ok) std::_Exit(92);
    if (!u.close_all()) std::_Exit(93);
    int threads = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      ++threads;
    std::_Exit(threads);
  };
  EXPECT_EXIT(threads_after_writing(Overlap::automatic), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(threads_after_writing(Overlap::on), ::testing::ExitedWithCode(2), "");
}

// Units of a program that needs one stream (a reader of the API, say): unit 1 alone, no standard
// streams behind 5 and 6.
TEST(UnitsDeathTest, AFewUnitsHaveNoneBeyondThem) {
  const auto file = std::make_shared<Memory>();
  Units u({}, 256, Overlap::off, 2);
  ASSERT_EQ(u.adopt(1, memory_file(file), "f.bin", Form::unformatted), 0);
  ASSERT_EQ(u.write_words(1, iota_words(2, 5)), Io::ok);
  EXPECT_FALSE(u.connected(6));
  ASSERT_TRUE(u.close_all());
  EXPECT_EQ(file->bytes, framed(words_bytes({5, 6}, false)));
  EXPECT_EXIT(
      {
        Units v({}, 256, Overlap::off, 2);
        v.write(6, Fmt().lit("the listing"));
      },
      ::testing::ExitedWithCode(134), "unit 6 is outside the unit numbers 0 ... 1");
}

TEST(UnitsDeathTest, RequestsWithoutStatusEndTheRun) {
  test::TempDir dir;
  EXPECT_EXIT(
      {
        Units u;
        u.open(10, dir.file("no/such/dir/f"), Form::unformatted);
      },
      ::testing::ExitedWithCode(134), "cannot open .*no/such/dir/f for unit 10: No such file");
  EXPECT_EXIT(
      {
        Units u;
        u.open(6, "/dev/full", Form::formatted);
        u.write(6, Fmt().lit("the listing"));
      },
      ::testing::ExitedWithCode(134), "/dev/full: cannot write: No space left on device");
  EXPECT_EXIT(
      {
        Units u;
        u.open(10, dir.path(), Form::unformatted);
      },
      ::testing::ExitedWithCode(134), "Is a directory");
}

}  // namespace fld
