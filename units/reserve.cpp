// Block reservation: the bytes that make a file on ext4 longer get their disk blocks reserved
// (fallocate, the size kept as it is) just before they are written. ext4 then writes them at about
// half the cost of blocks it must reserve page by page as they come; nothing past what is written
// is reserved, so a run that dies leaves at most one block reserved.
#include <cerrno>

#include "units/connection.h"

namespace fld::detail {

bool reserves_at(const Connection& c, std::int64_t off, std::size_t n) {
  return c.reserves && !c.appending && off + static_cast<std::int64_t>(n) > c.size;
}

int write_all(File& f, const char* src, std::size_t n, std::int64_t off, bool reserve) {
  const bool reserved = reserve && f.reserve(off, n);
  while (n > 0) {
    const std::int64_t r = f.write(src, n, off);
    if (r == -EINTR) continue;
    if (r < 0) {
      // Blocks that a failed write left reserved past the file's end go back to the file system.
      if (reserved)
        if (const std::int64_t size = f.size(); size >= 0) (void)f.truncate(size);
      return static_cast<int>(-r);
    }
    src += r;
    n -= static_cast<std::size_t>(r);
    off += r;
  }
  return 0;
}

}  // namespace fld::detail
