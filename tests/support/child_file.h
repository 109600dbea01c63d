// A file that a death-test child writes and the test reads back once the child has ended. The
// child is started by the test process itself (in either death-test style), so that process's
// pid names the same file on both sides, although the child runs the test body again from the
// start.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/support.h"

namespace fld::test {

class ChildFile {
 public:
  explicit ChildFile(std::string_view name) : name_(name) { std::remove(path(getpid()).c_str()); }
  ~ChildFile() { std::remove(path(getpid()).c_str()); }
  ChildFile(const ChildFile&) = delete;
  ChildFile& operator=(const ChildFile&) = delete;

  std::string in_child() const { return path(getppid()); }  // only inside the death-test statement
  std::string text() const { return read_file(path(getpid())); }
  std::string in_parent() const { return path(getpid()); }

 private:
  std::string path(pid_t test_process) const {
    return ::testing::TempDir() + "pillar-" + std::to_string(test_process) + "-" + name_;
  }
  std::string name_;
};

// A directory that a death-test child works in and the test examines once the child has ended.
// Only the test process makes and removes it: a child runs the test body again from the start,
// and must find what the test process put there.
class ChildDir {
 public:
  explicit ChildDir(std::string_view name)
      : path_(::testing::TempDir() + "pillar-" + std::to_string(in_child() ? getppid() : getpid()) +
              "-" + std::string(name)) {
    if (in_child()) return;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ChildDir() {
    std::error_code ec;
    if (!in_child()) std::filesystem::remove_all(path_, ec);
  }
  ChildDir(const ChildDir&) = delete;
  ChildDir& operator=(const ChildDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  static bool in_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

 private:
  std::string path_;
};

}  // namespace fld::test
