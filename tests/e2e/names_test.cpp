// File names in pillar's printed output and on standard error: a control character of a name is
// shown escaped (\n, \t, \r, \xHH), so that a name can never start a line of its own, forge the
// exit banner a batch script looks for, or drive the terminal. Every other byte stays as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expect.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/support.h"

namespace {

using fld::test::banner;
using fld::test::columns;
using fld::test::entries;
using fld::test::expect_status;
using fld::test::Gen;
using fld::test::label_record;
using fld::test::on_disk;
using fld::test::Pair;
using fld::test::progress;
using fld::test::read_file;
using fld::test::run_pillar;
using fld::test::TempDir;
using fld::test::write_file;
using Result = fld::test::Run;

// A name that holds a newline and the normal-end banner after it is one line in the listing of
// the failed run, and the only banner there is the run's own.
TEST(PillarNames, ANameCannotForgeTheBanner) {
  const std::string forged = banner("PILLAR", 0);  // with its newline
  const std::string name = "x\n" + forged.substr(0, forged.size() - 1);
  TempDir dir;
  write_file(dir.file(name), "");
  const Result r = run_pillar(dir.path(), {name, "out", "list"});
  expect_status(r, 134);
  EXPECT_EQ(r.out, "");
  const std::string list = read_file(dir.file("list"));
  EXPECT_EQ(list, " ** pillar(x\\n" + forged.substr(0, forged.size() - 1) +
                      ",out,output=list) **\n" + banner("PILLAR", -1));
  EXPECT_EQ(list.find("\n0--------"), std::string::npos);
}

// Every line that names a file, in the printed output and on standard error, shows the name
// escaped; the run ends as it would under a plain name.
TEST(PillarNames, ControlCharactersAreShownEscapedWhereverANameAppears) {
  Gen g;
  const std::vector<Pair> t = g.levels("GRID", "T", 2, 2, 1);
  const std::string whole = on_disk(t);
  const std::string label_only = label_record("GRID", 1, "T", 1, 2, 1, 0, 1);
  std::vector<Pair> other_size = t;
  other_size[1] = g.grid("T", 1, 2, 1, 1);
  const std::string cut_at = std::to_string(whole.size() - 24);
  const struct {
    const char* what;
    std::vector<std::string> argv;  // argv[0] included
    std::string file;               // the input made in the directory, "" for none
    std::string input;
    int status;
    std::string out;
    std::string err;  // before the abort notice
  } cases[] = {
      {"a missing input",
       {"pillar", "no\x1b[2Jfile", "out"},
       "",
       "",
       134,
       banner("JCLPNT", -8),
       "JCLPNT: cannot open no\\x1b[2Jfile for unit 1: No such file or directory; the file must "
       "exist\n"},
      {"two names of one file",
       {"pillar", "a\tb", "./a\tb"},
       "a\tb",
       whole,
       134,
       banner("JCLPNT", -4),
       "JCLPNT: arguments 1 and 2 (a\\tb and ./a\\tb) name the same file\n"},
      {"the program's name",
       {"pil\x7flar", "a", "b", "c", "d"},
       "",
       "",
       134,
       banner("JCLPNT", -2),
       "JCLPNT: pil\\x7flar takes at most 3 arguments; 4 were given\n"},
      {"a record cut short",
       {"pillar", "in\n", "out"},
       "in\n",
       whole.substr(0, whole.size() - 6),
       134,
       "0** pillar(in\\n,out)\n0 RECGET - CANNOT READ THE DATA RECORD: in\\n: record 4 at byte "
       "offset " +
           cut_at + ": the record marker claims 16 bytes but the file holds only 14 more\n" +
           banner("RECGET", -2),
       ""},
      {"a label record alone",
       {"pillar", "in\r", "out"},
       "in\r",
       label_only,
       134,
       "0** pillar(in\\r,out)\n0 RECGET - CANNOT READ THE DATA RECORD: in\\r: record 2 at byte "
       "offset 72: the file ends after a label record\n" +
           banner("RECGET", -2),
       ""},
      {"a level of another size",
       {"pillar", "lev\tels", "out"},
       "lev\tels",
       on_disk(other_size),
       134,
       "0** pillar(lev\\tels,out)\n0 GETSET2 - A LEVEL OF ANOTHER SIZE: lev\\tels: record 3 at "
       "byte offset 96: the level holds 1 x 1 values; the set's first level holds 2 x 1\n" +
           banner("GETSET2", -1),
       ""},
      {"a netCDF file",
       {"pillar", "x\x01.nc", "out"},
       "x\x01.nc",
       "CDF\x01" + std::string(60, '\0'),
       134,
       "0** pillar(x\\x01.nc,out)\n0 RECGET - CANNOT READ A LABEL RECORD: x\\x01.nc: record 1 at "
       "byte offset 0: the record marker claims 21382211 bytes but the file holds only 60 more\n" +
           banner("RECGET", -2),
       "x\\x01.nc is a netCDF file, not a field file (fieldfile import makes one of it)\n"},
      {"an output that cannot be opened",
       {"pillar", "in", "no\ndir/out"},
       "in",
       whole,
       134,
       "",
       "cannot open no\\ndir/out for unit 2: No such file or directory\n"},
      {"a listing that cannot be opened",
       {"pillar", "in", "out", "no\ndir/list"},
       "in",
       whole,
       0,
       " ** pillar(in,out,output=no\\ndir/list) **\n" + progress(2, 1, 2) + banner("PILLAR", 0),
       "JCLPNT: cannot open no\\ndir/list for unit 6: No such file or directory; its output goes "
       "to standard output\n"},
      {"UTF-8 and a backslash stay as they are",
       {"pillar", "température", "a\\b"},
       "température",
       whole,
       0,
       "0** pillar(température,a\\b)\n" + progress(2, 1, 2) + banner("PILLAR", 0),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!c.file.empty()) write_file(dir.file(c.file), c.input);
    const Result r = fld::test::run_program(PILLAR_EXECUTABLE, dir.path(), c.argv);
    expect_status(r, c.status, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// Columns that cannot be written name their file escaped.
TEST(PillarNames, AnOutputThatCannotBeWrittenIsNamedEscaped) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is missing";
  Gen g;
  const std::vector<Pair> t = g.levels("GRID", "T", 2, 2, 1);
  TempDir dir;
  write_file(dir.file("in"), on_disk(t));
  std::filesystem::create_symlink("/dev/full", dir.file("full\x1b"));
  const Result r = run_pillar(dir.path(), {"in", "full\x1b"});
  expect_status(r, 134, "full\\x1b: byte offset 0: cannot write: No space left on device\n");
  EXPECT_EQ(r.out, "0** pillar(in,full\\x1b)\n" + progress(2, 1, 2) +
                       "0 RECPUT - CANNOT WRITE THE COLUMNS: full\\x1b: byte offset 0: cannot "
                       "write: No space left on device\n" +
                       banner("RECPUT", -2));
}

// The limit of an argument counts the name's own characters, not those of its escaped form: 127
// characters with a newline among them are a name that fits, 128 get the warning, shown escaped.
TEST(PillarNames, TheArgumentLimitCountsTheNamesOwnCharacters) {
  Gen g;
  const std::vector<Pair> t = g.levels("GRID", "T", 2, 2, 1);
  const std::string n127 = "ab\n" + std::string(124, 'n'), n128 = "ab\t" + std::string(125, 'e');
  {
    TempDir dir;
    write_file(dir.file("in"), on_disk(t));
    const Result r = run_pillar(dir.path(), {"in", n127});
    expect_status(r, 0);
    EXPECT_EQ(r.out, "0** pillar(in,ab\\n" + std::string(124, 'n') + ")\n" + progress(2, 1, 2) +
                         banner("PILLAR", 0));
    EXPECT_EQ(read_file(dir.file(n127)), columns(t));
  }
  {
    TempDir dir;
    write_file(dir.file("in"), on_disk(t));
    const Result r = run_pillar(dir.path(), {"in", n128});
    expect_status(r, 134);
    EXPECT_EQ(r.out, "\n*** WARNING: FILE NAME \n    ab\\t" + std::string(125, 'e') +
                         "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n" + banner("JCLPNT", -7));
  }
}

}  // namespace
