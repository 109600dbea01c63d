// The buffered byte stream of a connection: what is read comes into the buffer from the file, what
// is written waits there until the buffer is full, is written out, or goes to the writer thread.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "units/connection.h"

namespace fld::detail {
namespace {

// The least stretch read straight to its destination rather than through the buffer, and the
// least skip past the buffer's end after which a fill reads a page: below it the system call saved
// by filling the buffer costs more than the copy out of it.
constexpr std::uint64_t kDirectRead = 16 << 10;

// A regular file that this connection only reads ends where it ended when it was opened: a read
// that finds it shorter or longer than that (cut, replaced or written by another program
// meanwhile) fails, with what it holds now in c.changed_to. One look at the size per read call,
// never one per record.
bool unchanged(Connection& c, std::int64_t off, std::size_t n, std::int64_t r) {
  const std::int64_t now = c.file->size();
  if (now < 0) {
    c.err = static_cast<int>(-now);
    return false;
  }
  const bool short_read = static_cast<std::size_t>(r) < n && off + r < c.size;
  if (now == c.size && !short_read) return true;
  c.changed_to = now;
  c.err = 0;
  return false;
}

std::int64_t sys_read(Connection& c, char* dst, std::size_t n, std::int64_t off) {
  for (;;) {
    const std::int64_t r = c.file->read(dst, n, off);
    if (r == -EINTR) continue;
    if (r < 0) {
      c.err = static_cast<int>(-r);
      c.read_failed = true;
      return -1;
    }
    if (c.seekable && !c.written && !unchanged(c, off, n, r)) {
      c.read_failed = true;
      return -1;
    }
    return r;
  }
}

// Drops consumed bytes from the front of the buffer, keeping the record being read and the one
// before it, so that stepping back over a pair needs no re-read. A regular file keeps them when
// they fit in half the buffer (it can be read again); a pipe or device, which cannot, whenever
// they leave room for the `need` bytes asked for.
void compact(Connection& c, std::size_t need) {
  std::size_t keep = c.bpos;
  if (c.keep_from >= c.bstart) {
    const auto k = static_cast<std::size_t>(c.keep_from - c.bstart);
    const std::size_t room = c.seekable ? c.cap / 2 : c.cap - need;
    if (k < c.bpos && c.blen - k <= room) keep = k;
  }
  if (keep == 0) return;
  std::memmove(c.buf.get(), c.buf.get() + keep, c.blen - keep);
  c.bstart += static_cast<std::int64_t>(keep);
  c.blen -= keep;
  c.bpos -= keep;
}

}  // namespace

void lose_writes(Connection& c) {
  c.write_failed = true;
  c.blen = 0;
  // A cut that fails leaves the file as the loss left it, which the fault already tells.
  if (c.whole_at_buffer >= 0 && c.seekable && c.file->truncate(c.whole_at_buffer) == 0)
    c.size = c.whole_at_buffer;
}

bool write_at(Connection& c, const char* src, std::size_t n, std::int64_t off) {
  const int err = write_all(*c.file, src, n, off, reserves_at(c, off, n));
  if (err != 0) c.err = err;
  return err == 0;
}

std::int64_t fill(Connection& c, std::size_t need) {
  if (c.blen - c.bpos >= need) return static_cast<std::int64_t>(c.blen - c.bpos);
  if (c.cap - c.blen < std::max(need, c.cap / 4)) compact(c, need);
  while (c.blen - c.bpos < need) {
    const std::size_t room = c.cap - c.blen;
    const std::size_t want = c.passed ? std::min(room, std::max(need, kPageBytes)) : room;
    c.paged = c.passed;
    c.passed = false;
    const std::int64_t r =
        sys_read(c, c.buf.get() + c.blen, want, c.bstart + static_cast<std::int64_t>(c.blen));
    if (r < 0) return -1;
    if (r == 0) break;
    c.blen += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(c.blen - c.bpos);
}

bool take(Connection& c, char* dst, std::int64_t n) {
  while (n > 0) {
    std::size_t avail = c.blen - c.bpos;
    if (avail == 0) {
      if (c.seekable && static_cast<std::uint64_t>(n) >= std::min(kDirectRead, c.cap / 2)) {
        // What is left of a record of a regular file, when none of it is buffered, goes straight
        // to its destination: the bytes are copied once, by the system. A pipe keeps them in the
        // buffer, where a backspace finds them.
        c.bstart += static_cast<std::int64_t>(c.blen);
        c.blen = c.bpos = 0;
        const std::int64_t r = sys_read(c, dst, static_cast<std::size_t>(n), c.bstart);
        if (r <= 0) return false;
        c.bstart += r;
        dst += r;
        n -= r;
        c.passed = c.paged;
        continue;
      }
      if (fill(c, 1) <= 0) return false;
      avail = c.blen - c.bpos;
    }
    const std::size_t k = std::min(avail, static_cast<std::size_t>(n));
    copy_bytes(dst, c.buf.get() + c.bpos, k);
    c.bpos += k;
    dst += k;
    n -= static_cast<std::int64_t>(k);
  }
  return true;
}

bool skip(Connection& c, std::int64_t n) {
  const std::size_t avail = c.blen - c.bpos;
  if (static_cast<std::uint64_t>(n) <= avail) {
    c.bpos += static_cast<std::size_t>(n);
    return true;
  }
  // Skips as long as this, the buffer's end passed, are followed by more: what lies beyond is read
  // a page at a time, whichever part of this one the buffer held.
  const bool far = static_cast<std::uint64_t>(n) >= kDirectRead;
  n -= static_cast<std::int64_t>(avail);
  c.bpos = c.blen;
  if (c.seekable) {
    c.bstart += static_cast<std::int64_t>(c.blen) + n;
    c.blen = c.bpos = 0;
    c.passed = far;
    return true;
  }
  while (n > 0) {
    if (fill(c, 1) <= 0) return false;
    const std::size_t k = std::min(c.blen - c.bpos, static_cast<std::size_t>(n));
    c.bpos += k;
    n -= static_cast<std::int64_t>(k);
  }
  return true;
}

bool write_out(Connection& c) {
  if (!settle(c)) return false;
  if (c.blen == 0) return true;
  if (!write_at(c, c.buf.get(), c.blen, c.bstart)) {
    lose_writes(c);
    return false;
  }
  c.bstart += static_cast<std::int64_t>(c.blen);
  c.size = std::max(c.size, c.bstart);
  c.blen = 0;
  buffer_begins(c);
  return true;
}

bool put(Connection& c, const char* src, std::size_t n) {
  if (c.write_failed || (behind_failed(c) && !settle(c))) return false;
  if (c.cap - c.blen < n) {
    if (!write_block(c)) return false;
    if (n >= c.cap / 2) {
      if (!settle(c)) return false;  // the file is written in order
      if (!write_at(c, src, n, c.bstart)) {
        lose_writes(c);
        return false;
      }
      c.bstart += static_cast<std::int64_t>(n);
      c.size = std::max(c.size, c.bstart);
      buffer_begins(c);
      return true;
    }
  }
  copy_bytes(c.buf.get() + c.blen, src, n);
  c.blen += n;
  return true;
}

bool to_reading(Connection& c) {
  if (c.mode == Connection::Mode::reading) return true;
  if (c.mode == Connection::Mode::writing) {
    const std::int64_t start = c.bstart;
    const std::size_t len = c.blen;
    if (!write_out(c)) return false;
    c.bstart = start;  // what was just written is the file's content: keep it readable
    c.blen = c.bpos = len;
  } else {
    c.blen = c.bpos = 0;
  }
  c.mode = Connection::Mode::reading;
  return true;
}

bool to_writing(Connection& c) {
  if (c.mode == Connection::Mode::writing) return !c.write_failed;
  const std::int64_t at = c.pos();
  c.mode = Connection::Mode::writing;
  c.bstart = at;
  c.blen = c.bpos = 0;
  c.keep_from = c.last_from = -1;
  c.written = true;
  buffer_begins(c);
  if (c.write_failed) return false;
  if (c.seekable && c.size > at) {
    if (const int err = c.file->truncate(at); err != 0) {
      c.err = err;
      lose_writes(c);
      return false;
    }
    c.size = at;
  }
  return true;
}

bool marker_at(Connection& c, std::int64_t off, std::int32_t& m) {
  char b[4];
  if (c.mode == Connection::Mode::reading && off >= c.bstart &&
      off + 4 <= c.bstart + static_cast<std::int64_t>(c.blen)) {
    std::memcpy(b, c.buf.get() + (off - c.bstart), 4);
  } else {
    if (!c.seekable || off < 0) return false;
    if (sys_read(c, b, 4, off) != 4) return false;
  }
  std::uint32_t u;
  std::memcpy(&u, b, 4);
  if (c.big) u = swap32(u);
  m = static_cast<std::int32_t>(u);
  return true;
}

void refresh_size(Connection& c) {
  if (!c.seekable || !c.written) return;
  if (const std::int64_t now = c.file->size(); now >= 0) c.size = std::max(c.size, now);
}

void seek_to(Connection& c, std::int64_t off) {
  if (c.mode == Connection::Mode::reading && off >= c.bstart &&
      off <= c.bstart + static_cast<std::int64_t>(c.blen)) {
    c.bpos = static_cast<std::size_t>(off - c.bstart);
    return;
  }
  c.mode = Connection::Mode::reading;
  c.bstart = off;
  c.blen = c.bpos = 0;
  c.passed = true;
}

}  // namespace fld::detail
