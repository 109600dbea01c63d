// The I/O floor of a conversion, for the benchmarks: the input read and an output of a given size
// written as pillar's units read and write them, with no conversion between. Blocks of 1 MiB:
// each read with pread into one buffer, each written with pwrite from another, the blocks that
// make the file longer reserved just before with fallocate (keeping the size), as the units do
// on ext4. Reads and writes alternate in proportion, so that the two files advance together as
// they do in a conversion.
//
//   floor IN OUT OUT_BYTES      (OUT is created, or emptied when it exists)
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr long kExt4 = 0xEF53;

[[noreturn]] void die(const char* what, const char* name) {
  std::fprintf(stderr, "floor: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor IN OUT OUT_BYTES\n");
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) die("cannot open", argv[1]);
  const int out = ::open(argv[2], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) die("cannot open", argv[2]);
  const std::int64_t out_bytes = std::strtoll(argv[3], nullptr, 10);
  const std::int64_t in_bytes = ::lseek(in, 0, SEEK_END);
  struct statfs fs {};
  const bool reserve = ::fstatfs(out, &fs) == 0 && fs.f_type == kExt4;

  // On page boundaries, as the units' buffers are: the kernel copies into a buffer a few bytes
  // past one several times more slowly on some machines.
  alignas(4096) static char read_buf[kBlock];
  alignas(4096) static char write_buf[kBlock];
  std::memset(write_buf, 1, kBlock);
  std::int64_t in_at = 0, out_at = 0;
  while (in_at < in_bytes || out_at < out_bytes) {
    // Read while the input is behind the output in proportion, then write one block.
    while (in_at < in_bytes && (out_at >= out_bytes || in_at * out_bytes <= out_at * in_bytes)) {
      const ssize_t r = ::pread(in, read_buf, kBlock, in_at);
      if (r <= 0) die("cannot read", argv[1]);
      in_at += r;
    }
    if (out_at >= out_bytes) continue;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, out_bytes - out_at));
    if (reserve) (void)::fallocate(out, FALLOC_FL_KEEP_SIZE, out_at, static_cast<off_t>(n));
    if (::pwrite(out, write_buf, n, out_at) != static_cast<ssize_t>(n))
      die("cannot write", argv[2]);
    out_at += static_cast<std::int64_t>(n);
  }
  if (::close(out) != 0) die("cannot close", argv[2]);
  ::close(in);
  return 0;
}
