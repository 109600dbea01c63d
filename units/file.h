// What the unit layer needs of a file, nothing more: the POSIX file of every run, and a file in
// memory on which tests place failures exactly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fld {

// A regular file is read and written at offsets; any other (a pipe, terminal or device, and the
// standard streams) at its own position, `at` then unused. Each call is one system call's worth:
// it may move fewer bytes than asked, and it hands back a failure as -errno (EINTR included),
// which the unit layer retries or tells.
class File {
 public:
  virtual ~File() = default;
  virtual bool regular() const = 0;
  // Bytes read into `into` (0 at the end of the file), or -errno.
  virtual std::int64_t read(char* into, std::size_t n, std::int64_t at) = 0;
  // Bytes written from `from`, or -errno.
  virtual std::int64_t write(const char* from, std::size_t n, std::int64_t at) = 0;
  // Reserves the disk blocks of n bytes at `at`, the size kept as it is; false where that is
  // refused. Only a hint: the write goes on without it.
  virtual bool reserve(std::int64_t at, std::size_t n) = 0;
  // Whether reserving blocks before writing them pays on the file's file system.
  virtual bool reserving_pays() = 0;
  virtual int truncate(std::int64_t size) = 0;  // 0 or the errno value
  virtual std::int64_t size() = 0;              // bytes, or -errno
  // Whether the open file is the one of that device and inode (a file made by name is removed
  // only while its name still leads to it).
  virtual bool is(dev_t dev, ino_t ino) = 0;
  virtual int close() = 0;  // 0 or the errno value
};

// An open descriptor; closed by close() when `owned` (standard input and output never are).
std::unique_ptr<File> posix_file(int fd, bool regular, bool owned);

// The bytes of a file in memory and the failures placed in it, shared by the file and the test
// that looks at them. Offsets are byte offsets in the file; -1 places nothing.
struct Memory {
  std::string bytes;
  // Every write that reaches `fail_at` writes the bytes before it, then fails with `fail_errno`
  // (ENOSPC, EIO, ...).
  std::int64_t fail_at = -1;
  int fail_errno = 0;
  // The first write that spans `short_at` stops there, as a write the system cut short.
  std::int64_t short_at = -1;
  // The next `interrupts` reads or writes fail with EINTR before moving a byte.
  int interrupts = 0;
  // Every read that reaches `read_fail_at` fails with `read_errno`.
  std::int64_t read_fail_at = -1;
  int read_errno = 0;
  int writes = 0;  // write calls made, the interrupted and failed ones included
};

// A regular file in memory.
std::unique_ptr<File> memory_file(std::shared_ptr<Memory> memory);

// What the overlap policy asks of the machine: the CPUs this process may use (its affinity set),
// and the text of /proc/stat, whose "cpuN" lines count the time each CPU has spent busy, idle and
// stolen since the machine started, and whose "procs_running" line counts the tasks ready to run.
class Load {
 public:
  virtual ~Load() = default;
  // The numbers of the CPUs this process may use, into `cpus`.
  virtual void allowed(std::vector<int>& cpus) = 0;
  // The text of /proc/stat into `text`; false when it cannot be read.
  virtual bool stat(std::string& text) = 0;
};
// The policy asks `load` from now on (the system's own for nullptr), and forgets what it saw.
// `load` must outlive its use.
void set_load(Load* load);

}  // namespace fld
