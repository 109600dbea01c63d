// What the fuzzing harnesses share: the files they hand to the routines under test, and the end
// of a run.
//
// The files a fuzzing harness hands to the routines under test. Each lives in memory only and is
// opened by its name, /proc/self/fd/N, like any other file: nothing is made on disk and the working
// directory is left alone, so libFuzzer reads the corpus and writes its crash files where the
// command line says, and nothing is left behind however the process ends (after a finding
// libFuzzer leaves with _Exit, which runs no clean-up).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/runtime.h"
#include "units/units.h"

namespace fld::fuzz {

class MemoryFile {
 public:
  explicit MemoryFile(const char* tag) : fd_(memfd_create(tag, MFD_CLOEXEC)) {
    if (fd_ < 0) die("memfd_create");
    std::snprintf(name_, sizeof name_, "/proc/self/fd/%d", fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  char* name() { return name_; }

  // Makes `size` bytes at `data` the whole file.
  void put(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) die("ftruncate");
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) die("pwrite");
      done += static_cast<std::size_t>(n);
    }
  }

  // The whole file as it is now.
  std::string contents() const {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0) die("pread");
      if (n == 0) return text;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  [[noreturn]] static void die(const char* what) {
    std::perror(what);
    std::abort();
  }

  int fd_;
  char name_[32];
};

// Closes every unit and forgets them, so the next run makes them afresh (5 and 6 the standard
// streams again, GFORTRAN_CONVERT_UNIT read again), and forgets an abnormal end under way.
inline void forget_units() {
  if (fld::detail::the_units) {
    fld::units().close_all();
    delete fld::detail::the_units;
    fld::detail::the_units = nullptr;
  }
  fld::detail::run_end_reset();
}

}  // namespace fld::fuzz
