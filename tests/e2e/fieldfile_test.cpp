// fieldfile end to end: the built program is run in a fresh directory on field files made by the
// independent encoders of the test support (or by its own make), and its printed lines, its
// messages and its exit status are compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/decoded.h"
#include "support/expect.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::Decoded;
using fld::test::decoded_by_reader;
using fld::test::entries;
using fld::test::framed;
using fld::test::largest;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::quantized_record;
using fld::test::read_file;
using fld::test::run_fieldfile;
using fld::test::TempDir;
using fld::test::text_pair;
using fld::test::values_record;
using fld::test::write_file;
using Result = fld::test::Run;

// Six pairs in three sets: TEMP on 1000 and 850, a LABL pair, U at density 2 (two values that
// decode exactly to the range words), a CHAR pair, then TEMP again on its first level with no
// points. On disk a label record takes 72 bytes and a data record 8 more than its words.
std::vector<Pair> six_pairs(bool big_endian = false) {
  // The eight leading values are the label words in order: kind, step, name, level, the two
  // dimensions, word 7 and the packing density. The listing in kSixPairLines shows them in the
  // same order.
  Pair quantized{"GRID", 1, "U", 1000, 2, 1, 0, 2, {}, {}, {}};
  // This record is encoded here, before on_disk sees the pair, so a big-endian file needs the flag
  // twice: once for six_pairs and once for on_disk. The packed value 0 decodes to -1.5 and
  // largest(2) to 2.5.
  quantized.data = quantized_record(-1.5, 2.5, {0, largest(2)}, 2, big_endian);
  return {Pair{"GRID", 1, "TEMP", 1000, 3, 1, 7777, 1, {1.5, -2.0, 4.0}, {}, {}},
          Pair{"GRID", 1, "TEMP", 850, 3, 1, 7777, 1, {0.25, 0.5, 0.75}, {}, {}},
          text_pair("LABL"),
          quantized,
          text_pair("CHAR"),
          Pair{"GRID", 2, "TEMP", 1000, 0, 1, 7777, 1, {}, {}, {}}};
}

// ls prints this header before it reads the first pair, so it also stands alone in front of a file
// that is empty or damaged at its start.
const std::string kHeader =
    "  PAIR       OFFSET  KIND       STEP  NAME      LEVEL      ILG     JLAT      WORD7 PACK   "
    "          MIN            MAX           MEAN\n";

// Each offset is the sum of the pairs before it. Pair 1 has 72 + 8 + 3 x 8 = 104 bytes, and pair
// 3, with 80 bytes of text, has 160, which puts pair 4 at 208 + 160 = 368. Text pairs show their
// text instead of statistics, and a pair with no points shows dashes.
const std::string kSixPairLines[] = {
    "     1            0  GRID          1  TEMP       1000        3        1       7777    1   "
    "           -2              4       1.166667\n",
    "     2          104  GRID          1  TEMP        850        3        1       7777    1   "
    "         0.25           0.75            0.5\n",
    "     3          208  LABL          1  NOTE          0        0        0          0    1  "
    "\"RUN 42 OF THE COUPLED MODEL, DAILY MEANS\"\n",
    "     4          368  GRID          1  U          1000        2        1          0    2   "
    "         -1.5            2.5            0.5\n",
    "     5          472  CHAR          1  NOTE          0        3        1          0    1  "
    "\"SOME TEXT\"\n",
    "     6          576  GRID          2  TEMP       1000        0        1       7777    1   "
    "            -              -              -\n",
};

// Gives the header and the first lines of the table, without the closing count, which a caller
// adds for a sound file. The argument must not exceed 6, the size of kSixPairLines; 0 gives the
// header alone.
std::string six_pair_listing(std::size_t pairs) {
  std::string s = kHeader;
  for (std::size_t k = 0; k < pairs; ++k) s += kSixPairLines[k];
  return s;
}

// ---------------------------------------------------------------------------------------------
// ls and check on a sound file, in both byte orders.

TEST(FieldfileLs, ListsEveryPairAndCountsTheSets) {
  TempDir dir;
  write_file(dir.file("in"), on_disk(six_pairs()));
  const Result r = run_fieldfile(dir.path(), {"ls", "in"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, six_pair_listing(6) + "6 pairs, 3 sets\n");
  EXPECT_EQ(r.err, "");

  const Result c = run_fieldfile(dir.path(), {"check", "in"});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "in: 6 pairs, 3 sets, no fault found\n");
  EXPECT_EQ(c.err, "");
}

// A file of no bytes is sound: ls still prints its header and the count line, and check finds no
// fault.
TEST(FieldfileLs, EmptyFileHoldsNoPair) {
  TempDir dir;
  write_file(dir.file("in"), "");
  EXPECT_EQ(run_fieldfile(dir.path(), {"ls", "in"}).out, kHeader + "0 pairs, 0 sets\n");
  EXPECT_EQ(run_fieldfile(dir.path(), {"check", "in"}).out,
            "in: 0 pairs, 0 sets, no fault found\n");
}

// A name's control characters are shown escaped in every line that names the file, on standard
// output and on standard error, so that a name cannot start a line of its own.
TEST(FieldfileNames, ControlCharactersInANameAreShownEscaped) {
  TempDir dir;
  // The newline would start a second line that looks like a message of the program, and the escape
  // byte would begin a terminal control sequence. The expected form spells both out as printable
  // characters.
  const std::string name = "a\nfieldfile: b\x1b[2J";
  const std::string shown = "a\\nfieldfile: b\\x1b[2J";
  write_file(dir.file(name), "");
  const Result sound = run_fieldfile(dir.path(), {"check", name});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out, shown + ": 0 pairs, 0 sets, no fault found\n");

  // The same name now holds a damaged file, so the name goes through the error path. 100 bytes end
  // just before the trailing marker of pair 1's data record, which runs from offset 72 to 104.
  write_file(dir.file(name), on_disk(six_pairs()).substr(0, 100));
  const Result cut = run_fieldfile(dir.path(), {"check", name});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err.find('\x1b'), std::string::npos) << cut.err;
  EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
  // Searching backwards from position 0 can match only at the very start, so this asks that the
  // message begins with the escaped name and names a pair.
  EXPECT_EQ(cut.err.rfind("fieldfile: " + shown + ": pair ", 0), 0u) << cut.err;

  // The damaged file still exists under this name, so make refuses it, and the name is seen in a
  // message that make itself words.
  const Result kept =
      run_fieldfile(dir.path(), {"make", name, "--kind", "GRID", "--dims", "2", "1", "--levels",
                                 "1", "--steps", "1", "--name", "T", "--density", "1"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "fieldfile: make: " + shown + " exists; give --force to replace it\n");
}

TEST(FieldfileLs, BigEndianSettingReadsBigEndianFiles) {
  TempDir dir;
  write_file(dir.file("in"), on_disk(six_pairs(true), true));
  // The second form sets big-endian order for unit 1 by number instead of for all units; fieldfile
  // has to honour both.
  for (const char* setting :
       {"GFORTRAN_CONVERT_UNIT=big_endian", "GFORTRAN_CONVERT_UNIT=big_endian:1"}) {
    SCOPED_TRACE(setting);
    const Result r = run_fieldfile(dir.path(), {"ls", "in"}, {setting});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, six_pair_listing(6) + "6 pairs, 3 sets\n");
  }
  // In host order the first marker, 64 read backwards, claims 2^30 bytes: refused at once, with
  // the setting that reads the file. A host-order file read as big-endian is told the other way.
  const std::string claims =
      "fieldfile: in: pair 1: label record at byte offset 0: the record "
      "marker claims 1073741824 bytes but the file holds only 652 more\n";
  write_file(dir.file("host"), on_disk(six_pairs()));
  // The expected messages hold on a little-endian host, where native order is the opposite of the
  // big-endian setting. Both files are 656 bytes long, so 652 remain after the first 4-byte marker
  // whichever way it is misread.
  const struct {
    const char* command;
    const char* file;
    const char* setting;
    std::string err;
  } wrong[] = {
      {"check", "in", "GFORTRAN_CONVERT_UNIT=",
       claims + "fieldfile: in: the file looks big-endian; set GFORTRAN_CONVERT_UNIT=big_endian\n"},
      {"ls", "in", "GFORTRAN_CONVERT_UNIT=",
       claims + "fieldfile: in: the file looks big-endian; set GFORTRAN_CONVERT_UNIT=big_endian\n"},
      {"dump", "in", "GFORTRAN_CONVERT_UNIT=",
       claims + "fieldfile: in: the file looks big-endian; set GFORTRAN_CONVERT_UNIT=big_endian\n"},
      {"check", "host", "GFORTRAN_CONVERT_UNIT=big_endian:1",
       "fieldfile: host: pair 1: label record at byte offset 0: the record marker claims "
       "1073741824 bytes but the file holds only 652 more\nfieldfile: host: the file looks "
       "little-endian; unset GFORTRAN_CONVERT_UNIT or set it to native\n"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(std::string(w.command) + " " + w.file + " " + w.setting);
    const Result r = run_fieldfile(dir.path(), {w.command, w.file}, {w.setting});
    EXPECT_EQ(r.status, 1);
    // ls has already printed its header when the first label record fails; check and dump print
    // nothing on standard output in that case.
    EXPECT_EQ(r.out, std::string(w.command) == "ls" ? kHeader : "");
    EXPECT_EQ(r.err, w.err);
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged files: check names the pair, the byte offset and what is wrong; ls lists the pairs
// before the damage and ends with the same line. A record longer than its label calls for reads
// (the reader takes what the label says), so only check refuses it.

TEST(FieldfileCheck, NamesThePairTheOffsetAndTheFault) {
  const std::vector<Pair> pairs = six_pairs();
  const std::string whole = on_disk(pairs);
  // The offsets cut out below, such as 72, 104, 208, 440 and 460, are fixed numbers that fit only
  // this layout. If six_pairs changes size, the test stops here instead of failing in each case
  // for a reason that is hard to see.
  ASSERT_EQ(whole.size(), 656u);
  const std::string second_on = whole.substr(104);  // pair 2 onwards
  const std::string rest = whole.substr(208);       // pair 3 onwards
  const std::string first_label = whole.substr(0, 72);
  std::string disagree = whole;
  // A label record is a 4-byte marker, 64 bytes of words and a 4-byte marker, so the trailing
  // marker starts 68 bytes in. Its first byte is the low one in little-endian order, and writing
  // 65 there turns 64 into 65.
  disagree[104 + 68] = 65;  // the trailing marker of pair 2's label record
  Pair wide = pairs[0];
  // 2^62 x 4 is 2^64, which wraps to 0 in 64 bits. Without an overflow check the pair would pass
  // for one with no values.
  wide.ilg = std::int64_t{1} << 62;
  wide.jlat = 4;
  Pair dense = pairs[0];
  dense.npack = 33;
  // Negative dimensions give no layout; leniently, -3 x 1 is a level of no values and -4 x -1 one
  // of four, so only check refuses them.
  Pair negative = pairs[0];
  // The values are removed as well so that the data record is empty and agrees with a level of no
  // values. The label is then the only thing wrong with the pair.
  negative.ilg = -3;
  negative.values = {};
  Pair both_negative = pairs[0];
  both_negative.ilg = -4;
  both_negative.jlat = -1;
  // Four values match the product of -4 and -1, so the record lengths agree with the label and
  // only the signs of the dimensions are at fault.
  both_negative.values = {1, 2, 3, 4};

  // One damaged file and the message expected for it. With check_only set, ls is expected to read
  // the file without complaint; otherwise ls must stop with the same message as check.
  struct Case {
    const char* what;
    std::string input;
    std::size_t pair;  // the pair named; ls lists those before it
    bool check_only;
    std::string message;
  };
  const std::string p = "fieldfile: in: pair ";
  // Each offset in a message is that of the faulty record, not of its pair. Pair 4 starts at 368
  // and its data record at 440; a cut at 460 leaves 16 bytes after the 4-byte marker, out of the
  // 24 it claims. A cut at 440 falls exactly between the two records. Three stray bytes are too
  // few for a marker, so they count as the start of a pair 7.
  const Case cases[] = {
      {"cut inside a data record", whole.substr(0, 460), 4, false,
       p + "4: data record at byte offset 440: the record marker claims 24 bytes but the file "
           "holds only 16 more\n"},
      {"a label record without its data record", whole.substr(0, 440), 4, false,
       p + "4: data record at byte offset 440: the file ends after a label record\n"},
      {"a label record of 40 bytes", whole.substr(0, 104) + framed(std::string(40, 'x')) + rest, 2,
       false,
       p + "2: label record at byte offset 104: the record holds 40 bytes but 64 were asked for\n"},
      {"markers that disagree", disagree, 2, false,
       p + "2: label record at byte offset 104: the leading record marker (64) and the trailing "
           "marker (65) disagree\n"},
      {"three stray bytes after the last pair", whole + "\x01\x02\x03", 7, false,
       p + "7: label record at byte offset 656: the file ends inside a record marker\n"},
      {"a data record shorter than its label calls for",
       first_label + values_record(std::vector<double>{1, 2}) + second_on, 1, false,
       p + "1: data record at byte offset 72: the record holds 16 bytes but 24 were asked for\n"},
      {"packing density 33", on_disk(dense) + second_on, 1, false,
       p + "1: label record at byte offset 0: label word 8 holds packing density 33; densities run "
           "from 0 to 32\n"},
      {"a size beyond 64 bits", on_disk(wide) + second_on, 1, false,
       p + "1: label record at byte offset 0: label words 5 and 6 (4611686018427387904 x 4) give "
           "a size too large to hold\n"},
      {"a negative dimension", on_disk({negative}) + second_on, 1, true,
       p + "1: label record at byte offset 0: label words 5 and 6 (-3 x 1) are the field's "
           "dimensions, which are never negative\n"},
      {"two negative dimensions of a sound product", on_disk({both_negative}) + second_on, 1, true,
       p + "1: label record at byte offset 0: label words 5 and 6 (-4 x -1) are the field's "
           "dimensions, which are never negative\n"},
      {"a label record of 72 bytes",
       framed(whole.substr(4, 64) + std::string(8, '\0')) + whole.substr(72), 1, true,
       p + "1: label record at byte offset 0: the record holds 72 bytes; a label record holds "
           "64\n"},
      {"a data record longer than its label calls for",
       first_label + values_record(std::vector<double>{1.5, -2.0, 4.0, 9.0}) + second_on, 1, true,
       p + "1: data record at byte offset 72: the record holds 32 bytes but the label calls for "
           "24\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("in"), c.input);
    const Result checked = run_fieldfile(dir.path(), {"check", "in"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, c.message);

    const Result listed = run_fieldfile(dir.path(), {"ls", "in"});
    if (c.check_only) {
      // The listing itself is not compared here, because the changed label or the longer record
      // may alter the line of pair 1.
      EXPECT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(listed.err, "");
    } else {
      EXPECT_EQ(listed.status, 1);
      EXPECT_EQ(listed.out, six_pair_listing(std::min<std::size_t>(c.pair - 1, 6)));
      EXPECT_EQ(listed.err, c.message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// dump: plain lines of the chosen pair, and CSV rows whose values are the bits the record reader
// decodes.

TEST(FieldfileDump, PrintsTheLabelThenOneValueOrTextLinePerLine) {
  TempDir dir;
  write_file(dir.file("in"), on_disk(six_pairs()));
  // The first output line repeats the label words as plain text. A text pair then gives its text,
  // and pair 6, which has no points, ends after its label line.
  struct {
    const char* record;
    std::string out;
  } const cases[] = {
      {"1", "pair 1: GRID 1 TEMP 1000 3 1 7777 1\n1.5\n-2\n4\n"},
      {"3", "pair 3: LABL 1 NOTE 0 0 0 0 1\nRUN 42 OF THE COUPLED MODEL, DAILY MEANS\n"},
      {"4", "pair 4: GRID 1 U 1000 2 1 0 2\n-1.5\n2.5\n"},
      {"6", "pair 6: GRID 2 TEMP 1000 0 1 7777 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const Result r = run_fieldfile(dir.path(), {"dump", "in", "--record", c.record});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The option stands before the file name here and after it above; both orders are accepted. A
  // number past the end gives status 1 because it depends on the file, while --record 0 is refused
  // as a bad command line with status 2.
  const Result beyond = run_fieldfile(dir.path(), {"dump", "--record", "7", "in"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err, "fieldfile: in holds 6 pairs; there is no pair 7\n");
}

// A separator at the very end adds no empty part: "a\nb\n" gives two parts. The count of CSV rows
// below relies on this, and an empty text gives no part at all.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, at);) parts.push_back(part);
  return parts;
}

// `fieldfile make` at densities 1, 2 and 4: the pairs ls lists are the ones asked for, with the
// statistics of what the record reader decodes; dump --csv gives the reader's values bit for bit;
// the quantized files hold the density-1 file's values to within one quantization step.
TEST(FieldfileMake, ListsAndDumpsWhatTheRecordReaderDecodes) {
  TempDir dir;
  // Density 1 must stay first: its values are stored as plain doubles, and files[0] is what the
  // packed files are compared with at the end.
  const std::int64_t densities[] = {1, 2, 4};
  std::vector<std::vector<Decoded>> files;
  for (const std::int64_t density : densities) {
    SCOPED_TRACE(density);
    const std::string name = "d" + std::to_string(density) + ".fld";
    const Result made =
        run_fieldfile(dir.path(), {"make", name, "--kind", "GRID", "--dims", "6", "3", "--levels",
                                   "1000,500,100", "--steps", "2", "--name", "TEMP,Q", "--density",
                                   std::to_string(density), "--seed", "7"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(run_fieldfile(dir.path(), {"check", name}).status, 0);

    // The record reader supplies the expected values, so the numbers printed by ls and dump are
    // checked against a decoding made outside those commands. Two steps, two names and three
    // levels make the 12 pairs.
    const std::vector<Decoded> pairs = decoded_by_reader(dir.file(name));
    ASSERT_EQ(pairs.size(), 12u);
    // 18 values: IEEE words at density 1, else 2 range words and 64/density-bit fields.
    const std::int64_t data_words = density == 1 ? 18 : 2 + (18 + density - 1) / density;
    const std::int64_t pair_bytes = 72 + 8 + 8 * data_words;
    std::string expected = kHeader;
    constexpr std::int64_t kLevels[] = {1000, 500, 100};
    // Levels change fastest, then names, then steps, which count from 0. For k = 7 the step is 7 /
    // 6 = 1, the name is TEMP because 7 / 3 = 2 is even, and the level is kLevels[1] = 500.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const std::int64_t step = static_cast<std::int64_t>(k) / 6;
      // Names fill four columns in the listing, so Q is padded with blanks to line up.
      const char* code = (k / 3) % 2 == 0 ? "TEMP" : "Q   ";
      const std::int64_t level = kLevels[k % 3];
      const std::vector<double>& v = pairs[k].values;
      double sum = 0.0;
      for (const double x : v) sum += x;
      char line[256];
      std::snprintf(
          line, sizeof line,
          "%6zu %12lld  GRID %10lld  %s %10lld        6        3          0 %4lld  %14.7g "
          "%14.7g %14.7g\n",
          k + 1, static_cast<long long>(k) * static_cast<long long>(pair_bytes),
          static_cast<long long>(step), code, static_cast<long long>(level),
          static_cast<long long>(density), *std::min_element(v.begin(), v.end()),
          *std::max_element(v.begin(), v.end()), sum / 18.0);
      expected += line;
    }
    const Result listed = run_fieldfile(dir.path(), {"ls", name});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, expected + "12 pairs, 4 sets\n");

    const Result csv = run_fieldfile(dir.path(), {"dump", name, "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> rows = split(csv.out, '\n');
    // One header row, then 18 rows for each of the 12 pairs. The row count has to be right before
    // the loop below, which uses the row number to index into pairs.
    ASSERT_EQ(rows.size(), 1 + 12 * 18u);
    EXPECT_EQ(rows[0], "pair,kind,step,name,level,ilg,jlat,word7,pack,index,value");
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const std::vector<std::string> f = split(rows[r], ',');
      ASSERT_EQ(f.size(), 11u) << rows[r];
      // Row 0 is the header, so row 19 gives k = 1 and i = 0, the first value of the second pair.
      // The file itself counts both pairs and values from 1.
      const std::size_t k = (r - 1) / 18, i = (r - 1) % 18;
      const std::vector<std::int64_t>& label = pairs[k].label;
      EXPECT_EQ(f[0], std::to_string(k + 1));
      // The label vector counts from 0, so entries 1, 3 and 7 are label words 2, 4 and 8: step,
      // level and packing density.
      EXPECT_EQ(f[2] + " " + f[4] + " " + f[8], std::to_string(label[1]) + " " +
                                                    std::to_string(label[3]) + " " +
                                                    std::to_string(label[7]));
      EXPECT_EQ(f[9], std::to_string(i + 1));
      // Comparing bits demands that the printed text reads back as exactly the same double. It
      // also tells -0.0 from 0.0, which an ordinary comparison would not.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(f[10].c_str(), nullptr)),
                std::bit_cast<std::uint64_t>(pairs[k].values[i]))
          << rows[r];
    }
    files.push_back(pairs);
  }
  // The same seed makes the same field; packing only quantizes it.
  for (std::size_t d = 1; d < files.size(); ++d) {
    // Density 4 leaves 16 bits a value, so the tolerance is the pair's range divided by 65536.
    // Density 2 would leave 32 bits, but the count is capped at 31, which makes the tolerance
    // range / 2^31.
    const std::int64_t nbits = std::min<std::int64_t>(64 / densities[d], 31);
    for (std::size_t k = 0; k < files[0].size(); ++k) {
      const std::vector<double>& exact = files[0][k].values;
      // The range is taken for each pair separately, since each packed record has its own two
      // range words. The pair holds 18 values, so neither iterator is the end.
      const auto [lo, hi] = std::minmax_element(exact.begin(), exact.end());
      const double step = (*hi - *lo) / std::ldexp(1.0, static_cast<int>(nbits));
      for (std::size_t i = 0; i < exact.size(); ++i)
        EXPECT_NEAR(files[d][k].values[i], exact[i], step) << "density " << densities[d];
    }
  }
}

TEST(FieldfileMake, SameArgumentsSameFileAndEveryByteOrder) {
  TempDir dir;
  const std::vector<std::string> plan = {"--kind",   "ZONL",      "--dims",  "5", "1",
                                         "--levels", "7",         "--steps", "3", "--name",
                                         "V",        "--density", "2"};
  // Runs make with the shared plan and returns only the exit status. The plan comes before the
  // extra arguments, so the runs differ in nothing but output name, seed and byte order.
  const auto make = [&](const std::string& out, std::vector<std::string> extra,
                        const std::vector<std::string>& env) {
    std::vector<std::string> args = {"make", out};
    args.insert(args.end(), plan.begin(), plan.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run_fieldfile(dir.path(), args, env).status;
  };
  ASSERT_EQ(make("a", {}, {}), 0);
  ASSERT_EQ(make("b", {"--seed", "1"}, {}), 0);
  ASSERT_EQ(make("c", {"--seed", "2"}, {}), 0);
  ASSERT_EQ(make("big", {}, {"GFORTRAN_CONVERT_UNIT=big_endian"}), 0);
  // File a was made without --seed and b with --seed 1, so equal bytes show that the default seed
  // is 1. File c shows that another seed does change the data.
  EXPECT_EQ(read_file(dir.file("a")), read_file(dir.file("b")));
  EXPECT_NE(read_file(dir.file("a")), read_file(dir.file("c")));
  EXPECT_NE(read_file(dir.file("a")), read_file(dir.file("big")));
  const Result host = run_fieldfile(dir.path(), {"ls", "a"});
  const Result big = run_fieldfile(dir.path(), {"ls", "big"}, {"GFORTRAN_CONVERT_UNIT=big_endian"});
  EXPECT_EQ(host.status, 0);
  // The big-endian file differs in its bytes but lists the same, provided it is read with the
  // setting it was written with. One name on one level over three steps makes three pairs, each a
  // set of its own.
  EXPECT_EQ(big.out, host.out);
  EXPECT_TRUE(host.out.ends_with("3 pairs, 3 sets\n")) << host.out;
}

// A pair of 5,000,000 values, more than the 2^22 a fixed buffer once held, at density 32 so that
// the file stays small (two bits a value): ls gives its statistics and dump every value.
TEST(FieldfileLs, DecodesAPairOfFiveMillionValues) {
  constexpr std::size_t kCount = 5000000;
  std::vector<std::uint32_t> q(kCount);
  // The two extreme packed values decode exactly to the range words -1.5 and 2.5. With equal
  // numbers of each, the mean is exactly 0.5, so the listing can be written down in advance.
  for (std::size_t i = 0; i < kCount; ++i) q[i] = i % 2 == 0 ? 0 : largest(32);
  Pair big{"GRID", 3, "BIG", 500, 5000, 1000, 0, 32, {}, {}, {}};
  big.data = quantized_record(-1.5, 2.5, q, 32);
  TempDir dir;
  // The small pair behind the large one shows that reading goes on at the right place. At 32
  // values a word the large pair has 156250 words and 2 range words, 1250016 bytes; with its label
  // record and markers, the next pair starts at 1250096.
  write_file(dir.file("in"), on_disk(std::vector<Pair>{big, six_pairs()[0]}));

  const Result listed = run_fieldfile(dir.path(), {"ls", "in"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(
      listed.out,
      kHeader +
          "     1            0  GRID          3  BIG         500     5000     1000          0   "
          "32            -1.5            2.5            0.5\n"
          "     2      1250096  GRID          1  TEMP       1000        3        1       7777    1 "
          "  "
          "           -2              4       1.166667\n"
          "2 pairs, 2 sets\n");
  EXPECT_EQ(listed.err, "");

  const Result dumped = run_fieldfile(dir.path(), {"dump", "in", "--record", "1"});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  std::string want = "pair 1: GRID 3 BIG 500 5000 1000 0 32\n";
  // Five bytes a value is the longer of the two lines, "-1.5" with its newline, so the text grows
  // without being moved.
  want.reserve(want.size() + kCount * 5);
  for (std::size_t i = 0; i < kCount; ++i) want += i % 2 == 0 ? "-1.5\n" : "2.5\n";
  // A plain truth test keeps a failure readable: only the two sizes are printed, not two texts of
  // over 22 million bytes.
  EXPECT_TRUE(dumped.out == want) << dumped.out.size() << " bytes, not " << want.size();
  EXPECT_EQ(dumped.err, "");
  EXPECT_EQ(run_fieldfile(dir.path(), {"check", "in"}).out,
            "in: 2 pairs, 2 sets, no fault found\n");
}

// ---------------------------------------------------------------------------------------------
// The command line: a bad argument or an unreadable file is one line and a nonzero status, and
// leaves no file behind; --help and --version touch no file.

TEST(FieldfileCommandLine, RefusesInOneLineAndMakesNoFile) {
  // Complete except for --density, so it serves as the case for that missing option and as the
  // base to which the other cases add one bad argument.
  const std::vector<std::string> make = {"make",     "out", "--kind",  "GRID", "--dims", "4", "2",
                                         "--levels", "1,2", "--steps", "1",    "--name", "T"};
  // Extra arguments go at the end of a copy of the base. An appended --name, --levels or --dims
  // therefore follows a valid one of the same kind, and must still be refused.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = make;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Status 2 marks a command line that is wrong in itself; status 1 marks a file that is missing,
  // cannot be opened or already exists. The size case is one row over the limit: 2048 x 2048 is
  // exactly 4194304.
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } const cases[] = {
      {{},
       2,
       "give a command: ls, info, select, diff, dump, check, make, export or import (fieldfile "
       "--help)"},
      {{"list", "in"},
       2,
       "unknown command 'list': ls, info, select, diff, dump, check, make, export or import "
       "(fieldfile --help)"},
      {{"ls"}, 2, "ls takes one FILE (fieldfile ls --help)"},
      {{"check", "in", "in"}, 2, "check takes one FILE (fieldfile check --help)"},
      {{"ls", "missing"}, 1, "missing: cannot open: No such file or directory"},
      {{"check", "."}, 1, ".: cannot open: Is a directory"},
      {{"dump", "in", "--record", "0"},
       2,
       "dump: --record takes a pair number from 1 (fieldfile dump --help)"},
      {{"dump", "in", "--lines"}, 2, "dump: unexpected argument '--lines' (fieldfile dump --help)"},
      {{"dump", "missing", "--csv"}, 1, "missing: cannot open: No such file or directory"},
      {make, 2, "make: --density is missing (fieldfile make --help)"},
      {with({"--density", "5"}), 2,
       "make: --density takes 0, 1, 2, 3 or 4 (fieldfile make --help)"},
      {with({"--density", "1", "--name", "TEMPS"}), 2,
       "make: --name takes a list of up to 100 codes of 1 to 4 characters (fieldfile make --help)"},
      {with({"--density", "1", "--levels", "1,,2"}), 2,
       "make: --levels takes a list of up to 1000 levels, L1,L2,... (fieldfile make --help)"},
      {with({"--density", "1", "--dims", "2048", "2049"}), 2,
       "make: a field of 2048 x 2049 is more than 4194304 values"},
      {{"make", "in", "--kind", "GRID", "--dims", "1", "1", "--levels", "1", "--steps", "1",
        "--name", "T", "--density", "1"},
       1,
       "make: in exists; give --force to replace it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    write_file(dir.file("in"), on_disk(six_pairs()));
    const Result r = run_fieldfile(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fieldfile: " + c.err + "\n");
    // No output and no leftover of a started one may remain, and the file that was there before
    // must keep its bytes. The last case depends on this, as it names that file as the output of
    // make.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in"});
    EXPECT_EQ(read_file(dir.file("in")), on_disk(six_pairs()));
  }
}

TEST(FieldfileCommandLine, HelpAndVersionTouchNoFile) {
  // The last entry names an output but lacks all the options make requires. Help must win over
  // those complaints and must not create the file.
  const std::vector<std::vector<std::string>> asks = {{"--help"},
                                                      {"ls", "--help"},
                                                      {"dump", "--help"},
                                                      {"check", "--help"},
                                                      {"make", "out", "--help"}};
  for (const auto& args : asks) {
    SCOPED_TRACE(args.front());
    TempDir dir;
    const Result r = run_fieldfile(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: fieldfile ")) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(entries(dir.path()).empty());
  }
  TempDir dir;
  EXPECT_EQ(run_fieldfile(dir.path(), {"--version"}).out, "fieldfile " PILLAR_VERSION "\n");
}

TEST(FieldfileMake, ForceReplacesAnExistingFile) {
  TempDir dir;
  // The old file is far longer than the new one, so bytes left over from it would show in the
  // size. Two values at density 1 make 72 + 8 + 16 = 96 bytes.
  write_file(dir.file("out"), std::string(5000, 'x'));
  const Result r =
      run_fieldfile(dir.path(), {"make", "out", "--kind", "GRID", "--dims", "2", "1", "--levels",
                                 "5", "--steps", "1", "--name", "T", "--density", "1", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("out")).size(), 72u + 8 + 16);
  EXPECT_EQ(run_fieldfile(dir.path(), {"check", "out"}).out,
            "out: 1 pair, 1 set, no fault found\n");
}

// Every input kept from fuzzing check: the seeds are sound, and every input ends in time either
// sound (status 0, its one line) or faulty (status 1, one line on standard error naming a pair).
TEST(FieldfileCheck, FuzzingInputs) {
  const std::string root = std::string(TEST_SOURCE_DIR) + "/fuzz/check/";
  for (const char* folder : {"seeds", "regressions"}) {
    if (!std::filesystem::exists(root + folder)) continue;  // no finding kept yet
    for (const auto& e : std::filesystem::directory_iterator(root + folder)) {
      SCOPED_TRACE(e.path().string());
      TempDir dir;
      // Each input is copied under the fixed name in, so the expected message starts the same way
      // whatever the input file is called.
      write_file(dir.file("in"), read_file(e.path().string()));
      const Result r = fld::test::run_program(FIELDFILE_EXECUTABLE, dir.path(),
                                              {"fieldfile", "check", "in"}, {}, 20);
      // A run that was stopped at the limit has no meaningful status or output, so the test ends
      // here and the trace names the input.
      ASSERT_FALSE(r.timed_out);
      // Only the seeds must be sound. A kept finding may be sound or faulty, and the checks below
      // accept either outcome as long as status, output and message agree.
      if (std::string_view(folder) == "seeds") {
        EXPECT_EQ(r.status, 0) << r.err;
      }
      if (r.status == 0) {
        EXPECT_TRUE(r.out.starts_with("in: ") && r.out.ends_with(", no fault found\n")) << r.out;
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("fieldfile: in: pair ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
    }
  }
}

}  // namespace

namespace {

// fieldfile ends as pillar does when it cannot go on at all: one line, the notice, status 134.
TEST(FieldfileEnds, OnAMalformedByteOrderSettingBeforeAnyFile) {
  TempDir dir;
  // Each of these would otherwise end in its own way: a missing file, a help text, an incomplete
  // command. Getting the same message for all of them shows that the setting is checked first.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ls", "missing"}, {"--help"}, {"make", "out", "--kind", "GRID"}}) {
    SCOPED_TRACE(args[0]);
    const Result r = run_fieldfile(dir.path(), args, {"GFORTRAN_CONVERT_UNIT=big_endian:x"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, "");
    // The position counts from 1 within the value: big_endian and its colon take 11 characters, so
    // x is the twelfth.
    EXPECT_EQ(r.err, "GFORTRAN_CONVERT_UNIT=\"big_endian:x\": unexpected 'x' at character 12\n" +
                         fld::test::kAbort);
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST(FieldfileEnds, WhenItsListingCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("in"),
             on_disk(std::vector<Pair>{Pair{"GRID", 0, "T", 1, 2, 1, 0, 1, {1.0, 2.0}, {}, {}}}));
  // Writes to /dev/full fail with "no space left". The operand after the command string becomes $0
  // in the shell, which avoids quoting the program's path, and exec replaces the shell so that the
  // status is fieldfile's own.
  const Result r = fld::test::run_program(
      "/bin/sh", dir.path(), {"sh", "-c", "exec \"$0\" ls in >/dev/full", FIELDFILE_EXECUTABLE});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, "standard output: cannot write: No space left on device\n" + fld::test::kAbort);
}

}  // namespace
