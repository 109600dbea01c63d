// The README's first commands and the listing it shows for them, held to what the programs do
// and to what .ci/run runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using fld::test::read_file;
using fld::test::TempDir;

std::string page(const std::string& name) { return read_file(TEST_SOURCE_DIR "/../" + name); }

// The body of the first fenced block at or after `from`, or "" when there is none.
std::string block_after(const std::string& text, std::size_t from) {
  const std::size_t open = text.find("\n```", from);
  if (open == std::string::npos) return "";
  const std::size_t start = text.find('\n', open + 1);
  const std::size_t end = text.find("\n```", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  return text.substr(start + 1, end - start);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The README's opening block: the line that builds and runs the sample, then the test line.
std::vector<std::string> first_lines() { return lines_of(block_after(page("README.md"), 0)); }

// The commands of a line joined by &&.
std::vector<std::string> commands_of(const std::string& line) {
  std::vector<std::string> commands;
  std::size_t at = 0;
  for (std::size_t amp; (amp = line.find(" && ", at)) != std::string::npos; at = amp + 4)
    commands.push_back(line.substr(at, amp - at));
  commands.push_back(line.substr(at));
  return commands;
}

// Each page that shows the sample's listing shows what the README's first line prints, run from
// the project's directory.
TEST(ReadmeTest, SampleListingIsWhatTheFirstLinePrints) {
  const std::vector<std::string> lines = first_lines();
  ASSERT_GE(lines.size(), 1u);
  const std::string run = commands_of(lines[0]).back();
  ASSERT_TRUE(run.starts_with("build/pillar ")) << run;

  TempDir dir;
  fs::create_directory(dir.file("build"));
  fs::create_symlink(PILLAR_EXECUTABLE, dir.file("build/pillar"));
  fs::create_directory(dir.file("examples"));
  fs::copy_file(EXAMPLES_DIR "/sample.fld", dir.file("examples/sample.fld"));
  const fld::test::Run r = fld::test::run_program("/bin/sh", dir.path(), {"sh", "-c", run});
  ASSERT_EQ(r.status, 0) << r.err;

  static const struct {
    const char* page;
    const char* before;  // the text just before the listing
  } shown[] = {
      {"README.md", "For the sample, the first line above prints:"},
      {"docs/pillar.md",
       "For the sample, run from the project's directory after the README's first command:"},
  };
  for (const auto& s : shown) {
    SCOPED_TRACE(s.page);
    const std::string text = page(s.page);
    const std::size_t at = text.find(s.before);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(block_after(text, at), r.out);
  }
}

// The first line builds no more than it runs: every build in it names its targets, and every
// program it runs is one of them.
TEST(ReadmeTest, FirstLineBuildsOnlyTheProgramsItRuns) {
  const std::vector<std::string> lines = first_lines();
  ASSERT_GE(lines.size(), 1u);
  std::set<std::string> targets, run;
  for (const std::string& command : commands_of(lines[0])) {
    const std::vector<std::string> words = words_of(command);
    if (words.size() >= 2 && words[0] == "cmake" && words[1] == "--build") {
      std::size_t t = 2;
      while (t < words.size() && words[t] != "--target") ++t;
      EXPECT_LT(t, words.size()) << "builds every target: " << command;
      for (++t; t < words.size() && !words[t].starts_with("-"); ++t) targets.insert(words[t]);
    } else if (!words.empty() && words[0].starts_with("build/")) {
      run.insert(words[0].substr(6));
    }
  }
  EXPECT_FALSE(run.empty());
  for (const std::string& program : run) EXPECT_TRUE(targets.contains(program)) << program;
}

// .ci/run runs the README's test line exactly.
TEST(ReadmeTest, TestLineIsTheOneCiRuns) {
  const std::vector<std::string> lines = first_lines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_NE(lines[1].find("ctest"), std::string::npos) << lines[1];
  const std::vector<std::string> ci = lines_of(page(".ci/run"));
  EXPECT_EQ(std::count(ci.begin(), ci.end(), lines[1]), 1) << lines[1];
}

}  // namespace
