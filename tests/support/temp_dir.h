// A temporary directory for a test or a benchmark run.
#pragma once

#include <string>
#include <string_view>

namespace fld::test {

// A fresh directory, removed with its contents when the object goes. Throws std::runtime_error
// when none can be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // A death test's child ends with _Exit, which destroys nothing: the test main has such a child
  // make its directories under its parent's process id, and the parent remove them all when its
  // tests end.
  static void name_for_parent(int parent);
  static void remove_child_dirs(int parent);
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace fld::test
