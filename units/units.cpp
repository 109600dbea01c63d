// Connections of the numbered units: opening, closing, positioning, and the diagnostics of
// requests that carry no status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/runtime.h"
#include "runtime/stderr_write.h"
#include "units/connection.h"

namespace fld {
namespace {

constexpr std::size_t kFormattedBuffer = std::size_t{64} << 10;
enum How { kCreate, kAppend, kExisting, kReplace };

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  char line[768];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof line - 2);
  line[len++] = '\n';
  detail::write_stderr({line, len});
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A regular file (or a missing one, created) is opened read-write when it can, else read-only (an
// input the user may not change), else write-only, as a Fortran open without an ACTION does; an
// existing one opened to be read, read-only. A
// pipe, FIFO, socket or character device is opened the one way the caller asks for. `created` is
// true when this open made the file: a missing one is created exclusively, so that a file someone
// else made meanwhile is never taken for this run's own.
int open_fd(const std::string& path, bool create, bool append, bool empty, Access access, int& fd,
            bool& created) {
  const int c = (create ? O_CREAT : 0) | (empty ? O_TRUNC : 0);
  const int a = append ? O_APPEND : 0;
  created = false;
  struct stat st {};
  const bool exists = access != Access::read_write && ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    fd = ::open(path.c_str(), (access == Access::read ? O_RDONLY : O_WRONLY | a) | O_CLOEXEC);
    return fd < 0 ? errno : 0;
  }
  // An existing file that is only read is opened for reading alone: an immutable file reads, and
  // nothing that watches files takes a read for a change.
  if (access == Access::read && (exists || !create)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? errno : 0;
  }
  if (create && !empty) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | a | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return 0;
    }
    // Any other failure is met again below, where its reason is told.
  }
  fd = ::open(path.c_str(), O_RDWR | c | a | O_CLOEXEC, 0666);
  if (fd >= 0) return 0;
  // The reason given is that of the read-write open: an output that cannot be written is refused
  // here, for what it is, and never opened read-only to fail at its first write.
  const int err = errno;
  if (access != Access::write && (err == EACCES || err == EROFS || err == EISDIR))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && err == EACCES) fd = ::open(path.c_str(), O_WRONLY | c | a | O_CLOEXEC, 0666);
  return fd < 0 ? err : 0;
}

}  // namespace

Units::Units(const Convert& convert, std::size_t buffer_bytes, Overlap overlap, int units)
    : convert_(convert),
      buffer_bytes_(std::max<std::size_t>(buffer_bytes, 16)),
      behind_(overlap == Overlap::on ||
              (overlap == Overlap::automatic && detail::overlap_possible())),
      adaptive_(overlap == Overlap::automatic),
      units_(std::clamp(units, 1, kUnits)),
      conn_(std::make_unique<Connection[]>(static_cast<std::size_t>(units_))) {
  if (units_ <= 6) return;
  Connection& in = conn_[5];
  in.open = true;
  in.file = posix_file(0, false, false);
  in.form = Form::formatted;
  in.name = in.shown = "standard input";
  Connection& out = conn_[6];
  out.open = true;
  out.file = posix_file(1, false, false);
  out.form = Form::formatted;
  out.name = out.shown = "standard output";
}

Units::~Units() {
  for (int u = 0; u < units_; ++u) {
    Connection& c = conn_[u];
    if (!c.open) continue;
    if (c.mode == Connection::Mode::writing) detail::write_out(c);
    detail::settle(c);
    (void)c.file->close();
  }
}

Connection& Units::at(int unit) {
  if (unit < 0 || unit >= units_) {
    say("unit %d is outside the unit numbers 0 ... %d", unit, units_ - 1);
    abort_run();
  }
  return conn_[unit];
}

std::int64_t Units::position(int unit) { return at(unit).pos(); }

std::int64_t Units::size(int unit) const { return connected(unit) ? conn_[unit].size : -1; }

Units::Place Units::place(int unit) {
  const Connection& c = at(unit);
  return {c.record >= 0 ? c.record + 1 : 0, c.pos()};
}

bool Units::connected(int unit) const { return unit >= 0 && unit < units_ && conn_[unit].open; }

std::string_view Units::name(int unit) const {
  return connected(unit) ? std::string_view(conn_[unit].name) : std::string_view();
}

std::string_view Units::shown_name(int unit) const {
  return connected(unit) ? std::string_view(conn_[unit].shown) : std::string_view();
}

void Units::set_max_subrecord(std::int64_t bytes) {
  max_subrecord_ = std::clamp<std::int64_t>(bytes, 1, kMaxSubrecord);
}

Connection& Units::use(int unit, Form form) {
  Connection& c = at(unit);
  if (!c.open) connect_default(unit, form);
  if (c.form == Form::unknown) c.form = form;
  if (form != Form::unknown && c.form != form) {
    say("%s (unit %d): a %s transfer on a unit connected for %s records", c.shown.c_str(), unit,
        form == Form::formatted ? "formatted" : "unformatted",
        c.form == Form::formatted ? "formatted" : "unformatted");
    abort_run();
  }
  if (!c.buf) {
    c.cap = c.form == Form::formatted ? std::min(buffer_bytes_, kFormattedBuffer) : buffer_bytes_;
    // A pipe input keeps the records it may step back over, with room to read on beside them.
    const std::size_t reach = stream_reach_ + buffer_bytes_ / 4;
    if (c.form == Form::unformatted && c.reads_only && !c.seekable && reach > c.cap) {
      try {
        c.buf = page_bytes(reach);
        c.cap = reach;
      } catch (const std::bad_alloc&) {  // the standard buffer, and a refusal if a pair passes it
      }
    }
    if (!c.buf) c.buf = page_bytes(c.cap);
  }
  return c;
}

// A unit used before any open is connected to fort.N in the working directory.
void Units::connect_default(int unit, Form form) {
  char name[32];
  std::snprintf(name, sizeof name, "fort.%d", unit);
  const int err = attach(unit, name, form, kCreate, Access::read_write);
  if (err != 0) {
    say("cannot open %s for unit %d: %s", name, unit, std::strerror(err));
    abort_run();
  }
}

// The file is opened before the unit lets go of its old connection: a failed open leaves the unit
// as it was (standard output stays standard output).
int Units::attach(int unit, std::string_view name, Form form, int how, Access access) {
  at(unit);  // a unit number outside the range is refused before any file is opened
  const std::string path(trim_blanks(name));
  int fd = -1;
  bool created = false;
  if (const int err =
          open_fd(path, how != kExisting, how == kAppend, how == kReplace, access, fd, created);
      err != 0)
    return err;
  const int err = connect_fd(unit, fd, path, form, how);
  if (err == 0) conn_[unit].created = created && conn_[unit].seekable;
  return err;
}

int Units::connect_fd(int unit, int fd, std::string_view name, Form form, int how) {
  Connection& c = at(unit);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return err;
  }
  // Writing out the old connection can change the size, when it was the same file.
  if (c.open && (!release(c) || ::fstat(fd, &st) != 0)) abort_run();
  const int flags = ::fcntl(fd, F_GETFL);
  connect(unit, posix_file(fd, S_ISREG(st.st_mode), true), name, form, how);
  c.reads_only = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  return 0;
}

void Units::connect(int unit, std::unique_ptr<File> file, std::string_view name, Form form,
                    int how) {
  Connection& c = conn_[unit];
  c = Connection{};
  c.open = true;
  c.seekable = file->regular();
  c.reserves = c.seekable && file->reserving_pays();
  c.size = c.seekable ? file->size() : -1;
  c.file = std::move(file);
  c.form = form;
  c.big = convert_.big_endian(unit);
  c.name = std::string(name);
  c.shown = detail::shown_name(name);
  c.appending = how == kAppend;
  c.written = how == kAppend;  // other programs may append to it as well
  c.behind = behind_ && c.seekable && !c.appending;
  c.adaptive = adaptive_;
  if (how == kAppend && c.seekable) {
    c.bstart = c.size;
    c.record = c.size > 0 ? -1 : 0;
  }
}

int Units::adopt(int unit, std::unique_ptr<File> file, std::string_view name, Form form) {
  Connection& c = at(unit);
  if (c.open && !release(c)) abort_run();
  connect(unit, std::move(file), name, form, kExisting);
  return 0;
}

void Units::open(int unit, std::string_view name, Form form, Access access) {
  if (const int err = attach(unit, name, form, kCreate, access); err != 0) {
    say("cannot open %s for unit %d: %s", detail::shown_name(trim_blanks(name)).c_str(), unit,
        std::strerror(err));
    abort_run();
  }
}

int Units::open_append(int unit, std::string_view name, Form form) {
  return attach(unit, name, form, kAppend, Access::write);
}

int Units::open_existing(int unit, std::string_view name, Form form) {
  return attach(unit, name, form, kExisting, Access::read);
}

int Units::open_replace(int unit, std::string_view name, Form form) {
  return attach(unit, name, form, kReplace, Access::write);
}

int Units::adopt(int unit, int fd, std::string_view name, Form form) {
  if (fd < 0) return EBADF;
  return connect_fd(unit, fd, name, form, kExisting);
}

// Writes out, closes and forgets a connection. False when bytes were lost or the close failed;
// each such failure is described on standard error once.
bool Units::release(Connection& c) {
  bool ok = c.mode != Connection::Mode::writing || detail::write_out(c);
  ok = detail::settle(c) && ok;
  if (!ok && !c.reported) {
    say("%s: cannot write: %s", c.shown.c_str(), std::strerror(c.err));
    c.reported = true;
  }
  ok = ok && !c.write_failed;
  if (const int err = c.file->close(); err != 0) {
    say("%s: cannot close: %s", c.shown.c_str(), std::strerror(err));
    ok = false;
  }
  c = Connection{};
  return ok;
}

Io Units::flush(int unit) {
  Connection& c = at(unit);
  if (!c.open || c.mode != Connection::Mode::writing) return Io::ok;
  // After the block in flight: a failure of it leaves the position where its bytes began.
  detail::settle(c);
  c.lost_at = -1;  // told here, if it failed
  const std::int64_t from = c.bstart;
  if (detail::write_out(c)) return Io::ok;
  // The bytes lost start at `from`; which records they held is not known here.
  set_fault_at(c, FaultKind::write, 0, from, "cannot write: %s", std::strerror(c.err));
  c.reported = true;  // the caller tells
  return Io::error;
}

Io Units::close_checked(int unit) {
  Connection& c = at(unit);
  if (!c.open) return Io::ok;
  bool ok = flush(unit) == Io::ok;
  detail::settle(c);
  if (ok && c.write_failed) {  // a write already refused, whose bytes never reached the buffer
    set_fault_at(c, FaultKind::write, 0, c.pos(), "cannot write: %s", std::strerror(c.err));
    ok = false;
  }
  if (const int err = c.file->close(); err != 0 && ok) {
    set_fault_at(c, FaultKind::write, 0, c.pos(), "cannot close: %s", std::strerror(err));
    ok = false;
  }
  c = Connection{};
  return ok ? Io::ok : Io::error;
}

void Units::close(int unit) {
  Connection& c = at(unit);
  if (c.open && !release(c)) abort_run();
}

bool Units::close_all(bool failed) {
  bool ok = true;
  // Whether the run failed is known only once every unit is written out.
  for (int u = 0; u < units_; ++u) {
    Connection& c = conn_[u];
    if (!c.open) continue;
    if (c.mode == Connection::Mode::writing && !detail::write_out(c)) ok = false;
    if (!detail::settle(c)) ok = false;
  }
  if (failed || !ok)
    for (int u = 0; u < units_; ++u)
      if (conn_[u].open) remove_if_unwritten(conn_[u]);
  for (int u = 0; u < units_; ++u)
    if (conn_[u].open && !release(conn_[u])) ok = false;
  return ok;
}

// A file this connection created that is still empty holds nothing of the run: a failed run
// leaves no such file behind. It is removed only while its name still leads to the file that was
// created, never to one put there under that name since.
void Units::remove_if_unwritten(const Connection& c) {
  struct stat named {};
  if (!c.created || c.file->size() != 0 || !c.file->is(c.dev, c.ino)) return;
  if (::lstat(c.name.c_str(), &named) == 0 && named.st_dev == c.dev && named.st_ino == c.ino)
    ::unlink(c.name.c_str());
}

void Units::rewind(int unit) {
  Connection& c = use(unit, Form::unknown);
  if (!detail::to_reading(c)) fail(c, "cannot write", c.err);
  if (c.bstart != 0 && !c.seekable) fail(c, "cannot rewind", ESPIPE);
  detail::seek_to(c, 0);
  c.record = 0;
  c.keep_from = -1;
}

bool Units::seek(int unit, std::int64_t offset) {
  Connection& c = use(unit, Form::unknown);
  if (!c.seekable || offset < 0 || offset > std::max(c.size, c.pos()) || !detail::to_reading(c))
    return false;
  detail::seek_to(c, offset);
  c.record = -1;
  c.keep_from = -1;
  return true;
}

void Units::end_file(int unit) {
  Connection& c = use(unit, Form::unknown);
  if (!detail::to_reading(c)) fail(c, "cannot write", c.err);
  const std::int64_t at = c.pos();
  if (c.seekable && c.size > at) {
    if (const int err = c.file->truncate(at); err != 0) fail(c, "cannot end the file", err);
    c.size = at;
  }
  c.blen = c.bpos = static_cast<std::size_t>(at - c.bstart);
}

void Units::mark_whole(int unit) {
  Connection& c = at(unit);
  c.whole_end = c.pos();
  if (c.mode != Connection::Mode::writing || c.whole_end == c.bstart)
    c.whole_at_buffer = c.whole_end;
}

void Units::backspace(int unit) {
  Connection& c = use(unit, Form::unknown);
  if (!detail::to_reading(c)) fail(c, "cannot write", c.err);
  if (c.pos() == 0) return;
  if (c.form == Form::formatted)
    backspace_line(c);
  else
    backspace_record(c);
  if (c.record > 0) --c.record;
}

void Units::vset_fault(const Connection& c, FaultKind kind, std::int64_t record,
                       std::int64_t offset, const char* what, va_list ap) {
  char text[512];
  const int n = std::vsnprintf(text, sizeof text, what, ap);
  fault_ = {};
  fault_.kind = kind;
  fault_.file = c.name;
  fault_.shown = c.shown;
  fault_.record = record >= 1 ? record : 0;
  fault_.offset = offset;
  const int len = std::clamp(n, 0, static_cast<int>(sizeof text) - 1);
  fault_.what.assign(text, static_cast<std::size_t>(len));
}

void Units::set_fault(const Connection& c, std::int64_t offset, const char* what, ...) {
  va_list ap;
  va_start(ap, what);
  vset_fault(c, FaultKind::framing, c.record >= 0 ? c.record + 1 : 0, offset, what, ap);
  va_end(ap);
}

void Units::set_write_fault(const Connection& c, std::int64_t offset, const char* what, ...) {
  va_list ap;
  va_start(ap, what);
  vset_fault(c, FaultKind::write, c.record >= 0 ? c.record + 1 : 0, offset, what, ap);
  va_end(ap);
}

void Units::set_fault_at(const Connection& c, FaultKind kind, std::int64_t record,
                         std::int64_t offset, const char* what, ...) {
  va_list ap;
  va_start(ap, what);
  vset_fault(c, kind, record, offset, what, ap);
  va_end(ap);
}

Fault Units::fault_here(int unit, FaultKind kind, std::string what) {
  const Connection& c = at(unit);
  Fault f;
  f.kind = kind;
  f.file = c.name;
  f.shown = c.shown;
  f.record = c.record >= 0 ? c.record + 1 : 0;
  f.offset = c.pos();
  f.what = std::move(what);
  return f;
}

void Units::fail_with(const Fault& fault) {
  const std::string line = fault.line();
  say("%s", line.c_str());
  abort_run();
}

void Units::tell_fault(int unit) {
  const std::string line = fault_.line();
  say("%s", line.c_str());
  at(unit).reported = true;
}

// A file only read that no longer holds what it held when it was opened is named as such: its
// end, or what stands there now, is not the end of its records.
void Units::read_fault(const Connection& c, std::int64_t offset) {
  if (c.changed_to >= 0)
    set_fault(
        c, offset,
        "the file held %lld bytes when it was opened but holds %lld now: it was changed while "
        "being read; read it again once nothing writes it",
        static_cast<long long>(c.size), static_cast<long long>(c.changed_to));
  else
    set_fault(c, offset, "read failed: %s", std::strerror(c.err));
}

void Units::fail(Connection& c, const char* what, int err) {
  if (err != 0)
    say("%s: %s: %s", c.shown.c_str(), what, std::strerror(err));
  else
    say("%s: %s", c.shown.c_str(), what);
  c.reported = true;
  abort_run();
}

namespace detail {

Units* the_units = nullptr;

Units& make_units() {
  // Regular files are written behind when the process may run on two or more CPUs;
  // FIELD_OVERLAP=off keeps every write on the calling thread, =on writes behind even on one CPU
  // or a busy machine (for tests).
  const char* env = std::getenv("FIELD_OVERLAP");
  const std::string_view want = env != nullptr ? env : "";
  const Overlap overlap = want == "off"  ? Overlap::off
                          : want == "on" ? Overlap::on
                                         : Overlap::automatic;
  the_units = new Units(Convert::from_environment(), Units::kBufferBytes, overlap);
  // The end of the run reaches the units through these.
  set_unit_hooks(
      {[](std::string_view line) { units().write(6, Fmt().lit(line)); },
       [](bool failed) { return the_units == nullptr || the_units->close_all(failed); }});
  return *the_units;
}

}  // namespace detail

}  // namespace fld
