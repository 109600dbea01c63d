/*
 * Writes Fortran sources into one directory shared by the whole process and builds each named
 * program there at most once, keeping the outcome in a static map.
 */
#include "support/fortran.h"

#include <gtest/gtest.h>

#include <map>

#include "support/support.h"

namespace fld::test {

namespace {

const TempDir& build_dir() {
  static const TempDir dir;
  return dir;
}

struct Build {
  bool built = false;
  std::string messages;  // gfortran's standard error
};

}  // namespace

std::string fortran_source(const std::string& name, std::string_view text) {
  const std::string path = build_dir().file(name);
  write_file(path, text);
  return path;
}

std::string fortran_program(const std::string& name, const std::vector<std::string>& sources,
                            const std::string& flags) {
  if (gfortran().empty()) {
    // GTEST_SKIP returns without a value, which a function returning a string cannot do; the
    // lambda takes that return, and the empty path follows.
    [] { GTEST_SKIP() << "gfortran was not found when the project was configured"; }();
    return {};
  }
  static std::map<std::string, Build> builds;
  // The name alone is the key: later calls ignore other sources or flags, and a failed build is
  // reported again without another compilation.
  auto [at, first] = builds.try_emplace(name);
  Build& b = at->second;
  if (first) {
    std::string line = gfortran() + " " + flags + " -o '" + name + "'";
    for (const std::string& s : sources) line += " '" + s + "'";
    const std::string err = name + ".err";
    b.built = run_in(build_dir().path(), line + " 2> '" + err + "'") == 0;
    b.messages = read_file(build_dir().file(err));
  }
  if (!b.built) {
    [&] { FAIL() << "gfortran failed:\n" << b.messages; }();
    return {};
  }
  return build_dir().file(name);
}

}  // namespace fld::test
