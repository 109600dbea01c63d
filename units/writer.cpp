// Write-behind: the process's writer thread, and the blocks a connection hands it.
#include <pthread.h>

#include <algorithm>
#include <atomic>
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
      File* const file = b->file;
      const char* const data = b->data;
      const std::size_t n = b->len;
      const std::int64_t off = b->off;
      const bool reserving = b->reserve;
      lk.unlock();
      const int err = write_all(*file, data, n, off, reserving);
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

// Takes the block in flight back from the writer. When it failed it sets the place of the loss,
// as a failed synchronous write of it would have left the connection: the position at its bytes,
// nothing waiting, the file's size before it.
void take_back(Connection& c) {
  c.in_flight = false;
  Block& b = c.block;
  if (b.err == 0 || c.write_failed) return;
  c.err = b.err;
  c.bstart = b.off;
  c.size = b.size_before;
  c.lost_record = b.record;
  c.lost_at = b.record_at;
  lose_writes(c);
}

// Waits for the block in flight, if any, and takes it back. A forked child, whose copy of the
// writer has no thread, writes the block its parent's writer still had.
void wait_block(Connection& c) {
  if (!c.in_flight) return;
  Block& b = c.block;
  Writer* w = the_writer();
  if (w == nullptr) {
    if (b.busy) {
      b.busy = false;
      if (!c.behind_lost && !write_at(c, b.data, b.len, b.off)) {
        b.err = c.err;
        c.behind_lost = true;
      }
    }
    take_back(c);
    c.behind_lost = false;
    return;
  }
  {
    std::unique_lock lk(w->lock);
    w->done.wait(lk, [&b] { return !b.busy; });
    take_back(c);
    std::atomic_ref<bool>(c.behind_lost).store(false, std::memory_order_relaxed);
  }
}

}  // namespace

bool settle(Connection& c) {
  wait_block(c);
  return !c.write_failed;
}

// The buffer just filled goes to the writer once the one before it is back: the converter always
// fills the buffer that is not being written.
bool write_block(Connection& c) {
  if (!overlaps(c)) return write_out(c);
  if (!settle(c)) return false;
  if (c.blen == 0) return true;
  Writer* w = the_writer();
  if (w == nullptr) return write_out(c);
  Block& b = c.block;
  if (!b.mem) b.mem = std::make_unique_for_overwrite<char[]>(c.cap);
  std::swap(c.buf, b.mem);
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
  c.bstart += static_cast<std::int64_t>(c.blen);
  c.size = std::max(c.size, c.bstart);
  c.blen = 0;
  c.in_flight = true;
  w->hand_over(b);
  return true;
}

}  // namespace fld::detail
