/*
 * Checks the host's word-width and byte-order answers, the making of 64-bit character words by
 * NC4TO8, and byte reversal by REVERSE. NC4TO8 also fills the global MACHTYP on its first call.
 * That state outlives a single test, so the test of the set-up rearms it first and puts the fields
 * back at its end.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace {

// Gives the word's bytes in memory order: on a little-endian host 0x2020202043455053 reads as
// "SPEC" and four blanks, lowest byte first.
std::string memory_bytes(std::int64_t word) {
  const auto b = std::bit_cast<std::array<char, 8>>(word);
  return {b.data(), b.size()};
}

TEST(MachineWords, HostWidthsAndByteOrder) {
  EXPECT_EQ(fld::ME32O64(0), 1);
  EXPECT_EQ(fld::INTEFLT(0), 1);
  EXPECT_EQ(fld::LENDIAN(), std::endian::native == std::endian::little);
}

// The set-up runs on the first call only: MACHTYP is set then and left alone afterwards.
TEST(MachineWords, FirstNc4to8SetsMachtyp) {
  fld::MACHTYP.reset();
  // Makes the next NC4TO8 call count as the first, whatever ran earlier in this process.
  fld::detail::nc4to8_reset();
  const std::int64_t GRID = fld::NC4TO8("GRID");
  EXPECT_EQ(fld::MACHTYP.MACHINE, 1);
  EXPECT_EQ(fld::MACHTYP.INTSIZE, 1);

  // MACHTYP is cleared without rearming the set-up, so a second set-up would show as MACHINE going
  // back to 1.
  fld::MACHTYP.reset();
  EXPECT_EQ(fld::NC4TO8("GRID"), GRID);
  EXPECT_EQ(fld::MACHTYP.MACHINE, 0);
  // Later NC4TO8 calls will not refill these fields, so they are restored by hand.
  fld::MACHTYP.MACHINE = fld::MACHTYP.INTSIZE = 1;
}

TEST(MachineWords, Nc4to8CharacterWords) {
  static const struct {
    std::string_view CHO4;
    std::uint64_t value;
    std::string_view bytes;
  } cases[] = {
      {"GRID", 2314885531425133127u, "GRID    "},
      {"ZONL", 2314885531559677786u, "ZONL    "},
      {"SPEC", 0x2020202043455053u, "SPEC    "},
      {"FOUR", 0x2020202052554F46u, "FOUR    "},
      {"LABL", 0x202020204C42414Cu, "LABL    "},
      {"CHAR", 0x2020202052414843u, "CHAR    "},
      {"NEXT", 0x202020205458454Eu, "NEXT    "},
      {"  -1", 0x20202020312D2020u, "  -1    "},
      {"    ", 2314885530818453536u, "        "},
      {"AB", 0x2020202020204241u, "AB      "},         // blank-filled
      {"GRIDLOCK", 2314885531425133127u, "GRID    "},  // first 4 only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CHO4);
    const std::int64_t word = fld::NC4TO8(c.CHO4);
    EXPECT_EQ(static_cast<std::uint64_t>(word), c.value);
    EXPECT_EQ(memory_bytes(word), c.bytes);
  }
}

// With 4 bytes only the low half is reversed and the high half is cleared, so 0x0102030405060708
// becomes 0x08070605, and a second call gives 0x05060708, not the starting word.
TEST(MachineWords, ReverseSwapsBytesAndUndoesItself) {
  static const struct {
    std::uint64_t IX;
    std::int64_t NBYTES;
    std::uint64_t reversed;
    std::uint64_t twice;
  } cases[] = {
      {0x0102030405060708u, 8, 0x0807060504030201u, 0x0102030405060708u},
      {0x0102030405060708u, 4, 0x0000000008070605u, 0x0000000005060708u},
      {0x0000000000000080u, 8, 0x8000000000000000u, 0x0000000000000080u},
      {0xFFFFFFFF000000F0u, 4, 0x00000000F0000000u, 0x00000000000000F0u},  // no sign spread
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.NBYTES);
    auto IX = static_cast<std::int64_t>(c.IX);
    fld::REVERSE(IX, c.NBYTES);
    EXPECT_EQ(static_cast<std::uint64_t>(IX), c.reversed);
    fld::REVERSE(IX, c.NBYTES);
    EXPECT_EQ(static_cast<std::uint64_t>(IX), c.twice);
  }
}

TEST(MachineWordsDeathTest, ReverseRefusesOtherCounts) {
  for (const std::int64_t NBYTES : {0, 2, 16}) {
    std::int64_t IX = 1;
    EXPECT_EXIT(fld::REVERSE(IX, NBYTES), ::testing::ExitedWithCode(134),
                ::testing::MatchesRegex(
                    "REVERSE CALLED WITH INVALID NBYTES\nrun aborted: exit status 134\n"));
  }
}

}  // namespace
