// What pillar::Reader must do with any bytes as a field file, read in every way the API offers
// (lenient and strict, host and big-endian order, into its own buffer and into a small span of
// the caller's, with and without a cap on the data words):
//   - it reads pairs up to the end of the file or its first fault, and every later next() gives
//     the same end or the same fault;
//   - a fault's message is "<file>: record R at byte offset O: <what>" (or "<file>: byte offset
//     O: <what>" when no record is known), naming the file opened and the fault's own record and
//     offset;
//   - a field pair holds as many values as its label record on disk calls for (words 5 x 6,
//     doubled for "SPEC" and "FOUR"), a text pair ("LABL", "CHAR") as many 8-character words
//     ("LABL" 10); pairs lie at increasing offsets from 0;
//   - every way of reading gives the pairs the lenient reading gives, bit for bit, and ends where
//     it ends, or faults sooner for what it alone refuses: strict reading for the lengths of its
//     records and for negative dimensions, a span or a cap for the size of a pair;
//   - no invalid operation, division by zero or overflow is raised;
//   - no allocation while reading, besides the unit's buffer of fixed size, is larger than the
//     data words the file and the cap allow and the values they unpack to (checked in sanitizer
//     builds, whose allocator reports sizes), so a huge label allocates nothing;
//   - up to 16 values of the first field pair, written by pillar::Writer at density 1 and read
//     back, come back bit for bit, a negative zero as zero.
// Shared by the fuzzing harness and the test that replays its inputs.
#pragma once

#include <fenv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pillar/fieldfile.h>
#include "memory_file.h"

#include "units/units.h"

#if defined(__SANITIZE_ADDRESS__)
#define FLD_FUZZ_ALLOCATION_SIZES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLD_FUZZ_ALLOCATION_SIZES 1
#endif
#endif
#if defined(FLD_FUZZ_ALLOCATION_SIZES)
// The sanitizers' allocator interface, as both compilers' run-time libraries give it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace fld::fuzz::reader {

// The cap on data words of the capped readings, and the span of the caller's.
inline constexpr std::int64_t kCapWords = 24;
inline constexpr std::size_t kSpanValues = 40;

namespace detail {

using properties::MemoryFile;

// The largest allocation made while armed, besides the unit's buffer (one of a fixed size, made
// at the first read); nothing is known without a sanitizer's allocator.
struct Allocations {
  bool armed = false;
  bool unit_buffer = false;
  std::size_t largest = 0;
};
inline Allocations allocations;

#if defined(FLD_FUZZ_ALLOCATION_SIZES)
inline void on_malloc(const volatile void*, std::size_t size) {
  if (!allocations.armed) return;
  if (size == fld::Units::kBufferBytes && !allocations.unit_buffer)
    allocations.unit_buffer = true;
  else
    allocations.largest = std::max(allocations.largest, size);
}
inline void on_free(const volatile void*) {}
#endif

// Has the sanitizer's allocator report every allocation's size, once.
inline void watch_allocations() {
#if defined(FLD_FUZZ_ALLOCATION_SIZES)
  static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  (void)installed;
#endif
}

// Arms the allocation record for its lifetime.
struct Watch {
  Watch() { allocations.armed = true; }
  ~Watch() { allocations.armed = false; }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

struct Read {
  pillar::Label label;
  std::int64_t offset = 0;
  std::vector<std::uint64_t> values;  // bit patterns
  std::string text;
  bool is_text = false;
};

struct Reading {
  std::vector<Read> pairs;
  pillar::Outcome last = pillar::Outcome::end;
  pillar::Fault fault;
  std::string broken;  // the first property broken, empty when none
};

struct Way {
  pillar::ByteOrder order = pillar::ByteOrder::host;
  bool strict = false;
  bool span = false;
  std::int64_t cap = 0;
};

inline std::string describe(const Way& w) {
  std::string s = w.order == pillar::ByteOrder::big_endian ? "big-endian" : "host order";
  s += w.strict ? ", strict" : ", lenient";
  if (w.span) s += ", into a span of " + std::to_string(kSpanValues);
  if (w.cap > 0) s += ", at most " + std::to_string(w.cap) + " words";
  return s + ": ";
}

inline bool same_label(const pillar::Label& a, const pillar::Label& b) {
  return a.kind == b.kind && a.step == b.step && a.name == b.name && a.level == b.level &&
         a.ilg == b.ilg && a.jlat == b.jlat && a.word7 == b.word7 && a.density == b.density;
}

inline bool same_read(const Read& a, const Read& b) {
  return same_label(a.label, b.label) && a.offset == b.offset && a.values == b.values &&
         a.text == b.text && a.is_text == b.is_text;
}

inline bool same_fault(const pillar::Fault& a, const pillar::Fault& b) {
  return a.kind == b.kind && a.file == b.file && a.record == b.record && a.offset == b.offset &&
         a.message == b.message && a.about == b.about;
}

// Word `k` of the label record at `offset` of the file, as the host holds it: the label record is
// one piece, its 8-byte words after the 4-byte marker.
inline std::int64_t label_word(std::string_view file, std::int64_t offset, bool big, int k) {
  std::uint64_t w = 0;
  const auto at = static_cast<std::size_t>(offset) + 4 + 8 * static_cast<std::size_t>(k);
  if (at + 8 > file.size()) return 0;
  std::memcpy(&w, file.data() + at, 8);
  return static_cast<std::int64_t>(big ? __builtin_bswap64(w) : w);
}

// The character word of a 4-character code: its characters from the most significant byte down,
// then four blanks.
inline std::int64_t code_word(const char (&code)[5]) {
  std::uint64_t w = 0x20202020;
  for (int i = 0; i < 4; ++i)
    w |= std::uint64_t{static_cast<unsigned char>(code[i])} << (56 - 8 * i);
  return static_cast<std::int64_t>(w);
}

// What the label record on disk calls for: text or values, and how many values (or 8-character
// words of text, 10 for "LABL"); nullopt when its size leaves the 64-bit range.
struct Called {
  bool text = false;
  std::optional<std::int64_t> count;
};

inline Called called_for(std::string_view file, std::int64_t offset, bool big) {
  const std::int64_t kind = label_word(file, offset, big, 0);
  if (kind == code_word("LABL")) return {true, 10};
  Called c{kind == code_word("CHAR"), 0};
  std::int64_t n = 0;
  if (__builtin_mul_overflow(label_word(file, offset, big, 4), label_word(file, offset, big, 5),
                             &n))
    return {c.text, std::nullopt};
  if ((kind == code_word("SPEC") || kind == code_word("FOUR")) && __builtin_mul_overflow(n, 2, &n))
    return {c.text, std::nullopt};
  c.count = std::max<std::int64_t>(n, 0);
  return c;
}

inline std::string fault_form(const pillar::Fault& f, const std::string& file) {
  using K = pillar::Fault::Kind;
  if (f.kind == K::none || f.kind == K::open || f.kind == K::closed || f.kind == K::write ||
      f.kind == K::values)
    return "a fault of a kind no reading gives";
  if (f.file != file) return "the fault names the file " + f.file;
  std::string head = file + ": ";
  if (f.record >= 1) head += "record " + std::to_string(f.record) + " at ";
  head += "byte offset " + std::to_string(f.offset) + ": ";
  if (f.record < 0 || f.offset < 0) return "the fault has a negative record or offset";
  const std::string about = f.about.empty() ? "" : "; " + f.about;
  if (f.what.empty() || f.message != head + f.what + about)
    return "the message \"" + f.message + "\" is not \"" + head + "<what>" + about + "\"";
  return "";
}

inline bool allowed_sooner(const Way& w, pillar::Fault::Kind k) {
  using K = pillar::Fault::Kind;
  return (w.strict && (k == K::long_label || k == K::long_data || k == K::unsized)) ||
         ((w.span || w.cap > 0) && k == K::too_large);
}

// Reads the whole file one way, checking what a single reading can show.
inline Reading read_all(const std::string& file, std::string_view bytes, const Way& way) {
  const auto file_size = static_cast<std::int64_t>(bytes.size());
  Reading r;
  pillar::Reader reader;
  if (!reader.open(file, {.order = way.order, .strict = way.strict, .max_words = way.cap})) {
    r.broken = "the file cannot be opened: " + reader.fault().message;
    return r;
  }
  std::vector<double> span(kSpanValues);
  allocations.unit_buffer = false;
  const std::int64_t words = way.cap > 0 ? std::min(way.cap, file_size / 8) : file_size / 8;
  const std::size_t bound = 8 * static_cast<std::size_t>(33 * words + 9) + 1024;
  pillar::Pair pair;
  for (;;) {
    allocations.largest = 0;
    pillar::Outcome got;
    {
      const Watch watch;
      got = way.span ? reader.next(pair, span) : reader.next(pair);
    }
    if (allocations.largest > bound) {
      r.broken = "an allocation of " + std::to_string(allocations.largest) +
                 " bytes; the file and the cap allow " + std::to_string(bound);
      return r;
    }
    if (got != pillar::Outcome::pair) {
      r.last = got;
      r.fault = reader.fault();
      break;
    }
    Read p{pair.label, pair.offset, {}, std::string(pair.text), false};
    const Called called =
        called_for(bytes, pair.offset, way.order == pillar::ByteOrder::big_endian);
    const std::optional<std::int64_t> n = called.count;
    if (!n) {
      r.broken = "a pair whose label's size leaves the 64-bit range";
      return r;
    }
    if (called.text) {
      p.is_text = true;
      if (!pair.values.empty() || static_cast<std::int64_t>(pair.text.size()) != 8 * *n) {
        r.broken = "a text pair of " + std::to_string(pair.text.size()) +
                   " characters; its label calls for " + std::to_string(*n) + " words";
        return r;
      }
    } else {
      if (!pair.text.empty() || static_cast<std::int64_t>(pair.values.size()) != *n) {
        r.broken = "a pair of " + std::to_string(pair.values.size()) +
                   " values; its label calls for " + std::to_string(*n);
        return r;
      }
      if (way.span && !pair.values.empty() && pair.values.data() != span.data()) {
        r.broken = "the values are not in the span given";
        return r;
      }
      for (const double v : pair.values) p.values.push_back(std::bit_cast<std::uint64_t>(v));
    }
    const std::int64_t before = r.pairs.empty() ? -1 : r.pairs.back().offset;
    if (r.pairs.empty() ? p.offset != 0 : p.offset <= before) {
      r.broken = "a pair at byte offset " + std::to_string(p.offset) + " after one at " +
                 std::to_string(before);
      return r;
    }
    r.pairs.push_back(std::move(p));
  }
  if (r.last == pillar::Outcome::fault) {
    r.broken = fault_form(r.fault, file);
    if (!r.broken.empty()) return r;
  } else if (r.fault.kind != pillar::Fault::Kind::none) {
    r.broken = "the end of the file, with the fault " + r.fault.message;
    return r;
  }
  for (int again = 0; again < 2; ++again) {
    const pillar::Outcome got = way.span ? reader.next(pair, span) : reader.next(pair);
    if (got != r.last || !same_fault(reader.fault(), r.fault)) {
      r.broken = "a call after the " +
                 std::string(r.last == pillar::Outcome::end ? "end" : "fault") +
                 " gives something else";
      return r;
    }
  }
  return r;
}

// Up to 16 values of the first field pair of `reference`, written at density 1 and read back.
inline std::string round_trip(const Reading& reference, pillar::ByteOrder order, MemoryFile& out) {
  const auto first = std::find_if(reference.pairs.begin(), reference.pairs.end(),
                                  [](const Read& p) { return !p.is_text && !p.values.empty(); });
  if (first == reference.pairs.end()) return "";
  std::vector<double> field;
  for (std::size_t i = 0; i < first->values.size() && i < 16; ++i)
    field.push_back(std::bit_cast<double>(first->values[i]));
  // Levels are 32-bit numbers: a larger word is read as a 32-bit host's negative level.
  const std::int64_t level =
      first->label.level == static_cast<std::int32_t>(first->label.level) ? first->label.level : 1;
  const pillar::Label label{"GRID",
                            first->label.step,
                            first->label.name,
                            level,
                            static_cast<std::int64_t>(field.size()),
                            1,
                            first->label.word7,
                            1};
  out.put({});
  {
    pillar::Writer writer;
    if (!writer.create(out.name(), {.order = order}) || !writer.write(label, field) ||
        !writer.close())
      return "the writer fails: " + writer.fault().message;
  }
  pillar::Reader reader;
  pillar::Pair pair;
  if (!reader.open(out.name(), {.order = order, .strict = true}) ||
      reader.next(pair) != pillar::Outcome::pair)
    return "what the writer wrote does not read back: " + reader.fault().message;
  if (!same_label(pair.label, label)) return "the label written does not read back";
  if (pair.values.size() != field.size()) return "the values written do not read back";
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(field[i]);
    const std::uint64_t want = bits == std::bit_cast<std::uint64_t>(-0.0) ? 0 : bits;
    if (std::bit_cast<std::uint64_t>(pair.values[i]) != want)
      return "value " + std::to_string(i + 1) + " written at density 1 reads back another";
  }
  if (reader.next(pair) != pillar::Outcome::end)
    return "the pair written is followed by more: " + reader.fault().message;
  return "";
}

}  // namespace detail

// The first of the properties that `bytes` breaks, or empty when it breaks none.
inline std::string broken_reader_property(std::string_view bytes) {
  using namespace detail;
  watch_allocations();
  static MemoryFile in("reader-in"), out("reader-out");
  in.put(bytes);
  feclearexcept(FE_ALL_EXCEPT);
  for (const pillar::ByteOrder order : {pillar::ByteOrder::host, pillar::ByteOrder::big_endian}) {
    const Way plain{order, false, false, 0};
    const Reading reference = read_all(in.name(), bytes, plain);
    if (!reference.broken.empty()) return describe(plain) + reference.broken;
    for (const bool strict : {false, true}) {
      for (const bool span : {false, true}) {
        for (const std::int64_t cap : {std::int64_t{0}, kCapWords}) {
          const Way way{order, strict, span, cap};
          if (!strict && !span && cap == 0) continue;
          const Reading r = read_all(in.name(), bytes, way);
          if (!r.broken.empty()) return describe(way) + r.broken;
          const std::size_t n = r.pairs.size();
          if (n > reference.pairs.size())
            return describe(way) + "more pairs than the lenient reading";
          for (std::size_t i = 0; i < n; ++i) {
            if (!same_read(r.pairs[i], reference.pairs[i]))
              return describe(way) + "pair " + std::to_string(i + 1) +
                     " differs from the lenient reading";
          }
          const bool same_end = n == reference.pairs.size() && r.last == reference.last &&
                                same_fault(r.fault, reference.fault);
          if (!same_end && !(r.last == pillar::Outcome::fault && allowed_sooner(way, r.fault.kind)))
            return describe(way) + "ends otherwise than the lenient reading: " +
                   (r.last == pillar::Outcome::end ? std::string("the end") : r.fault.message) +
                   " after " + std::to_string(n) + " pairs";
        }
      }
    }
    const std::string trip = round_trip(reference, order, out);
    if (!trip.empty()) return describe(plain) + trip;
  }
  if (fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0)
    return "the reading raised a floating-point exception flag";
  return "";
}

}  // namespace fld::fuzz::reader
