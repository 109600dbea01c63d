// Write-behind: the process's writer thread, and the blocks a connection hands it.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "units/connection.h"

namespace fld::detail {
namespace {

// The process's writer thread, started by the first block handed over. It is never joined: every
// end of a run waits for the blocks in flight before the process leaves. It makes no calls but
// the file's (fallocate, pwrite) and its own lock's, and does no floating-point work.
//
// A floating-point trap is raised by an instruction of the conversion, on the thread that runs
// it, so its handler interrupts code that holds no lock of the unit layer: that code does no
// floating-point work under the lock, which it takes only to link a block into the queue or to
// wait. The writer holds the lock only between two steps of its queue, never across a system
// call. So the trap's closing of the units can take the lock and wait for the blocks in flight,
// which the writer finishes on its own, then write out the rest, each byte once.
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
      File* const file = b->file;
      const char* const data = b->data;
      const std::size_t n = b->len;
      const std::int64_t off = b->off;
      const bool reserving = b->reserve;
      lk.unlock();
      const int err = skip ? 0 : write_all(*file, data, n, off, reserving);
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

// Takes the oldest `done` blocks in flight back from the writer, in the order they were handed
// over. The first that failed sets the place of the loss, as a failed synchronous write of it
// would have left the connection: the position at its bytes, nothing waiting, the file's size
// before it. The blocks after it were not written.
void take_back(Connection& c, int done) {
  for (; done > 0; --done) {
    Block& b = c.blocks[c.first_block];
    c.first_block = (c.first_block + 1) % Connection::kBlocksInFlight;
    --c.in_flight;
    c.spare[c.spares++] = std::move(b.mem);
    if (b.err == 0 || c.write_failed) continue;
    c.err = b.err;
    c.bstart = b.off;
    c.size = b.size_before;
    c.lost_record = b.record;
    c.lost_at = b.record_at;
    c.whole_at_buffer = b.whole_before;
    lose_writes(c);
  }
}

// Waits until at most `left` blocks are in flight and takes the finished ones back (with `left`
// at least in_flight, only those finished already). A forked child, whose copy of the writer has
// no thread, writes the blocks its parent's writer still had.
void wait_blocks(Connection& c, int left) {
  if (c.in_flight == 0) return;
  Writer* w = the_writer();
  if (w == nullptr) {
    for (int k = 0; k < c.in_flight; ++k) {
      Block& b = c.blocks[(c.first_block + k) % Connection::kBlocksInFlight];
      if (!b.busy) continue;
      b.busy = false;
      if (c.behind_lost) continue;
      if (!write_at(c, b.data, b.len, b.off)) {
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

// The full buffer to the writer. The blocks the writer has finished come back first, so that the
// buffer filled next is the one written last; only with every block in flight does the converter
// wait, for the oldest.
bool hand_over(Connection& c) {
  wait_blocks(c, std::min(c.in_flight, Connection::kBlocksInFlight - 1));
  if (behind_failed(c)) settle(c);
  if (c.write_failed) return false;
  if (c.blen == 0) return true;
  Writer* w = the_writer();
  if (w == nullptr) return write_out(c);
  Block& b = c.blocks[(c.first_block + c.in_flight) % Connection::kBlocksInFlight];
  b.mem = std::move(c.buf);
  c.buf = c.spares > 0 ? std::move(c.spare[--c.spares]) : page_bytes(c.cap);
  b.file = c.file.get();
  b.data = b.mem.get();
  b.len = c.blen;
  b.off = c.bstart;
  b.lost = &c.behind_lost;
  b.reserve = reserves_at(c, c.bstart, c.blen);
  b.err = 0;
  b.size_before = c.size;
  b.record = c.record >= 0 ? c.record + 1 : 0;
  b.record_at = c.rec_start;
  b.whole_before = c.whole_at_buffer;
  c.bstart += static_cast<std::int64_t>(c.blen);
  c.size = std::max(c.size, c.bstart);
  c.blen = 0;
  buffer_begins(c);
  ++c.in_flight;
  w->hand_over(b);
  return true;
}

}  // namespace

bool settle(Connection& c) {
  wait_blocks(c, 0);
  return !c.write_failed;
}

// A full buffer behind when the policy says so, else at once; the policy is told how long the
// block took.
bool write_block(Connection& c) {
  const std::size_t bytes = c.blen;
  const bool behind = overlaps(c);
  const bool ok = behind ? hand_over(c) : write_out(c);
  if (c.adaptive && c.behind && c.times.timing()) {
    // The thread's CPU time is a system call, made only where a trial counts it.
    timespec cpu{};
    if (c.times.counts_cpu()) ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    c.times.done(bytes,
                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count(),
                 std::int64_t{cpu.tv_sec} * 1000000000 + cpu.tv_nsec);
  }
  return ok;
}

}  // namespace fld::detail
