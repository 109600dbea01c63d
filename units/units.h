// Numbered sequential units: the one path by which the system reads and writes files and the
// terminal. Each connection has a buffer of its own, so records cost no system call of their own.
//
// Unformatted records are framed as a gfortran-compiled program frames them: a 4-byte signed
// leading marker holding the byte count, the bytes, a trailing marker with the same count. A
// record longer than the subrecord limit is split into pieces framed alike; a negative leading
// marker says another piece follows, a negative trailing marker that a piece came before.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "units/convert.h"
#include "units/fault.h"
#include "units/file.h"
#include "units/fmt.h"

namespace fld {

enum class Io { ok, end, error };
enum class Form { unknown, formatted, unformatted };
// The way a unit whose file is not a regular one (a pipe, FIFO, socket or character device) is
// opened: for reading alone, for writing alone, or both. A process that held both ends of its own
// pipe would never see its end, nor its reader go away. Regular files are opened read-write
// whatever is asked (read-only when they cannot be written), so that they can be rewritten.
enum class Access { read_write, read, write };

// Write-behind for regular files: a full buffer is written by a background thread while the next
// one fills. `automatic` writes behind when the process may run on two or more CPUs and one of
// them is to spare; `on` always (for tests), `off` never. Pipes, devices and files opened
// for appending are always written on the calling thread.
enum class Overlap { off, automatic, on };

struct Connection;  // one unit's file, buffer and position

class Units {
 public:
  static constexpr std::int64_t kMaxSubrecord = 2147483639;  // 2^31 - 9, gfortran's limit
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  // The unit numbers 0 ... units - 1 (1 ... kUnits of them); units 5 and 6, when there are such,
  // start connected to standard input and output.
  explicit Units(const Convert& convert = {}, std::size_t buffer_bytes = kBufferBytes,
                 Overlap overlap = Overlap::automatic, int units = kUnits);
  ~Units();
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  // Connects `unit` to `name` (trailing blanks ignored), creating the file when it is missing and
  // never emptying it, positioned at its start. A failure ends the run with a diagnostic. A FIFO
  // opened for reading waits for its writer, one opened for writing for its reader.
  void open(int unit, std::string_view name, Form form, Access access = Access::read_write);
  // The same, positioned after the last record of an existing file, every write landing at the
  // file's end (O_APPEND), each formatted write in one system call, so that programs appending to
  // one file interleave whole lines; a file that is not regular is opened for writing alone.
  // Returns 0 or the errno value of the failure instead of ending the run, as open_existing does.
  [[nodiscard]] int open_append(int unit, std::string_view name, Form form);
  // Connects an existing file only, one that is not regular for reading alone. Returns 0, or the
  // errno value of the failure (a missing file, say); a unit whose open failed keeps the
  // connection it had.
  [[nodiscard]] int open_existing(int unit, std::string_view name, Form form);
  // Connects `unit` to `name` for writing, the file created when missing and emptied when it
  // exists. Returns 0 or the errno value of the failure instead of ending the run.
  [[nodiscard]] int open_replace(int unit, std::string_view name, Form form);
  // Connects `unit` to the open descriptor `fd`, which it then owns and closes, naming it `name`
  // in faults. Returns 0 or the errno value of the failure (a directory, say); the descriptor is
  // closed either way.
  [[nodiscard]] int adopt(int unit, int fd, std::string_view name, Form form);
  // Connects `unit` to `file`, which it then owns, naming it `name` in faults; as open_existing,
  // positioned at its start. Returns 0.
  [[nodiscard]] int adopt(int unit, std::unique_ptr<File> file, std::string_view name, Form form);
  // An unformatted unit that reads a pipe or device (which cannot be read again), first used after
  // this call, has a buffer that holds records of `bytes` together and a quarter of the standard
  // buffer beside them, so that two backspaces over a pair of that size stay in memory. By default
  // it has the standard buffer, and a pair longer than that cannot be stepped back over.
  void set_stream_reach(std::size_t bytes) { stream_reach_ = bytes; }
  // Hands every byte written so far to the system. Io::error, described by fault(), when some
  // could not be written (a full disk, say); the run goes on, and every later write fails too.
  [[nodiscard]] Io flush(int unit);
  // Ends a connection and keeps the file. A failed flush or close ends the run with a diagnostic.
  void close(int unit);
  // Ends a connection, writing out what waits, as close does, but describes a failed write or
  // close by fault() and hands back Io::error instead of ending the run or printing. The unit is
  // closed either way.
  [[nodiscard]] Io close_checked(int unit);
  // Flushes and closes every unit; false when one could not be flushed or closed (each failure is
  // described on standard error). Safe to call again. When the run has `failed`, or a unit cannot
  // be written out, a regular file that an open of a unit created and that is still empty is
  // removed first: a run that fails leaves no file behind that it made and never wrote.
  bool close_all(bool failed = false);

  void rewind(int unit);  // positions before the first record
  // Positions a unit of a regular file at byte `offset`, for reading, before a record whose number
  // is then not known. False, the unit left as it was, for a pipe or device, an offset outside the
  // file, or bytes waiting to be written that cannot be.
  [[nodiscard]] bool seek(int unit, std::int64_t offset);
  void backspace(int unit);  // positions before the previous record; no-op at the start
  void end_file(int unit);   // ends the file at the current position
  // The records written so far make a sound file: should a later write be lost, the file is cut
  // back to the last place so marked before the loss, never left ending inside a record or
  // between records that belong together. A unit never marked keeps what was written.
  void mark_whole(int unit);
  // Reads the next record: its first 8 * words.size() bytes into `words`, the rest skipped; an
  // empty span skips the record. End of file only at a record boundary; a shorter record or broken
  // framing is an error, described by fault(). Nothing is printed.
  [[nodiscard]] Io read_words(int unit, std::span<std::int64_t> words);
  // Reads the next record as read_words reads its first `want` bytes, without copying them: when
  // the unit is in host byte order and the record is one piece of at least `want` bytes lying
  // whole in the unit's buffer, the address of its bytes there, which stays valid until the unit's
  // next request. nullptr otherwise, and nothing is read (nor asked of the system): read_words
  // then reads the record, and tells what is wrong with it.
  [[nodiscard]] const char* read_in_place(int unit, std::int64_t want);
  // Writes one record; the file then ends after it. Error when the bytes cannot be written.
  [[nodiscard]] Io write_words(int unit, std::span<const std::int64_t> words);
  // Room for records that the caller lays out itself, straight in the unit's buffer: `bytes` free
  // bytes at the end of the buffer of a host-order unit that is writing unformatted records
  // already, none of whose writes has failed, and whose records of up to `longest` bytes are not
  // split. nullptr for any other unit, and when the buffer has not that much room left: the
  // records then go by write_words, which hands the full buffer to the system (and tells a
  // failure of that). The room is valid until the unit's next request; nothing put there is
  // written until commit().
  [[nodiscard]] char* claim(int unit, std::size_t bytes, std::size_t longest);
  // Frames the records the caller put in the room claim() gave, as write_words frames them:
  // `repeats` times one record of each of `sizes` bytes, back to back, each taking framed(size)
  // bytes with its own bytes standing kBytesAt past its place (its leading marker goes before
  // them). They count as written.
  void commit(int unit, std::span<const std::size_t> sizes, std::int64_t repeats);
  // The bytes a record of `bytes` bytes takes in claimed room, and where in them its bytes begin.
  static constexpr std::size_t kBytesAt = 4;
  static constexpr std::size_t framed(std::size_t bytes) { return bytes + 2 * kBytesAt; }
  // The bytes the last record read held, all its pieces together, however many were taken.
  std::int64_t record_bytes() const { return record_bytes_; }
  // The byte offset of the unit's position: where its next record or line begins.
  std::int64_t position(int unit);
  // The bytes of the unit's file when it is a regular one, else -1.
  std::int64_t size(int unit) const;

  // Reads the next line into `item`: its first item.size() characters, blank-filled when shorter.
  [[nodiscard]] Io read_line(int unit, std::span<char> item);
  // Writes the lines of one formatted write. A failure ends the run with a diagnostic.
  void write(int unit, const Fmt& f);

  // What went wrong in the last read or write that returned Io::error: the file, the record
  // (when known) and byte offset, and what is wrong. A read fault is of kind framing, with the
  // words asked for and found when the record was shorter than the read asked; a write fault is
  // of kind write.
  const Fault& fault() const { return fault_; }
  // Where the unit's next record begins: its number from 1 (0 when not known) and byte offset.
  struct Place {
    std::int64_t record = 0, offset = 0;
  };
  Place place(int unit);
  // A fault of `kind` found by the caller at the unit's current position.
  Fault fault_here(int unit, FaultKind kind, std::string what);
  // After a read of the unit's file failed: what the file seems to be, as one line that names
  // it, when its first bytes show another kind of file ("in.nc is a netCDF file, not a field
  // file") or a first record framed soundly only in the other byte order ("in.fld: the file
  // looks big-endian; set GFORTRAN_CONVERT_UNIT=big_endian"). Empty otherwise, and for anything
  // but a regular file. Reads the file's first bytes, leaving the unit where it is.
  std::string_view file_kind(int unit);
  // Ends the run with the fault's line on standard error, as a failing request without a status
  // does.
  [[noreturn]] void fail_with(const Fault& fault);
  // Says the last fault's line on standard error, as the unit's own: its close says it no more.
  // A routine that ends the run on a failed write says so first, before the abort notice.
  void tell_fault(int unit);
  bool connected(int unit) const;
  std::string_view name(int unit) const;
  // The name as messages show it, control characters escaped (detail::shown_name).
  std::string_view shown_name(int unit) const;
  bool big_endian(int unit) const { return convert_.big_endian(unit); }
  // Splits longer records into pieces of at most `bytes` bytes (1 ... kMaxSubrecord).
  void set_max_subrecord(std::int64_t bytes);

 private:
  Connection& use(int unit, Form form);  // the connection, default-connected on first use
  Connection& ready(int unit);           // use() for records, quick once the unit is in use
  [[gnu::noinline]] Io write_any(int unit,
                                 std::span<const std::int64_t> words);  // write_words' slow path
  // The connection of a unit whose records of up to `longest` bytes go straight into its buffer,
  // `bytes` of them: the one test of the quick way of writing. nullptr when they cannot.
  Connection* direct(int unit, std::size_t bytes, std::size_t longest);
  Connection& at(int unit);
  void connect_default(int unit, Form form);
  int attach(int unit, std::string_view name, Form form, int how, Access access);
  int connect_fd(int unit, int fd, std::string_view name, Form form, int how);
  void connect(int unit, std::unique_ptr<File> file, std::string_view name, Form form, int how);
  bool release(Connection& c);
  void remove_if_unwritten(const Connection& c);
  // A fault of reading (framing) or writing (write) at `offset`, in the unit's next record, or in
  // `record` (0: not known).
  [[gnu::format(printf, 4, 5)]] void set_fault(const Connection& c, std::int64_t offset,
                                               const char* what, ...);
  [[gnu::format(printf, 4, 5)]] void set_write_fault(const Connection& c, std::int64_t offset,
                                                     const char* what, ...);
  [[gnu::format(printf, 6, 7)]] void set_fault_at(const Connection& c, FaultKind kind,
                                                  std::int64_t record, std::int64_t offset,
                                                  const char* what, ...);
  void vset_fault(const Connection& c, FaultKind kind, std::int64_t record, std::int64_t offset,
                  const char* what, va_list ap);
  [[noreturn]] void fail(Connection& c, const char* what, int err);
  void read_fault(const Connection& c, std::int64_t offset);  // a read call that failed

  // The record at the buffer's position, when it is one piece of at least `want` bytes lying
  // whole in the buffer: taken (counted, the position past it), the address of its bytes.
  // nullptr otherwise, and nothing taken.
  const char* take_whole(Connection& c, std::int64_t want);
  Io read_record(Connection& c, char* dst, std::int64_t want);
  Io write_record(Connection& c, const char* src, std::int64_t bytes);
  void backspace_record(Connection& c);
  void backspace_line(Connection& c);

  Convert convert_;
  std::size_t buffer_bytes_;
  bool behind_;    // regular files are written behind
  bool adaptive_;  // only while the process's CPUs have one to spare
  std::size_t stream_reach_ = 0;
  std::int64_t max_subrecord_ = kMaxSubrecord;
  int units_;
  std::unique_ptr<Connection[]> conn_;
  Fault fault_;
  char kind_buf_[640] = {};
  std::int64_t record_bytes_ = 0;
};

namespace detail {
extern Units* the_units;
Units& make_units();
}  // namespace detail

// The process-wide units, made on first use (GFORTRAN_CONVERT_UNIT is read then) and never
// destroyed.
inline Units& units() { return detail::the_units ? *detail::the_units : detail::make_units(); }

}  // namespace fld
