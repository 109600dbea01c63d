// A file in memory for the properties the fuzzing harnesses and their tests check.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fld::fuzz::properties {

// A file in memory, opened by its name /proc/self/fd/N: nothing on disk, the directory untouched.
class MemoryFile {
 public:
  explicit MemoryFile(const char* tag) : fd_(memfd_create(tag, MFD_CLOEXEC)) {
    if (fd_ < 0) die("memfd_create");
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& name() const { return name_; }

  void put(std::string_view bytes) {
    if (::ftruncate(fd_, 0) != 0) die("ftruncate");
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n =
          ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) die("pwrite");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  [[noreturn]] static void die(const char* what) {
    std::perror(what);
    std::abort();
  }

  int fd_;
  std::string name_;
};

}  // namespace fld::fuzz::properties
