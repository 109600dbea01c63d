// The buffered byte stream of a connection. Regular files are read and written with pread and
// pwrite at the connection's own offsets, so no seek is ever needed; pipes, terminals and devices
// (and the standard streams, whose offset may be shared with other processes) use read and write.
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "units/connection.h"


namespace fld::detail {
namespace {

// A regular file that this connection only reads ends where it ended when it was opened: a read
// that finds it shorter or longer than that (cut, replaced or written by another program
// meanwhile) fails, with what it holds now in c.changed_to. One look at the size per read call,
// never one per record.
bool unchanged(Connection& c, std::int64_t off, std::size_t n, ssize_t r) {
  struct stat st{};
  if (::fstat(c.fd, &st) != 0) {
    c.err = errno;
    return false;
  }
  const bool short_read = static_cast<std::size_t>(r) < n && off + r < c.size;
  if (st.st_size == c.size && !short_read) return true;
  c.changed_to = st.st_size;
  c.err = 0;
  return false;
}

ssize_t sys_read(Connection& c, char* dst, std::size_t n, std::int64_t off) {
  for (;;) {
    const ssize_t r = c.seekable ? ::pread(c.fd, dst, n, off) : ::read(c.fd, dst, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      c.err = errno;
      return r;
    }
    if (c.seekable && !c.written && !unchanged(c, off, n, r)) return -1;
    return r;
  }
}

// Blocks that a failed write left reserved past the file's end go back to the file system.
void give_back(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) == 0) (void)::ftruncate(fd, st.st_size);
}

// Writes n bytes at `off` of a regular file; 0, or the errno value of the failure. With `reserve`
// (bytes that make a file on ext4 longer) their disk blocks are reserved first (fallocate, the size
// kept as it is): ext4 then writes them at about half the cost of blocks it must reserve page by
// page as they come. The reservation is only a hint: where it is refused, the write goes on
// without it.
int pwrite_all(int fd, const char* src, std::size_t n, std::int64_t off, bool reserve) {
  const bool reserved = reserve && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off,
                                               static_cast<off_t>(n)) == 0;
  while (n > 0) {
    const ssize_t r = ::pwrite(fd, src, n, off);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (reserved) give_back(fd);
      return err;
    }
    src += r;
    n -= static_cast<std::size_t>(r);
    off += r;
  }
  return 0;
}

// Whether the n bytes at `off` get their disk blocks reserved before they are written: bytes that
// make a file on ext4 longer.
bool reserve(const Connection& c, std::int64_t off, std::size_t n) {
  return c.reserves && !c.appending && off + static_cast<std::int64_t>(n) > c.size;
}

bool sys_write_all(Connection& c, const char* src, std::size_t n, std::int64_t off) {
  if (c.seekable) {
    const int err = pwrite_all(c.fd, src, n, off, reserve(c, off, n));
    if (err != 0) c.err = err;
    return err == 0;
  }
  while (n > 0) {
    const ssize_t r = ::write(c.fd, src, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      c.err = errno;
      return false;
    }
    src += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The process's writer thread, started by the first block handed over. It is never joined: every
// end of a run waits for the blocks in flight before the process leaves. It makes no calls but
// the file's (fallocate, pwrite) and its own lock's, and does no floating-point work.
struct Writer {
  std::mutex lock;
  std::condition_variable work, done;
  Block* head = nullptr;
  Block* tail = nullptr;

  void run() {
    std::unique_lock lk(lock);
    for (;;) {
      work.wait(lk, [this] { return head != nullptr; });
      Block* b = head;
      head = b->next;
      if (head == nullptr) tail = nullptr;
      // After a loss the file must end where the lost bytes began: later blocks are dropped.
      const bool skip = *b->lost;
      const int fd = b->fd;
      const char* const data = b->data;
      const std::size_t n = b->len;
      const std::int64_t off = b->off;
      const bool reserving = b->reserve;
      lk.unlock();
      const int err = skip ? 0 : pwrite_all(fd, data, n, off, reserving);
      lk.lock();
      b->err = err;
      b->busy = false;
      if (err != 0) std::atomic_ref<bool>(*b->lost).store(true, std::memory_order_relaxed);
      done.notify_all();
    }
  }

  void hand_over(Block& b) {
    b.next = nullptr;
    {
      std::lock_guard lk(lock);
      b.busy = true;
      (tail ? tail->next : head) = &b;
      tail = &b;
    }
    work.notify_one();
  }
};

std::atomic<bool> forked{false};  // this process is a child forked after the writer started

// The writer of this process, started when first asked for (by any thread: units of several
// threads share it); nullptr when no thread is to be had, and blocks are then written at once. A
// child forked after it started has a copy of it without its thread: there it is nullptr too.
Writer* start_writer() {
  auto* w = new Writer;
  try {
    std::thread([w] { w->run(); }).detach();
  } catch (const std::system_error&) {
    delete w;
    return nullptr;
  }
  static const bool registered = ::pthread_atfork(nullptr, nullptr, [] { forked = true; }) == 0;
  (void)registered;
  return w;
}

Writer* the_writer() {
  static Writer* const w = start_writer();
  return forked ? nullptr : w;
}

void lose_writes(Connection& c) {
  c.write_failed = true;
  c.blen = 0;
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

namespace {

int affinity_cpus() {
  static const int cpus = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }();
  return cpus;
}

// The tasks that can run right now, this process's threads among them: the fourth field of
// /proc/loadavg ("0.52 0.58 0.59 3/467 12345"); 0 when it cannot be read.
int runnable_tasks() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* p = text;
  for (int field = 0; field < 3 && p != nullptr; ++field)
    if ((p = std::strchr(p, ' ')) != nullptr) ++p;
  return p != nullptr ? std::atoi(p) : 0;
}

// Whether the writer thread would find a CPU of its own: the tasks ready to run, less this
// connection's own (the calling thread, and the writer while blocks are in flight), leave two of
// the CPUs this process may use, one for each thread. Runs that already fill every core (a batch
// of one run per core) are slowed by threads of their own, not sped up. Looked at again every 16
// blocks, so that the last runs of a batch, alone again, write behind once more.
bool cpus_to_spare(int own) {
  thread_local int countdown = 0;
  thread_local bool spare = true;
  if (countdown-- > 0) return spare;
  countdown = 16;
  spare = runnable_tasks() - own + 2 <= affinity_cpus();
  return spare;
}

// Whether a block of this connection is to be written behind now.
bool overlaps(const Connection& c) {
  return c.behind && (!c.adaptive || cpus_to_spare(c.in_flight > 0 ? 2 : 1));
}

}  // namespace

bool overlap_possible() { return affinity_cpus() >= 2; }

// Measured: ext4 writes reserved blocks at about half the cost; tmpfs, which has no blocks to
// reserve, zeroes pages it then writes again, a fifth slower. Elsewhere nothing is reserved.
bool reserving_pays(int fd) {
  struct statfs fs{};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

std::int64_t fill(Connection& c, std::size_t need) {
  if (c.blen - c.bpos >= need) return static_cast<std::int64_t>(c.blen - c.bpos);
  if (c.cap - c.blen < std::max(need, c.cap / 4)) compact(c, need);
  while (c.blen - c.bpos < need) {
    const ssize_t r = sys_read(c, c.buf.get() + c.blen, c.cap - c.blen,
                               c.bstart + static_cast<std::int64_t>(c.blen));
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
      if (c.seekable && static_cast<std::uint64_t>(n) >= c.cap / 2) {
        // A long stretch of a regular file goes straight to its destination instead of through
        // the buffer; a pipe keeps it in the buffer, where a backspace finds it.
        c.bstart += static_cast<std::int64_t>(c.blen);
        c.blen = c.bpos = 0;
        const ssize_t r = sys_read(c, dst, static_cast<std::size_t>(n), c.bstart);
        if (r <= 0) return false;
        c.bstart += r;
        dst += r;
        n -= r;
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
  n -= static_cast<std::int64_t>(avail);
  c.bpos = c.blen;
  if (c.seekable) {
    c.bstart += static_cast<std::int64_t>(c.blen) + n;
    c.blen = c.bpos = 0;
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

namespace {

// Takes the oldest `done` blocks in flight back from the writer, in the order they were handed
// over. The first that failed sets the place of the loss, as a failed synchronous write of it
// would have left the connection: the position at its bytes, nothing waiting, the file's size
// before it. The blocks after it were not written.
void take_back(Connection& c, int done) {
  for (; done > 0; --done) {
    Block& b = c.blocks[c.first_block];
    c.first_block = (c.first_block + 1) % Connection::kBlocksInFlight;
    --c.in_flight;
    if (b.err == 0 || c.write_failed) continue;
    c.err = b.err;
    c.bstart = b.off;
    c.size = b.size_before;
    c.lost_record = b.record;
    c.lost_at = b.record_at;
    lose_writes(c);
  }
}

// Waits until at most `left` blocks are in flight and takes the finished ones back. A forked
// child, whose copy of the writer has no thread, writes the blocks its parent's writer still had.
void wait_blocks(Connection& c, int left) {
  if (c.in_flight <= left) return;
  Writer* w = the_writer();
  if (w == nullptr) {
    for (int k = 0; k < c.in_flight; ++k) {
      Block& b = c.blocks[(c.first_block + k) % Connection::kBlocksInFlight];
      if (!b.busy) continue;
      b.busy = false;
      if (c.behind_lost) continue;
      if (!sys_write_all(c, b.data, b.len, b.off)) {
        b.err = c.err;
        c.behind_lost = true;
      }
    }
    take_back(c, c.in_flight);
  } else {
    std::unique_lock lk(w->lock);
    w->done.wait(lk, [&c, left] {
      int busy = 0;
      for (int k = 0; k < c.in_flight; ++k)
        busy += c.blocks[(c.first_block + k) % Connection::kBlocksInFlight].busy;
      return busy <= left;
    });
    int finished = 0;
    while (finished < c.in_flight &&
           !c.blocks[(c.first_block + finished) % Connection::kBlocksInFlight].busy)
      ++finished;
    take_back(c, finished);
  }
  if (c.in_flight == 0 && c.behind_lost) {
    if (w != nullptr) {
      std::lock_guard lk(w->lock);
      std::atomic_ref<bool>(c.behind_lost).store(false, std::memory_order_relaxed);
    } else {
      c.behind_lost = false;
    }
  }
}

}  // namespace

bool settle(Connection& c) {
  wait_blocks(c, 0);
  return !c.write_failed;
}

namespace {

// Hands the full buffer to the writer and goes on in a free one. When every block is in flight it
// waits for half of them, so that the two threads meet once every few blocks, not at each one.
// Without a writer, or with overlap off, writes it at once.
bool write_block(Connection& c) {
  if (!overlaps(c)) return write_out(c);
  if (c.in_flight == Connection::kBlocksInFlight) wait_blocks(c, Connection::kBlocksInFlight / 2);
  if (behind_failed(c)) settle(c);
  if (c.write_failed) return false;
  if (c.blen == 0) return true;
  Writer* w = the_writer();
  if (w == nullptr) return write_out(c);
  Block& b = c.blocks[(c.first_block + c.in_flight) % Connection::kBlocksInFlight];
  if (!b.mem) b.mem = std::make_unique_for_overwrite<char[]>(c.cap);
  std::swap(c.buf, b.mem);
  b.fd = c.fd;
  b.data = b.mem.get();
  b.len = c.blen;
  b.off = c.bstart;
  b.lost = &c.behind_lost;
  b.reserve = reserve(c, c.bstart, c.blen);
  b.err = 0;
  b.size_before = c.size;
  b.record = c.record >= 0 ? c.record + 1 : 0;
  b.record_at = c.rec_start;
  c.bstart += static_cast<std::int64_t>(c.blen);
  c.size = std::max(c.size, c.bstart);
  c.blen = 0;
  ++c.in_flight;
  w->hand_over(b);
  return true;
}

}  // namespace

bool write_out(Connection& c) {
  if (!settle(c)) return false;
  if (c.blen == 0) return true;
  if (!sys_write_all(c, c.buf.get(), c.blen, c.bstart)) {
    lose_writes(c);
    return false;
  }
  c.bstart += static_cast<std::int64_t>(c.blen);
  c.size = std::max(c.size, c.bstart);
  c.blen = 0;
  return true;
}

bool put(Connection& c, const char* src, std::size_t n) {
  if (c.write_failed || (behind_failed(c) && !settle(c))) return false;
  if (c.cap - c.blen < n) {
    if (!write_block(c)) return false;
    if (n >= c.cap / 2) {
      if (!settle(c)) return false;  // the file is written in order
      if (!sys_write_all(c, src, n, c.bstart)) {
        lose_writes(c);
        return false;
      }
      c.bstart += static_cast<std::int64_t>(n);
      c.size = std::max(c.size, c.bstart);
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
  if (c.write_failed) return false;
  if (c.seekable && c.size > at) {
    if (::ftruncate(c.fd, at) != 0) {
      c.err = errno;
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
  struct stat st{};
  if (c.seekable && c.written && ::fstat(c.fd, &st) == 0) c.size = std::max<std::int64_t>(c.size, st.st_size);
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
}

}  // namespace fld::detail
