/*
 * Runs JCLPNT in a death-test child on one card deck at a time and checks how the deck is split
 * between files. Each Deck row gives the raw "Input_Cards" text and what must be left on disk. The
 * parent lays out the directory, the child binds units 5 and 6 and reads one line, and the parent
 * then compares the files. Files carry every result, since the child's unit table ends with it.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "binding/binding.h"
#include "support/as_program.h"
#include "support/child_file.h"
#include "support/support.h"

namespace {

using fld::test::ChildDir;
using fld::test::read_file;
using fld::test::write_file;

// One card as it reaches a file: 80 characters, trailing blanks included.
std::string card(const std::string& text) {
  // Cuts at column 80, then pads: 100 characters lose 20, and "abc" gains 77 blanks. With the line
  // feed, each card is 81 characters.
  std::string c = text.substr(0, 80);
  return c + std::string(80 - c.size(), ' ') + "\n";
}

struct Deck {
  const char* label;
  std::optional<std::string> input_cards;  // nullopt: no "Input_Cards" before the run
  std::string ftn_unit_5;                  // what this run's unit 5 must hold
  std::string rest;                        // what "Input_Cards" must hold afterwards
  std::optional<std::string> scratch;      // nullopt: "Scratch" must be gone
};
void PrintTo(const Deck& d, std::ostream* os) { *os << d.label; }

class CardDeckTest : public testing::TestWithParam<Deck> {};

// A program whose unit list holds 5 and whose command line binds nothing gets its cards on
// unit 5, positioned at the first card.
TEST_P(CardDeckTest, HandsThisRunsCardsToUnit5) {
  const Deck& d = GetParam();
  const ChildDir dir("cards");
  if (d.input_cards) write_file(dir.file("Input_Cards"), *d.input_cards);
  // Stale text longer than some decks' cards: if the file were overwritten in place and not
  // emptied first, its tail would show in the comparison below.
  write_file(dir.file("Ftn_Unit_5"), "an earlier run's cards, longer than this run's\n\n\n");
  const auto child = [&] {
    fld::test::as_program(dir, {"prog"}, [] {
      std::int64_t NF = 2;
      fld::JCLPNT(NF, 5, 6);
      std::array<char, 80> first{};
      const bool got = fld::units().read_line(5, first) == fld::Io::ok;
      std::ofstream("first") << (got ? std::string(first.data(), 80) : "(end)");
    });
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir.file("stdout")), "0** prog\n");
  EXPECT_EQ(read_file(dir.file("Ftn_Unit_5")), d.ftn_unit_5);
  EXPECT_EQ(read_file(dir.file("Input_Cards")), d.rest);
  // In the rows below, "Scratch" stays, empty, just where the deck has no separator.
  EXPECT_EQ(std::filesystem::exists(dir.file("Scratch")), d.scratch.has_value());
  if (d.scratch) {
    EXPECT_EQ(read_file(dir.file("Scratch")), *d.scratch);
  }
  // The expected text is built of 81-character cards, so its first 80 are the first card without
  // its line feed.
  const std::string first = d.ftn_unit_5.empty() ? "(end)" : d.ftn_unit_5.substr(0, 80);
  EXPECT_EQ(read_file(dir.file("first")), first);
}

// Only the first separator splits, and it lands in neither file: in "LaterSeparatorsAreCards", A
// goes to unit 5, "+W 00 run 2" vanishes, and B, "*EOR" and C stay in "Input_Cards".
INSTANTIATE_TEST_SUITE_P(
    Decks, CardDeckTest,
    testing::Values(
        Deck{"NoDeck", std::nullopt, "", "", ""},
        Deck{"SeparatorFirst", "+W 00\nA\nB\n", "", card("A") + card("B"), std::nullopt},
        Deck{"SeparatorLast", "A\n*EOR\n", card("A"), "", std::nullopt},
        Deck{"NoSeparator", "A\nB\n", card("A") + card("B"), "", ""},
        Deck{"LaterSeparatorsAreCards", "A\n+W 00 run 2\nB\n*EOR\nC\n", card("A"),
             card("B") + card("*EOR") + card("C"), std::nullopt},
        Deck{"LongAndShortLines", std::string(100, 'x') + "\nabc\n",
             card(std::string(80, 'x')) + card("abc"), "", ""},
        Deck{"LookalikesAreCards", "*eor\n *EOR\n+W 0\n+W00\n",
             card("*eor") + card(" *EOR") + card("+W 0") + card("+W00"), "", ""},
        Deck{"LastLineWithoutLineFeed", "A\n*EOR\nB", card("A"), card("B"), std::nullopt}));

}  // namespace
