// A file that a death-test child writes and the test reads back once the child has ended. The
// child is started by the test process itself (in either death-test style), so that process's
// pid names the same file on both sides, although the child runs the test body again from the
// start.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace fld::test
