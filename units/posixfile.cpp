#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "units/file.h"

namespace fld {
namespace {

// Regular files are read and written with pread and pwrite at the connection's own offsets, so
// no seek is ever needed; pipes, terminals and devices (and the standard streams, whose offset may
// be shared with other processes) with read and write.
class PosixFile final : public File {
 public:
  PosixFile(int fd, bool regular, bool owned) : fd_(fd), regular_(regular), owned_(owned) {}
  ~PosixFile() override { close(); }

  bool regular() const override { return regular_; }
  std::int64_t read(char* into, std::size_t n, std::int64_t at) override {
    const ssize_t r = regular_ ? ::pread(fd_, into, n, at) : ::read(fd_, into, n);
    return r < 0 ? -errno : r;
  }
  std::int64_t write(const char* from, std::size_t n, std::int64_t at) override {
    const ssize_t r = regular_ ? ::pwrite(fd_, from, n, at) : ::write(fd_, from, n);
    return r < 0 ? -errno : r;
  }
  bool reserve(std::int64_t at, std::size_t n) override {
    return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(n)) == 0;
  }
  // Measured: ext4 writes reserved blocks at about half the cost; tmpfs, which has no blocks to
  // reserve, zeroes pages it then writes again, a fifth slower. Elsewhere nothing is reserved.
  bool reserving_pays() override {
    struct statfs fs {};
    return ::fstatfs(fd_, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
  }
  int truncate(std::int64_t size) override { return ::ftruncate(fd_, size) == 0 ? 0 : errno; }
  std::int64_t size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -errno;
  }
  bool is(dev_t dev, ino_t ino) override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
  }
  int close() override {
    if (!owned_) return 0;
    owned_ = false;
    return ::close(fd_) == 0 ? 0 : errno;
  }

 private:
  int fd_;
  bool regular_;
  bool owned_;
};

}  // namespace

std::unique_ptr<File> posix_file(int fd, bool regular, bool owned) {
  return std::make_unique<PosixFile>(fd, regular, owned);
}

}  // namespace fld
