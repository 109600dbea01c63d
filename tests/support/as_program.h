// Runs a piece of a program inside a death-test child as if it were the program itself: with a
// command line of its own, a working directory, and standard output going to a file there. The
// child ends through the normal stop unless the piece ends the run first.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/args.h"
#include "runtime/runtime.h"
#include "support/child_file.h"
#include "units/units.h"

namespace fld::test {

template <class Body>
[[noreturn]] void as_program(const ChildDir& dir, const std::vector<std::string>& argv, Body body) {
  static std::vector<std::string> kept;
  static std::vector<char*> ptrs;
  kept = argv;
  ptrs.clear();
  for (std::string& a : kept) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  set_args(static_cast<int>(kept.size()), ptrs.data());
  if (::chdir(dir.path().c_str()) != 0) std::_Exit(90);
  const int fd = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(91);
  body();
  normal_stop();
}

}  // namespace fld::test
