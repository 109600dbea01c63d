// Formatted records: lines of text ended by a line feed, with no carriage control.
#include <string.h>

#include <algorithm>
#include <cstring>

#include "units/connection.h"

namespace fld {

Io Units::read_line(int unit, std::span<char> item) {
  Connection& c = use(unit, Form::formatted);
  std::fill(item.begin(), item.end(), ' ');
  const std::int64_t start = c.pos();
  if (!detail::to_reading(c)) {
    set_fault(c, start, "cannot write what was waiting: %s", std::strerror(c.err));
    return Io::error;
  }
  c.keep_from = start;
  std::size_t got = 0;
  bool any = false;
  for (;;) {
    const std::int64_t avail = detail::fill(c, 1);
    if (avail < 0) {
      read_fault(c, c.pos());
      return Io::error;
    }
    if (avail == 0) {
      if (!any) return Io::end;
      break;  // a last line without its line feed still counts
    }
    any = true;
    const char* p = c.buf.get() + c.bpos;
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(avail)));
    const std::size_t n = nl ? static_cast<std::size_t>(nl - p) : static_cast<std::size_t>(avail);
    const std::size_t k = std::min(n, item.size() - got);
    std::memcpy(item.data() + got, p, k);
    got += k;
    c.bpos += nl ? n + 1 : n;
    if (nl) break;
  }
  if (c.record >= 0) ++c.record;
  return Io::ok;
}

void Units::write(int unit, const Fmt& f) {
  Connection& c = use(unit, Form::formatted);
  const std::string_view text = f.text();
  bool ok =
      detail::to_writing(c) && detail::put(c, text.data(), text.size()) && detail::put(c, "\n", 1);
  if (c.record >= 0)
    c.record += 1 + static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  // The listing, and any file opened for appending, is written out at once, one system call for
  // the write: it is current while a long run goes on, and runs that append to one file
  // interleave whole lines.
  if (ok && (unit == 6 || c.appending)) ok = detail::write_out(c);
  if (!ok) fail(c, "cannot write", c.err);
}

// Steps back to the start of the line that ends just before the position.
void Units::backspace_line(Connection& c) {
  std::int64_t at = c.pos() - 1;  // the line feed that ends the previous line
  char chunk[4096];
  while (at > 0) {
    const std::int64_t from =
        std::max<std::int64_t>(at - static_cast<std::int64_t>(sizeof chunk), 0);
    const auto n = static_cast<std::size_t>(at - from);
    if (c.mode == Connection::Mode::reading && from >= c.bstart) {
      std::memcpy(chunk, c.buf.get() + (from - c.bstart), n);
    } else if (!c.seekable || c.file->read(chunk, n, from) != static_cast<std::int64_t>(n)) {
      fail(c, "cannot step back over the previous line", 0);
    }
    const void* nl = memrchr(chunk, '\n', n);
    if (nl) {
      at = from + (static_cast<const char*>(nl) - chunk) + 1;
      break;
    }
    at = from;
  }
  detail::seek_to(c, std::max<std::int64_t>(at, 0));
}

}  // namespace fld
