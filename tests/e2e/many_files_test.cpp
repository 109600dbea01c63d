// The recipes for converting many files, taken from docs/batch.md and run as written on a
// run directory of four files: one damaged, one with a space in its name. Every output and log
// must be what pillar writes when run by hand on the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/run.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using fld::test::read_file;
using fld::test::TempDir;

constexpr const char* kRecipes = "docs/batch.md";

// The fenced blocks of the page on many files, in order, each as its lines.
std::vector<std::vector<std::string>> recipe_blocks() {
  const std::string page = read_file(TEST_SOURCE_DIR "/../" + std::string(kRecipes));
  std::vector<std::vector<std::string>> blocks;
  bool inside = false;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t eol = page.find('\n', at);
    if (eol == std::string::npos) eol = page.size();
    const std::string line = page.substr(at, eol - at);
    if (line.starts_with("```")) {
      if (!inside) blocks.emplace_back();
      inside = !inside;
    } else if (inside) {
      blocks.back().push_back(line);
    }
    at = eol + 1;
  }
  return blocks;
}

// One set of NLEV pairs at density 1, through the tests' own encoder.
std::string field_set(std::string_view kind, std::string_view name, std::int64_t ilg,
                      std::int64_t jlat, std::int64_t nlev) {
  std::string bytes;
  for (std::int64_t l = 1; l <= nlev; ++l) {
    std::vector<double> values;
    for (std::int64_t k = 0; k < ilg * jlat; ++k) values.push_back(100.0 * l + 0.25 * k);
    bytes += fld::test::label_record(kind, 7, name, 100 * l, ilg, jlat, 0, 1) +
             fld::test::values_record(values);
  }
  return bytes;
}

struct Input {
  const char* stem;
  std::string bytes;
  bool sound;
};

// Sorted by name, as a glob lists them.
std::vector<Input> inputs() {
  const std::string sample = read_file(EXAMPLES_DIR "/sample.fld");
  return {{"a", sample, true},
          {"b", field_set("GRID", "PS", 3, 2, 2), true},
          // Inside the data record of the third pair.
          {"cut", sample.substr(0, 1000), false},
          {"with space", field_set("ZONL", "V", 4, 1, 3), true}};
}

// A directory holding run42/ with the inputs and bin/pillar, the built program.
void make_tree(const std::string& dir) {
  fs::create_directory(dir + "/run42");
  for (const Input& in : inputs())
    fld::test::write_file(dir + "/run42/" + in.stem + ".fld", in.bytes);
  fs::create_directory(dir + "/bin");
  fs::create_symlink(PILLAR_EXECUTABLE, dir + "/bin/pillar");
}

std::string path_with_bin(const std::string& dir) {
  return "PATH=" + dir + "/bin:" + std::getenv("PATH");
}

// Runs `line` through the shell at `shell_path` from `dir`, with dir/bin first on PATH.
fld::test::Run shell(const std::string& shell_path, const std::string& dir,
                     const std::string& line) {
  return fld::test::run_program(shell_path, dir, {shell_path, "-c", line}, {path_with_bin(dir)},
                                60);
}

// Checks that the recipe run in `dir` left, for every input, the column file and the log that
// pillar leaves when run by hand on it with the same arguments; returns what those runs wrote on
// standard error.
std::string expect_outputs_as_by_hand(const std::string& dir) {
  std::string err;
  std::vector<std::string> want_names;
  for (const Input& in : inputs()) {
    const std::string stem = std::string("run42/") + in.stem;
    SCOPED_TRACE(stem);
    TempDir by_hand;
    make_tree(by_hand.path());
    const fld::test::Run r =
        fld::test::run_pillar(by_hand.path(), {stem + ".fld", stem + ".col", stem + ".log"});
    EXPECT_EQ(r.status, in.sound ? 0 : 134);
    err += r.err;
    const std::string log = read_file(dir + "/" + stem + ".log");
    EXPECT_EQ(log, read_file(by_hand.file(stem + ".log")));
    EXPECT_TRUE(
        log.ends_with(in.sound ? fld::test::banner("PILLAR", 0) : fld::test::banner("RECGET", -2)))
        << log;
    const std::string columns = read_file(dir + "/" + stem + ".col");
    const std::string want = read_file(by_hand.file(stem + ".col"));
    EXPECT_TRUE(columns == want) << "the column file differs: " << columns.size()
                                 << " bytes, by hand " << want.size();
    if (in.sound) {
      EXPECT_FALSE(columns.empty());
    }
    // A run that fails before its first column leaves no column file.
    for (const char* ext : {".col", ".fld", ".log"})
      if (in.sound || std::string_view(ext) != ".col")
        want_names.push_back(in.stem + std::string(ext));
  }
  std::sort(want_names.begin(), want_names.end());
  EXPECT_EQ(fld::test::entries(dir + "/run42"), want_names);
  return err;
}

bool have_gnu_parallel() {
  return fld::test::run_in(".", "parallel --version </dev/null 2>/dev/null | grep -q GNU") == 0;
}

// Runs line `k` of the one-machine lines, as written, on a fresh run directory.
void expect_line_converts_every_file(std::size_t k, int want_status) {
  const auto blocks = recipe_blocks();
  ASSERT_GE(blocks.size(), 1u) << "no fenced block in " << kRecipes;
  std::vector<std::string> lines;
  for (const std::string& line : blocks[0])
    if (!line.starts_with("#")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_NE(lines[0].find("xargs "), std::string::npos) << lines[0];
  ASSERT_TRUE(lines[1].starts_with("parallel ")) << lines[1];
  SCOPED_TRACE(lines[k]);
  TempDir dir;
  make_tree(dir.path());
  const fld::test::Run r = shell("/bin/sh", dir.path(), lines[k]);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, want_status) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, expect_outputs_as_by_hand(dir.path()));
}

// xargs exits 123 when a run failed: a status of 134 counts as one of 1 to 125 does.
TEST(ManyFilesTest, XargsLineConvertsEveryFile) { expect_line_converts_every_file(0, 123); }

// parallel exits with the number of runs that failed.
TEST(ManyFilesTest, ParallelLineConvertsEveryFile) {
  if (!have_gnu_parallel())
    GTEST_SKIP() << "GNU parallel is not installed: the parallel line of " << kRecipes
                 << " is not run";
  expect_line_converts_every_file(1, 1);
}

// The job array: sized by the submit line from the number of files, one task per file. A stand-in
// sbatch runs the tasks of the array one after the other and reports each status.
TEST(ManyFilesTest, SlurmArrayHasOneTaskPerFile) {
  const auto blocks = recipe_blocks();
  ASSERT_EQ(blocks.size(), 3u) << "want the lines, the submit line and convert.sh";
  ASSERT_EQ(blocks[1].size(), 1u);
  ASSERT_TRUE(blocks[2].size() > 0 && blocks[2][0] == "#!/bin/bash");
  TempDir dir;
  make_tree(dir.path());
  std::string script;
  for (const std::string& line : blocks[2]) script += line + "\n";
  fld::test::write_file(dir.file("convert.sh"), script);
  fld::test::write_file(dir.file("bin/sbatch"),
                        "#!/bin/sh\n"
                        "range=${1#--array=}\n"
                        "i=${range%-*}\n"
                        "while [ \"$i\" -le \"${range#*-}\" ]; do\n"
                        "  SLURM_ARRAY_TASK_ID=$i bash \"$2\"; echo \"task $i: $?\"; i=$((i + 1))\n"
                        "done\n");
  fs::permissions(dir.file("bin/sbatch"), fs::perms::owner_all);

  const fld::test::Run submitted = shell("/bin/bash", dir.path(), blocks[1][0]);
  EXPECT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_EQ(submitted.out, "task 0: 0\ntask 1: 0\ntask 2: 134\ntask 3: 0\n");
  EXPECT_EQ(submitted.err, expect_outputs_as_by_hand(dir.path()));

  const fld::test::Run beyond =
      fld::test::run_program("/bin/bash", dir.path(), {"bash", "convert.sh"},
                             {path_with_bin(dir.path()), "SLURM_ARRAY_TASK_ID=4"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err, "convert.sh: no file for task 4\n");
}

}  // namespace
