// Damaged files: the reader hands back, as a value, the fault the command-line tools print, in
// the same words, and the program goes on.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <pillar/fieldfile.h>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"
#include "support/temp_dir.h"

namespace {

using fld::test::Pair;

// Four pairs of 2 x 1 IEEE values, 96 bytes each.
std::string sound() {
  // Each pair is a label record of 72 bytes (64 between two 4-byte markers) and a data record of
  // 24 (two 8-byte values between markers). The offsets in the test below rest on these sizes.
  fld::test::Gen g;
  return fld::test::on_disk(g.levels("GRID", "T", 4, 2, 1));
}

// Overwrites in place and inserts nothing, so what follows keeps its offset as long as the new
// bytes end inside the string. The string is taken by value, which leaves the caller's copy sound
// for the next case.
std::string with_bytes(std::string s, std::size_t at, const std::string& bytes) {
  s.replace(at, bytes.size(), bytes);
  return s;
}

// The first fault reading the file named "in" gives, read strictly or not.
pillar::Fault first_fault(const std::string& path, bool strict) {
  pillar::Reader reader;
  EXPECT_TRUE(reader.open_fd(::open(path.c_str(), O_RDONLY), "in", {.strict = strict}));
  pillar::Pair pair;
  pillar::Outcome o;
  // Sound pairs in front of the damage are passed over; the loop ends at the first outcome that is
  // not a pair, which has to be the fault and not the end of the file.
  while ((o = reader.next(pair)) == pillar::Outcome::pair) {
  }
  EXPECT_EQ(o, pillar::Outcome::fault);
  EXPECT_EQ(reader.next(pair), pillar::Outcome::fault);  // and again, the same
  return reader.fault();
}

TEST(ApiFaults, SayWhatTheToolsSay) {
  const std::string s = sound();
  fld::test::Gen g;
  std::vector<Pair> huge = g.levels("GRID", "T", 2, 2, 1);
  // 3.45 x 10^9 by 2 x 10^9 is 6.9 x 10^18 values: the count still fits a signed 64-bit integer,
  // but at 8 bytes a value the size in bytes does not.
  huge[1].ilg = 3450000000;
  huge[1].jlat = 2000000000;
  std::vector<Pair> dense = g.levels("GRID", "T", 2, 2, 1);
  dense[1].npack = 77;
  std::vector<Pair> ranged = g.levels("GRID", "T", 1, 2, 1);
  // The data record is given ready made, with minus infinity as the low end of its range, so the
  // values stay empty.
  ranged.push_back({"GRID",
                    1,
                    "Q",
                    2,
                    2,
                    1,
                    0,
                    2,
                    {},
                    fld::test::quantized_record(-INFINITY, 1.0, {0, 1}, 2),
                    {}});
  std::vector<Pair> claims = g.levels("GRID", "T", 2, 2, 1);
  claims[1].ilg = 1000000000;  // 10^9 values in front of a record of 2
  // Runs parallel to files below: entry k here describes entry k there, so the two must be changed
  // together. The strict case has to stay last, because the loop finds it by its position.
  static const struct {
    const char* what;
    bool pillar_says_it;  // pillar refuses this file with the same line
  } names[] = {{"cut inside a data record", true},
               {"cut inside a marker", true},
               {"cut after a label record", true},
               {"markers that disagree", true},
               {"a short label record", true},
               {"a short data record", true},
               {"a label that overflows", false},
               {"density 77", true},
               {"infinite range words", true},
               {"a label that claims more than the file holds", false},
               {"a long data record (strict)", false}};
  // Here 96 is where the second pair begins and 96 + 72 where its data record does. Adding 20 (a
  // marker of 4 and 16 bytes of values) reaches the closing marker, which then says 24 against the
  // opening 16. The short data record, 16 bytes framed plus an empty record of 8, fills exactly
  // the 24 bytes it replaces.
  const std::string files[] = {
      s.substr(0, 96 + 72 + 10),
      s.substr(0, 96 + 2),
      s.substr(0, 96 + 72),
      with_bytes(s, 96 + 72 + 20, fld::test::bytes32(24)),
      with_bytes(s, 96,
                 fld::test::framed(std::string(32, '\0')) +
                     fld::test::framed(std::string(24, '\0')) +
                     fld::test::framed(std::string(0, '\0'))),
      with_bytes(s, 96 + 72,
                 fld::test::framed(std::string(8, '\0')) + fld::test::framed(std::string(0, '\0'))),
      fld::test::on_disk(huge),
      fld::test::on_disk(dense),
      fld::test::on_disk(ranged),
      fld::test::on_disk(claims),
      s.substr(0, 96 + 72) + fld::test::values_record(std::vector<double>{1, 2, 3}),
  };
  for (std::size_t k = 0; k < std::size(files); ++k) {
    SCOPED_TRACE(names[k].what);
    fld::test::TempDir dir;
    fld::test::write_file(dir.file("in"), files[k]);
    const bool strict = k == std::size(files) - 1;
    const pillar::Fault f = first_fault(dir.file("in"), strict);
    EXPECT_EQ(f.file, "in");
    // The prefix is rebuilt from the fault's own fields, so the record number and offset are
    // checked against the printed text as well.
    const std::string where = "in: record " + std::to_string(f.record) + " at byte offset " +
                              std::to_string(f.offset) + ": ";
    // This stops the test on a mismatch, since substr below throws when the message is shorter
    // than the prefix.
    ASSERT_TRUE(f.message.starts_with(where)) << f.message;
    const std::string what = f.message.substr(where.size());
    EXPECT_EQ(f.what, what);

    // fieldfile check names the pair instead of the record, with the same words.
    const fld::test::Run check = fld::test::run_fieldfile(dir.path(), {"check", "in"});
    EXPECT_EQ(check.status, 1);
    // Only the end of the line is compared, as the front names the pair. The fault's data flag
    // tells which of the pair's two records is at fault.
    EXPECT_TRUE(check.err.ends_with(std::string(f.data ? ": data" : ": label") +
                                    " record at byte offset " + std::to_string(f.offset) + ": " +
                                    what + "\n"))
        << check.err << f.message;
    if (names[k].pillar_says_it) {
      const fld::test::Run run = fld::test::run_pillar(dir.path(), {"in", "out"});
      EXPECT_EQ(run.status, 134);
      EXPECT_NE((run.out + run.err).find(f.message + "\n"), std::string::npos)
          << run.out << run.err;
    }
  }
}

}  // namespace
