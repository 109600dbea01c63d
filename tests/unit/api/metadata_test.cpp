// The metadata pair's text: written in whole words of lines, read back to the same members, and
// read leniently where another program wrote it.
#include <gtest/gtest.h>

#include <string>

#include <pillar/metadata.h>

namespace {

using pillar::kMetadataHeader;
using pillar::LevelValue;
using pillar::Metadata;
using pillar::metadata_line;
using pillar::metadata_text;
using pillar::parse_metadata;

// Blanks to the next whole 8-byte word.
std::string padded(std::string text) {
  // Rounds the length up to a multiple of 8: the 21 bytes of the bare header line become (21 + 7)
  // / 8 * 8 = 24, three blanks more. A length that is already a multiple gains nothing.
  text.resize((text.size() + 7) / 8 * 8, ' ');
  return text;
}

Metadata full() {
  Metadata m;
  m.name = "ta";
  m.units = "K";
  m.standard_name = "air_temperature";
  m.long_name = "Air temperature";
  m.time_units = "hours since 2020-01-01 00:00:00";
  m.time_calendar = "proleptic_gregorian";
  m.lev_name = "plev";
  m.lev_units = "Pa";
  m.lev_positive = "down";
  m.lev_values = {{1000, 100000.0}, {850, 85000.0}, {7, 0.1}};
  m.grid = "gaussian";
  m.lon_start = -180.0;
  return m;
}

// The whole text is compared, so the order of the keys and the spelling of the numbers are fixed
// too: 100000.0 is written as 100000 and -180.0 as -180, while 0.1 keeps its fraction.
TEST(MetadataText, IsLinesOfKeysInWholeWordsOfBlankPadding) {
  const std::string text = metadata_text(full());
  EXPECT_EQ(text, padded("fieldfile-metadata 1\n"
                         "name=ta\n"
                         "units=K\n"
                         "standard_name=air_temperature\n"
                         "long_name=Air temperature\n"
                         "time.units=hours since 2020-01-01 00:00:00\n"
                         "time.calendar=proleptic_gregorian\n"
                         "lev.name=plev\n"
                         "lev.units=Pa\n"
                         "lev.positive=down\n"
                         "lev.values=1000:100000,850:85000,7:0.1\n"
                         "grid=gaussian\n"
                         "lon.start=-180\n"));
  EXPECT_EQ(text.size() % 8, 0u);
  // Only what is known is written.
  Metadata units;
  units.units = "m s-1";
  EXPECT_EQ(metadata_text(units), "fieldfile-metadata 1\nunits=m s-1\n       ");
}

TEST(MetadataText, ReadsBackWhatItWrote) {
  Metadata odd = full();
  // The literal is broken before the C because a hex escape takes in every hex digit that follows:
  // unbroken, \xb0C would be one escape. The blank at the end must come back although the text is
  // itself padded with blanks.
  odd.long_name =
      "line\none\\two\tthree=four; \x1b[2J \xc2\xb0"
      "C ";  // separators, escapes, UTF-8, a blank last
  // Numbers that a short decimal form would lose: 0.30000000000000004 needs all 17 digits, or it
  // reads back as the double next to it.
  odd.lev_values = {{-3, -0.0}, {2, 1e-300}, {4, 0.30000000000000004}};
  odd.lon_start = 0.1;
  // The empty Metadata is a case of its own: its text is the header alone, and that must parse to
  // an empty value and not to a failure.
  for (const Metadata& m : {full(), odd, Metadata{}}) {
    const auto back = parse_metadata(metadata_text(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
  }
  EXPECT_EQ(metadata_text(Metadata{}), "fieldfile-metadata 1\n   ");
  EXPECT_TRUE(Metadata{}.empty());
  EXPECT_FALSE(odd.empty());
}

TEST(MetadataText, ReadsAnotherWritersTextLeniently) {
  // A value that does not parse costs its own key and nothing else. In 1:2,3 the second entry has
  // no colon, and the whole list is dropped, not cut to its first level; \x4 lacks its second hex
  // digit.
  const struct {
    const char* text;
    const char* units;
    std::size_t levels;
  } cases[] = {
      {"fieldfile-metadata 1\nunits=K", "K", 0},                  // no line feed at the end
      {"fieldfile-metadata 1\nfuture.key=1\nunits=K\n", "K", 0},  // an unknown key
      {"fieldfile-metadata 1\nno separator\nunits=K\n", "K", 0},  // not key=value
      {"fieldfile-metadata 1\nunits=a=b\n", "a=b", 0},            // the first '=' splits
      {"fieldfile-metadata 1\nunits=bad\\q\nlev.values=1:2,3\n", "",
       0},  // values that do not parse
      {"fieldfile-metadata 1\nlev.values=1:2,\n", "", 0},
      {"fieldfile-metadata 1\nunits=\\x4\n", "", 0},
      {"fieldfile-metadata 1\nunits=K\nunits=hPa\nlev.values=1:2,3:4\n", "hPa",
       2},  // the last one counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto m = parse_metadata(c.text);
    // A bad line never makes the parse fail here; the header alone decides that, as the last loop
    // of this test shows.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->units, c.units);
    EXPECT_EQ(m->lev_values.size(), c.levels);
  }
  // An unknown grid name comes back as an empty string, and a longitude that is no number is left
  // unset.
  const auto grid = parse_metadata("fieldfile-metadata 1\ngrid=lambert\nlon.start=x\n");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->grid, "");
  EXPECT_FALSE(grid->lon_start);
  // The header has to match as a whole line from the first byte: a blank in front is refused, and
  // so is version 10, though it begins with the same characters as version 1.
  for (const char* other : {"", "SOME TEXT", "fieldfile-metadata 2\nunits=K\n",
                            " fieldfile-metadata 1\n", "fieldfile-metadata 10\n"})
    EXPECT_FALSE(parse_metadata(other)) << other;
}

TEST(MetadataText, ShowsOnOneLine) {
  Metadata m;
  m.name = "ta";
  m.long_name = "two\nlines";
  m.lev_values = {{1, 2.5}};
  // The line feed inside long_name stays in its escaped form, which is what keeps the result on
  // one line. The colon appears only when keys follow the header, and text that is not metadata
  // gives an empty string.
  EXPECT_EQ(metadata_line(metadata_text(m)),
            "fieldfile-metadata 1: name=ta; long_name=two\\nlines; lev.values=1:2.5");
  EXPECT_EQ(metadata_line(std::string(kMetadataHeader) + "\n"), "fieldfile-metadata 1");
  EXPECT_EQ(metadata_line("SOME TEXT"), "");
}

}  // namespace
