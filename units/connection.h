// One unit's connection and the buffered byte stream under it, shared by the record and line code.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "units/file.h"
#include "units/units.h"

namespace fld {

// The bytes of a unit's buffer, on a page boundary: the kernel copies into and out of such a
// buffer several times faster than into one a few bytes past a boundary, where malloc puts a
// large block.
inline constexpr std::size_t kPageBytes = 4096;
struct PageFree {
  void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kPageBytes}); }
};
using PageBytes = std::unique_ptr<char[], PageFree>;
inline PageBytes page_bytes(std::size_t n) {
  return PageBytes(static_cast<char*>(::operator new[](n, std::align_val_t{kPageBytes})));
}

// A full buffer handed to the process's writer thread, which writes it to its file. The thread
// reads the first six fields and sets `err` and `busy` under its lock; a block of a connection
// whose earlier block failed is skipped, never written, so the file holds no bytes beyond the
// loss. `mem` owns the block's bytes while it is with the writer.
struct Block {
  File* file = nullptr;
  const char* data = nullptr;
  std::size_t len = 0;
  std::int64_t off = 0;
  bool reserve = false;  // its disk blocks are reserved before it is written
  bool* lost = nullptr;  // the connection's `behind_lost`: set by the writer at a failure
  int err = 0;
  bool busy = false;
  Block* next = nullptr;  // the writer's queue
  PageBytes mem;
  std::int64_t size_before = 0;  // the connection's size before the block was counted in it
  std::int64_t record = 0;       // the record, and its offset, whose write handed the block over
  std::int64_t record_at = 0;
  std::int64_t whole_before = -1;  // the connection's whole_at_buffer when it began to fill
};

// The bytes between a connection's file and its records. Reading: buf[0, blen) are the file's
// bytes from offset bstart on, and bpos <= blen is the next one to hand out. Writing: buf[0, blen)
// wait to be written at bstart, and bpos is 0. Idle: nothing is held. Always blen <= cap, the
// size of buf, and pos() is the file offset of the next byte read or written.
struct StreamBuffer {
  enum class Mode { idle, reading, writing };

  PageBytes buf;
  std::size_t cap = 0;
  Mode mode = Mode::idle;
  std::int64_t bstart = 0;
  std::size_t blen = 0;
  std::size_t bpos = 0;
  // Reading moved past bytes it did not read (a record passed over, a seek away from the buffer):
  // the next read takes a page, not a buffer, since what follows may well be passed over too, and
  // `paged` says the buffer holds such a page. The rest of a record read straight to its
  // destination from a page goes on by pages, so that reading one pair at an offset reads that
  // pair and little more; reading through a file fills whole buffers.
  bool passed = false;
  bool paged = false;

  std::int64_t pos() const {
    return bstart + static_cast<std::int64_t>(mode == Mode::writing ? blen : bpos);
  }
};

// Where the connection stands in its file, among its records.
struct StreamPosition {
  // Bytes in the file, -1 when not a regular file. A file that is only read ends where it ended
  // when it was opened; one that this connection writes follows its writes, and is never shorter
  // than the bytes written to it or waiting in the buffer.
  std::int64_t size = -1;
  std::int64_t changed_to = -1;  // what a file only read was found to hold when its size changed
  std::int64_t record = 0;       // records before pos(); -1 when not known (append open)
  // Reading: the start of the last record read and of the one before it (-1 for none), both at
  // or before pos(): the records a backspace may need, kept in the buffer when they fit.
  std::int64_t last_from = -1;
  std::int64_t keep_from = -1;
  int err = 0;                // errno of the last failed system call
  bool read_failed = false;   // a read call failed since the record being read began
  bool write_failed = false;  // a write was lost: every later write fails too
  bool reported = false;      // the write failure has been described on standard error
};

// The overlap policy's own measure of what writing behind gains a connection: the time from one
// full buffer to the next, per byte, the converter's filling of it and the write of the one before
// (or its hand-over, a wait for the writer included) together. Each way is tried for a few blocks
// in turn, at once first, and the blocks after go behind only when its median was below kGain of
// the other's (a closer race is the noise of the machine, and the thread costs more than it
// gains: its buffers, its start and the bytes it moves between caches); the trials come again
// after kSettled blocks behind or four times as many at once, and after twice as many each time
// they confirm the choice.
// Whether the writer thread pays is a matter of where the two threads run: on CPUs that share
// their caches well the write costs the converter nothing, on others the bytes written cross
// between caches and the converter slows more than the write would have cost it. Only this
// measure tells the two apart. A converter that had less than kOwnCpu of a CPU while it wrote at
// once shares its CPUs with others: a writer thread would find none of its own, and is not tried.
class BlockTimes {
 public:
  static constexpr int kWarm = 4;      // blocks behind before the writer's queue is full
  static constexpr int kTrial = 8;     // blocks of each way measured in a trial
  static constexpr int kSettled = 64;  // blocks the first choice holds before it is tried again
  static constexpr double kOwnCpu = 0.9;
  static constexpr double kGain = 0.9;
  // Whether the next block goes behind, while the process's CPUs allow it.
  bool behind() const { return step_ == Step::try_behind || (step_ == Step::settled && behind_); }
  // The block of `bytes` bytes went the way behind() said: `now` the time and `cpu` the calling
  // thread's CPU time when it had (0 unless counts_cpu()), in nanoseconds from any start.
  void done(std::size_t bytes, std::int64_t now, std::int64_t cpu);
  // Whether done() is to be given the thread's CPU time: only a trial of writing at once uses it.
  bool counts_cpu() const { return step_ == Step::try_sync; }
  // A block went synchronously for want of a CPU: trials begin anew once one is spare again, and
  // until then no block is timed.
  void refused();
  void allowed() { refused_ = false; }
  bool timing() const { return !refused_; }

 private:
  enum class Step { try_sync, try_behind, settled };
  double median();
  void settle(bool behind);
  Step step_ = Step::try_sync;
  int n_ = 0;  // blocks into this step
  std::int64_t last_ = -1;
  std::int64_t last_cpu_ = 0;
  double cost_[kTrial] = {};
  double sync_cost_ = 0;
  std::int64_t sync_wall_ = 0;  // the measured blocks of the trial at once: their time
  std::int64_t sync_cpu_ = 0;   // and the converter's CPU time in it
  bool behind_ = false;
  bool decided_ = false;  // a trial has chosen
  bool refused_ = false;
  int hold_ = kSettled;
};

// Write-behind (a regular file, overlap on): a full buffer is handed to the writer thread as the
// next of `blocks`, and the connection goes on filling a free one. The in_flight blocks from
// blocks[first_block] on, in the order they were handed over, are with the writer (at most
// kBlocksInFlight, so that a writer slowed for a moment does not stop the converter); they hold
// the file's bytes just before bstart. The buffers back from the writer wait in `spare`, the one
// back last on top, and the next full buffer takes that one: while the writer keeps up, two
// buffers take turns and stay in the caches, where a rotation through all of them would push the
// converter's own data out. Every request that needs the file as written (flush, read,
// positioning, close) waits for all of them first.
struct WriteBehind {
  static constexpr int kBlocksInFlight = 4;
  bool behind = false;
  bool adaptive = false;  // overlapped only while the process's CPUs have one to spare
  BlockTimes times;       // adaptive: whether writing behind pays
  int first_block = 0;
  int in_flight = 0;
  int spares = 0;
  bool behind_lost = false;  // a block failed in the background (set by the writer, under its lock)
  Block blocks[kBlocksInFlight];
  PageBytes spare[kBlocksInFlight];
  std::int64_t rec_start = 0;     // where the record being written begins
  std::int64_t lost_record = -1;  // a block failed in the background: the record whose write
  std::int64_t lost_at = -1;      // handed it over, and its offset (-1 once told)
  // Where the file may end soundly (-1: nowhere is marked, and a loss leaves what was written):
  // the last place marked, and the last marked at or before the buffer's first byte. A loss cuts
  // the file back to the latter, so that it never ends inside what its writer put together.
  std::int64_t whole_end = -1;
  std::int64_t whole_at_buffer = -1;
};

// One unit's connection: its file and how it was opened, and the three parts of its stream.
struct Connection : StreamBuffer, StreamPosition, WriteBehind {
  bool open = false;
  std::unique_ptr<File> file;
  bool seekable = false;    // a regular file: read and written at offsets, size known, truncation
  bool reads_only = false;  // opened for reading alone (a pipe, FIFO or device input)
  bool appending = false;   // opened with O_APPEND: every write lands at the file's end
  bool written = false;     // this connection has written the file, so its size may grow
  bool reserves = false;    // disk blocks are reserved before the bytes that make the file longer
  Form form = Form::unknown;
  bool big = false;  // markers and 8-byte words most significant byte first
  std::string name;
  std::string shown;     // the name as messages show it (detail::shown_name)
  bool created = false;  // a regular file that this connection's open created
  dev_t dev = 0;         // the file as it was opened, so that its name is known to still lead to it
  ino_t ino = 0;
};

namespace detail {

inline std::uint32_t swap32(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t swap64(std::uint64_t v) { return __builtin_bswap64(v); }

// memcpy for a record's bytes, which may be none, from or to an empty span's null pointer.
inline void copy_bytes(void* dst, const void* src, std::size_t n) {
  if (n != 0) std::memcpy(dst, src, n);
}

// Reading: at least `need` (1 ... 4) unread bytes in the buffer when the file has them. Returns the
// unread bytes available, or -1 after a read error (errno in c.err, or c.changed_to set when a
// file that is only read no longer holds what it held when it was opened).
std::int64_t fill(Connection& c, std::size_t need);
// Reading: the next n bytes into dst; false at the end of the file or a read error.
bool take(Connection& c, char* dst, std::int64_t n);
// Reading: steps over the next n bytes; false at the end of the file or a read error.
bool skip(Connection& c, std::int64_t n);
// Writing: appends n bytes; false when bytes were lost (c.write_failed set).
bool put(Connection& c, const char* src, std::size_t n);
// Writing: hands the waiting bytes to the system, after the blocks in flight; false when they
// were lost.
bool write_out(Connection& c);
// Writes n bytes at `off` of the connection's file, reserving their blocks when that pays; false,
// with c.err, when they could not be written.
bool write_at(Connection& c, const char* src, std::size_t n, std::int64_t off);
// Nothing waiting is written any more, nor anything after it: the connection's writes are lost.
// A file with a place marked whole is cut back to the last one before the loss.
void lose_writes(Connection& c);
// The buffer begins anew at bstart: every place marked so far lies at or before it.
inline void buffer_begins(Connection& c) { c.whole_at_buffer = c.whole_end; }

// Block reservation. Whether the n bytes at `off` get their disk blocks reserved before they are
// written: bytes that make a file on a file system where that pays longer.
bool reserves_at(const Connection& c, std::int64_t off, std::size_t n);
// Writes n bytes at `off` of `f`, reserving their blocks first with `reserve`; 0, or the errno
// value of the failure.
int write_all(File& f, const char* src, std::size_t n, std::int64_t off, bool reserve);

// Write-behind. Hands the full buffer to the writer thread and goes on in a free one; without a
// writer, or when the overlap policy says no, writes it at once. False when bytes were lost.
bool write_block(Connection& c);
// Waits for the blocks in flight, if any. False when one of them or an earlier write was lost; a
// block that failed in the background then sets the place of the loss as a failed synchronous
// write would.
bool settle(Connection& c);
// True when a block handed to the writer has failed and the failure is not yet surfaced.
inline bool behind_failed(const Connection& c) {
  return c.behind &&
         std::atomic_ref<bool>(const_cast<bool&>(c.behind_lost)).load(std::memory_order_relaxed);
}

// The overlap policy. Whether the process may write behind: two or more CPUs it may use.
bool overlap_possible();
// What the policy sees of the CPUs this process may use: the time they spent idle over the time
// between two looks at /proc/stat, whoever else runs on the machine. Steal time (a virtual
// machine's CPU taken by its host) counts as busy.
class CpuWatch {
 public:
  // Whether the writer thread would find a CPU of its own among them: at least one idle on
  // average since the last look, or half of one while blocks are written `behind` already.
  bool spare(Load& load, bool behind);
  bool answer() const { return spare_; }  // the last answer
  // Whether the last answer is known rather than guessed: from a look over time, or from the tasks
  // ready to run where they are those of this process's CPUs.
  bool known() const { return known_; }

 private:
  struct Sample {
    std::int64_t idle = 0, busy = 0, steal = 0;  // ticks of the CPUs this process may use
    std::int64_t cpus = 0;                       // how many of them /proc/stat shows
    std::int64_t machine = 0;                    // CPUs /proc/stat shows
    std::int64_t running = 0;                    // tasks ready to run on the machine
  };
  bool read(Load& load, Sample& s);
  std::string text_;
  std::vector<int> cpus_;
  Sample last_;
  bool seen_ = false;
  bool spare_ = true;
  bool known_ = false;
};
// Whether a block of this connection is to be written behind now.
bool overlaps(Connection& c);
// Switches to reading at the current position, writing out what waits first (kept in the buffer
// as file content, so a backspace after writes stays in memory). False when a write failed.
bool to_reading(Connection& c);
// Switches to writing at the current position; the file is cut there, so it ends after what is
// written next. False when the file cannot be written.
bool to_writing(Connection& c);
// The 4-byte marker at file offset `off`, from the buffer when it holds it; false when unreadable.
bool marker_at(Connection& c, std::int64_t off, std::int32_t& m);
// Looks up the size of a file this connection writes again (another writer may have made it grow).
void refresh_size(Connection& c);
// Moves the reading position to file offset `off`, within the buffer when it holds it.
void seek_to(Connection& c, std::int64_t off);

}  // namespace detail
}  // namespace fld
