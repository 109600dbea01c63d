// The examples of docs/tools.md run as written: each block of `$ fieldfile ...` lines is run in
// one directory, in the order of the page, with examples/ beside it and the built fieldfile first
// on the path, and what each command prints (standard output and error as a terminal shows them)
// must be the lines the page shows under it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/support.h"

namespace {

struct Example {
  std::string command;  // after "$ "
  std::string shown;    // the lines under it, each with its line feed
};

// The examples of every fenced block whose commands are all fieldfile's.
std::vector<Example> examples(const std::string& page) {
  std::vector<Example> all;
  std::istringstream in(page);
  std::vector<Example> block;
  bool inside = false, ours = true;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      if (inside && ours) all.insert(all.end(), block.begin(), block.end());
      inside = !inside;
      block.clear();
      ours = true;
      continue;
    }
    if (!inside) continue;
    if (line.starts_with("$ ")) {
      ours = ours && line.starts_with("$ fieldfile ");
      block.push_back({line.substr(2), ""});
    } else if (!block.empty()) {
      block.back().shown += line + "\n";
    }
  }
  return all;
}

TEST(ToolsDoc, ExamplesPrintWhatThePageShows) {
  const std::string fieldfile = FIELDFILE_EXECUTABLE;
  fld::test::TempDir dir;
  if (fld::test::run_fieldfile(dir.path(), {"export", "--help"}).status != 0)
    GTEST_SKIP() << "fieldfile is built without the netCDF library";
  std::filesystem::create_directory_symlink(EXAMPLES_DIR, dir.file("examples"));
  const std::string path =
      "PATH=" + std::filesystem::path(fieldfile).parent_path().string() + ":" + std::getenv("PATH");
  const std::vector<Example> all =
      examples(fld::test::read_file(TEST_SOURCE_DIR "/../docs/tools.md"));
  int ours = 0;
  for (const Example& e : all) {
    SCOPED_TRACE(e.command);
    const fld::test::Run r =
        fld::test::run_program("/bin/sh", dir.path(), {"sh", "-c", e.command + " 2>&1"}, {path});
    EXPECT_EQ(r.out, e.shown);
    ours += e.command.starts_with("fieldfile select") || e.command.starts_with("fieldfile diff");
  }
  EXPECT_GE(ours, 8);
}

}  // namespace
