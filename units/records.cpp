// Unformatted records and their framing on disk.
//
// A record is one or more pieces, each a 4-byte signed leading marker, the bytes, and a trailing
// marker. Every marker holds the piece's byte count; a leading marker is negated when another
// piece follows, a trailing one when a piece came before. A single-piece record has two equal
// positive markers; an empty record is two markers of 0. Records are split only when longer than
// the subrecord limit, and never end with an empty piece.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/runtime.h"
#include "units/connection.h"

namespace fld {
namespace {

std::int32_t load_marker(const Connection& c, const char* p) {
  std::uint32_t u;
  std::memcpy(&u, p, 4);
  return static_cast<std::int32_t>(c.big ? detail::swap32(u) : u);
}

// Bytes [from, from + n) of the record image of `words`, each word most significant byte first.
// A piece boundary may fall inside a word, so the words are turned over in small batches first.
bool put_swapped(Connection& c, const std::int64_t* words, std::int64_t from, std::int64_t n) {
  constexpr std::int64_t kBatch = 512;
  std::uint64_t tmp[kBatch];
  while (n > 0) {
    const std::int64_t w0 = from / 8;
    const std::int64_t w1 = std::min(w0 + kBatch, (from + n + 7) / 8);
    for (std::int64_t w = w0; w < w1; ++w)
      tmp[w - w0] = detail::swap64(static_cast<std::uint64_t>(words[w]));
    const std::int64_t skip = from - w0 * 8;
    const std::int64_t len = std::min(n, (w1 - w0) * 8 - skip);
    if (!detail::put(c, reinterpret_cast<const char*>(tmp) + skip, static_cast<std::size_t>(len)))
      return false;
    from += len;
    n -= len;
  }
  return true;
}

void swap_words(std::span<std::int64_t> words) {
  for (auto& w : words)
    w = static_cast<std::int64_t>(detail::swap64(static_cast<std::uint64_t>(w)));
}

// A label record's 64 bytes as four vector moves: a copy of a size known here is otherwise made
// a string-move instruction, whose start-up alone costs more than the copy.
void copy_record(char* to, const char* from, std::size_t bytes) {
#if defined(__SSE2__)
  if (bytes == 64) {
    const auto* f = reinterpret_cast<const __m128i_u*>(from);
    auto* t = reinterpret_cast<__m128i_u*>(to);
    const __m128i a = _mm_loadu_si128(f), b = _mm_loadu_si128(f + 1), c = _mm_loadu_si128(f + 2),
                  d = _mm_loadu_si128(f + 3);
    _mm_storeu_si128(t, a);
    _mm_storeu_si128(t + 1, b);
    _mm_storeu_si128(t + 2, c);
    _mm_storeu_si128(t + 3, d);
    return;
  }
#endif
  detail::copy_bytes(to, from, bytes);
}

// Whether n bytes go straight to the end of the buffer: a host-order connection none of whose
// writes has failed, with that much room left.
bool lays_direct(const Connection& c, std::size_t n) {
  return !c.big && !c.write_failed && !detail::behind_failed(c) && c.cap - c.blen >= n;
}

void store_marker(char* at, std::int64_t m, bool big) {
  auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(m));
  if (big) u = detail::swap32(u);
  std::memcpy(at, &u, 4);
}

// One piece of a record, bytes [from, from + n) of it: `bytes` the record's bytes, or nullptr
// when they stand in the buffer already, where this piece's bytes go.
struct Piece {
  const char* bytes;
  std::int64_t from;
  std::size_t n;
};

// The one writer of record framing: a piece's leading marker, its bytes and its trailing marker.
// Straight into the buffer when they fit there as they are (kFits: the caller knows they do);
// else through the byte stream, which hands the full buffer over (and tells a failure), and turns
// big-endian words over. False when bytes were lost.
template <bool kFits = false>
bool emit_piece(Connection& c, std::int64_t lead, std::int64_t tail, const Piece& p) {
  if (kFits || lays_direct(c, p.n + 8)) {
    char* const at = c.buf.get() + c.blen;
    store_marker(at, lead, false);
    if (p.bytes != nullptr) copy_record(at + 4, p.bytes + p.from, p.n);
    store_marker(at + 4 + p.n, tail, false);
    c.blen += p.n + 8;
    return true;
  }
  char m[4];
  store_marker(m, lead, c.big);
  if (!detail::put(c, m, 4)) return false;
  const bool put = c.big ? put_swapped(c, reinterpret_cast<const std::int64_t*>(p.bytes), p.from,
                                       static_cast<std::int64_t>(p.n))
                         : detail::put(c, p.bytes + p.from, p.n);
  if (!put) return false;
  store_marker(m, tail, c.big);
  return detail::put(c, m, 4);
}

}  // namespace

// The connection of an unformatted unit that is ready for records, without the checks of use().
Connection& Units::ready(int unit) {
  if (unit >= 0 && unit < units_) {
    Connection& c = conn_[unit];
    if (c.open && c.buf && c.form == Form::unformatted) return c;
  }
  return use(unit, Form::unformatted);
}

Io Units::read_words(int unit, std::span<std::int64_t> words) {
  Connection& c = ready(unit);
  const Io io = read_record(c, reinterpret_cast<char*>(words.data()),
                            static_cast<std::int64_t>(words.size_bytes()));
  if (io == Io::ok && c.big) swap_words(words);
  return io;
}

const char* Units::take_whole(Connection& c, std::int64_t want) {
  const std::size_t avail = c.blen - c.bpos;
  if (avail < 8) return nullptr;
  const char* p = c.buf.get() + c.bpos;
  const std::int32_t head = load_marker(c, p);
  if (head < want || static_cast<std::size_t>(head) + 8 > avail ||
      load_marker(c, p + 4 + head) != head)
    return nullptr;
  c.bpos += static_cast<std::size_t>(head) + 8;
  record_bytes_ = head;
  if (c.record >= 0) ++c.record;
  return p + 4;
}

const char* Units::read_in_place(int unit, std::int64_t want) {
  Connection& c = ready(unit);
  if (c.big || c.mode != Connection::Mode::reading || want < 0) return nullptr;
  const std::int64_t start = c.pos();
  const char* const bytes = take_whole(c, want);
  if (bytes != nullptr) {  // kept for two backspaces as read_record keeps it
    c.keep_from = c.last_from;
    c.last_from = start;
  }
  return bytes;
}

Connection* Units::direct(int unit, std::size_t bytes, std::size_t longest) {
  if (unit < 0 || unit >= units_) return nullptr;
  Connection& c = conn_[unit];
  // A full buffer is not handed over here: the write that meets it does so, and a failure is then
  // told by that record's number and offset, and the code of the record it was.
  if (c.mode != Connection::Mode::writing || c.form != Form::unformatted ||
      longest > static_cast<std::size_t>(max_subrecord_) || !lays_direct(c, bytes))
    return nullptr;
  return &c;
}

Io Units::write_words(int unit, std::span<const std::int64_t> words) {
  const std::size_t bytes = words.size_bytes();
  if (Connection* c = direct(unit, bytes + 8, bytes)) {
    const auto n = static_cast<std::int64_t>(bytes);
    emit_piece<true>(*c, n, n, {reinterpret_cast<const char*>(words.data()), 0, bytes});
    if (c->record >= 0) ++c->record;
    return Io::ok;
  }
  return write_any(unit, words);
}

char* Units::claim(int unit, std::size_t bytes, std::size_t longest) {
  Connection* c = direct(unit, bytes, longest);
  return c != nullptr ? c->buf.get() + c->blen : nullptr;
}

void Units::commit(int unit, std::span<const std::size_t> sizes, std::int64_t repeats) {
  Connection& c = conn_[unit];
  for (std::int64_t r = 0; r < repeats; ++r)
    for (const std::size_t n : sizes)
      emit_piece<true>(c, static_cast<std::int64_t>(n), static_cast<std::int64_t>(n),
                       {nullptr, 0, n});
  if (c.record >= 0) c.record += repeats * static_cast<std::int64_t>(sizes.size());
}

Io Units::write_any(int unit, std::span<const std::int64_t> words) {
  Connection& c = ready(unit);
  return write_record(c, reinterpret_cast<const char*>(words.data()),
                      static_cast<std::int64_t>(words.size_bytes()));
}

Io Units::read_record(Connection& c, char* dst, std::int64_t want) {
  const std::int64_t start = c.pos();
  if (c.mode != Connection::Mode::reading && !detail::to_reading(c)) {
    set_fault(c, start, "cannot write what was waiting: %s", std::strerror(c.err));
    return Io::error;
  }
  // The record before this one and this one stay in memory for two backspaces.
  const std::int64_t keep = c.keep_from, last = c.last_from;
  c.keep_from = last;
  c.last_from = start;
  // Fast path: a record of one piece that lies whole in the buffer.
  if (const char* const bytes = take_whole(c, want)) {
    detail::copy_bytes(dst, bytes, static_cast<std::size_t>(want));
    return Io::ok;
  }
  std::int64_t got = 0;
  record_bytes_ = 0;
  c.read_failed = false;
  bool first = true;
  bool more = true;
  std::int64_t prev_piece = start;  // the piece before, and its leading marker
  std::int32_t prev_head = 0;
  while (more) {
    const std::int64_t piece = c.pos();
    const std::int64_t avail = detail::fill(c, 4);
    if (avail < 0) {
      read_fault(c, piece);
      return Io::error;
    }
    if (avail == 0) {
      c.keep_from = keep;
      c.last_from = last;
      if (first) return Io::end;
      set_fault(c, start,
                "the record is continued but the file ends where its next piece should begin");
      return Io::error;
    }
    if (avail < 4) {
      set_fault(c, piece, "the file ends inside a record marker");
      return Io::error;
    }
    const std::int32_t head = load_marker(c, c.buf.get() + c.bpos);
    c.bpos += 4;
    more = head < 0;
    const std::int64_t len = more ? -static_cast<std::int64_t>(head) : head;
    if (c.size >= 0 && piece + 8 + len > c.size) {
      // The file may have grown since it was opened: look again before refusing.
      if (detail::refresh_size(c); piece + 8 + len > c.size) {
        set_fault(c, piece, "the record marker claims %lld bytes but the file holds only %lld more",
                  static_cast<long long>(len),
                  static_cast<long long>(std::max<std::int64_t>(c.size - piece - 4, 0)));
        return Io::error;
      }
    }
    const std::int64_t n = std::min(len, want - got);
    if (!detail::take(c, dst + got, n) || !detail::skip(c, len - n)) {
      // A read that failed, not the end of the file, stopped it.
      if (c.read_failed)
        read_fault(c, piece);
      else
        set_fault(c, piece, "the file ends inside the record");
      return Io::error;
    }
    const std::int64_t tail_at = c.pos();
    const std::int64_t tavail = detail::fill(c, 4);
    if (tavail < 0) {
      read_fault(c, tail_at);
      return Io::error;
    }
    if (tavail < 4) {
      set_fault(c, tail_at, "the file ends before the record's trailing marker");
      return Io::error;
    }
    const std::int32_t tail = load_marker(c, c.buf.get() + c.bpos);
    c.bpos += 4;
    const std::int64_t tlen = tail < 0 ? -static_cast<std::int64_t>(tail) : tail;
    if (tlen != len) {
      set_fault(c, piece, "the leading record marker (%d) and the trailing marker (%d) disagree",
                head, tail);
      return Io::error;
    }
    // The counts agree but the signs do not: a piece marked as continued where a record of one
    // piece stands, or the reverse. Named from the record's start.
    if (first && tail < 0) {
      set_fault(c, start,
                "the trailing record marker (%d) says a piece came before, but the record "
                "begins there",
                tail);
      return Io::error;
    }
    if (!first && tail >= 0) {
      set_fault(c, start,
                "the record marker at byte offset %lld (%d) says the record goes on, but "
                "the bytes at byte offset %lld are a record of their own",
                static_cast<long long>(prev_piece), prev_head, static_cast<long long>(piece));
      return Io::error;
    }
    prev_piece = piece;
    prev_head = head;
    got += n;
    record_bytes_ += len;
    first = false;
  }
  if (got < want) {
    set_fault(c, start, "the record holds %lld bytes but %lld were asked for",
              static_cast<long long>(got), static_cast<long long>(want));
    fault_.asked = want / 8;
    fault_.found = got / 8;
  }
  if (c.record >= 0) ++c.record;
  return got < want ? Io::error : Io::ok;
}

Io Units::write_record(Connection& c, const char* src, std::int64_t bytes) {
  const std::int64_t start = c.pos();
  if (!detail::to_writing(c)) {
    set_write_fault(c, start, "cannot write: %s", std::strerror(c.err));
    return Io::error;
  }
  c.rec_start = start;
  std::int64_t off = 0;
  bool ok = true;
  do {
    const std::int64_t len = std::min(bytes - off, max_subrecord_);
    const bool last = off + len == bytes;
    ok = emit_piece(c, last ? len : -len, off == 0 ? len : -len,
                    {src, off, static_cast<std::size_t>(len)});
    off += len;
  } while (ok && off < bytes);
  if (!ok) {
    // A block lost in the background is told as its own record's write would have told it.
    if (c.lost_at >= 0) {
      set_fault_at(c, FaultKind::write, c.lost_record, c.lost_at, "cannot write: %s",
                   std::strerror(c.err));
      c.lost_at = -1;
    } else {
      set_write_fault(c, start, "cannot write: %s", std::strerror(c.err));
    }
    return Io::error;
  }
  if (c.record >= 0) ++c.record;
  return Io::ok;
}

// Steps back over the pieces of the previous record, checking that each trailing marker is
// answered by a leading one. A pipe or device cannot be read again: there the records must still
// be in the buffer, which keeps the last two read whenever they fit in it.
void Units::backspace_record(Connection& c) {
  std::int64_t at = c.pos();
  bool gone = false;  // a marker of a pipe is no longer in the buffer
  for (;;) {
    std::int32_t tail = 0;
    std::int32_t head = 0;
    if (at < 8) break;
    if (!detail::marker_at(c, at - 4, tail)) {
      gone = !c.seekable;
      break;
    }
    const std::int64_t len = tail < 0 ? -static_cast<std::int64_t>(tail) : tail;
    const std::int64_t begin = at - 8 - len;
    if (begin < 0) break;
    if (!detail::marker_at(c, begin, head)) {
      gone = !c.seekable;
      break;
    }
    if ((head < 0 ? -static_cast<std::int64_t>(head) : head) != len) break;
    at = begin;
    if (tail >= 0) {
      detail::seek_to(c, at);
      c.keep_from = c.last_from = -1;
      return;
    }
  }
  if (gone) {
    char what[200];
    std::snprintf(
        what, sizeof what,
        "cannot step back over the previous record: an input that is not a regular file "
        "(a pipe) steps back only over records held in its buffer of %zu bytes; convert a "
        "copy of it in a regular file",
        c.cap);
    fail(c, what, 0);
  }
  fail(c, "cannot step back over the previous record: its markers do not frame it", 0);
}

}  // namespace fld
