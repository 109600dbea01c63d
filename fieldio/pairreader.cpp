/*
 * Takes a unit through label and data pairs one step at a time and turns whatever stops a step
 * into a Fault. label() must come first: it leaves the label in IBUF and its place in label_at_,
 * and the later steps size the data record from that label. One of skip(), data() or values() then
 * moves the unit past the data record; measure() reads nothing and may come between. All routes
 * that deliver data words pass through check(), which sizes and refuses, and then read_data(),
 * which reads and compares lengths.
 */
#include "fieldio/pairreader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fieldio/rangefault.h"
#include "fieldio/words.h"
#include "runtime/runtime.h"

namespace fld::detail {
Io PairReader::unit_fault(bool data) {
  fault_ = units_.fault();
  // The unit layer knows a record shorter than the read; which record it was is known here.
  if (fault_.asked > 0) fault_.kind = data ? FaultKind::short_data : FaultKind::short_label;
  fault_.data = data;
  return Io::error;
}

// Reports a rule the pair breaks even though the unit's read went well. The place is passed in
// because the unit has usually moved past the record by now, and fault_ is cleared first so that
// nothing of an earlier fault shows through.
Io PairReader::own_fault(FaultKind kind, bool data, Units::Place at, std::int64_t asked,
                         std::int64_t found, const char* fmt, ...) {
  char what[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  fault_ = {};
  fault_.kind = kind;
  fault_.file = units_.name(unit_);
  fault_.shown = units_.shown_name(unit_);
  fault_.record = at.record;
  fault_.offset = at.offset;
  fault_.asked = asked;
  fault_.found = found;
  fault_.data = data;
  // vsnprintf returns the length the full text needed, or a negative number on failure. A
  // 600-character message therefore gives 511 here, and a failure gives an empty text.
  const int len = std::clamp(n, 0, static_cast<int>(sizeof what) - 1);
  fault_.what.assign(what, static_cast<std::size_t>(len));
  return Io::error;
}

// The end of the file is passed on as it is, since only the caller knows whether a record was due
// here.
Io PairReader::record(std::span<std::int64_t> words) {
  const Io io = units_.read_words(unit_, words);
  return io == Io::error ? unit_fault(false) : io;
}

Io PairReader::label(std::span<std::int64_t> IBUF, const ReadOptions& o) {
  NC4TO8("    ");  // its first call sets MACHTYP
  // Taken before the read, which moves the unit on; check() needs it later to say where a refused
  // label lies.
  label_at_ = units_.place(unit_);
  const Io io = units_.read_words(unit_, IBUF.first(8));
  if (io == Io::end) return Io::end;
  if (io == Io::error) return unit_fault(false);
  if (o.strict && units_.record_bytes() != 64)
    return own_fault(FaultKind::long_label, false, label_at_, 8, units_.record_bytes() / 8,
                     "the record holds %" PRId64 " bytes; a label record holds 64",
                     units_.record_bytes());
  // Character words lie in the unit's byte order like any number.
  if (LENDIAN()) {
    REVERSE(IBUF[0], 8);
    REVERSE(IBUF[2], 8);
  }
  // A 32-bit-word host writes a negative level n as 2^32 + n.
  if (IBUF[3] > 2147483647) IBUF[3] -= 4294967296;
  return Io::ok;
}

// A label has promised this record, so the end of the file is a fault here, not a normal end.
Io PairReader::skip() {
  const Units::Place at = units_.place(unit_);
  const Io io = units_.read_words(unit_, {});
  if (io == Io::ok) return Io::ok;
  if (io == Io::end)
    return own_fault(FaultKind::no_data, true, at, 0, 0, "the file ends after a label record");
  return unit_fault(true);
}

Io PairReader::measure(std::span<const std::int64_t> IBUF, Pair& pair, const ReadOptions& o) {
  return check(IBUF, pair, o.capacity, o);
}

Io PairReader::check(std::span<const std::int64_t> IBUF, Pair& pair, std::int64_t room,
                     const ReadOptions& o) {
  pair.label_offset = label_at_.offset;
  // Refused here, where LBLCHK would end the run.
  if (!density_word(IBUF[7]))
    return own_fault(FaultKind::density, false, label_at_, 0, 0,
                     "label word 8 holds packing density %" PRId64 "; densities run from 0 to 32",
                     IBUF[7]);
  // Each dimension is tested, not their product: -3 x -4 would give 12 and pass for a real size.
  if (o.refuse_negative && (IBUF[4] < 0 || IBUF[5] < 0) && IBUF[0] != NC4TO8("LABL"))
    return own_fault(FaultKind::unsized, false, label_at_, 0, 0,
                     "label words 5 and 6 (%" PRId64 " x %" PRId64
                     ") are the field's dimensions, which are never negative",
                     IBUF[4], IBUF[5]);
  Sizes& s = pair.sizes;
  LBLCHK(s.LEN, s.NWDS, s.NPACK, IBUF);
  // By the rule in label_sizes, a 100 x 50 grid at density 4 packs 4 values to a word: 1250 words
  // and 2 range words, so LEN is 1260 and this is 1252. Negative dimensions can make it negative,
  // hence the clamps to 0 further on.
  const std::int64_t words = s.LEN - 8;  // the data record's words
  pair.words = words;
  std::int64_t bytes_wanted = 0;
  // The product itself is not used, only whether it overflows: read_data() multiplies the same
  // count by 8 unchecked and relies on this test having passed.
  const bool unsized = s.LEN == std::numeric_limits<std::int64_t>::max() ||
                       __builtin_mul_overflow(std::max<std::int64_t>(words, 0), 8, &bytes_wanted);
  // Tested before unsized, so with refuse_larger an overflowed size, whose LEN is the largest
  // integer, normally comes back as too_large.
  if (o.refuse_larger && words > room)
    return own_fault(FaultKind::too_large, false, label_at_, words, o.capacity,
                     "the label calls for %" PRId64 " data words; the buffer holds %" PRId64, words,
                     o.capacity);
  if (unsized)
    return own_fault(FaultKind::unsized, false, label_at_, 0, 0,
                     "label words 5 and 6 (%" PRId64 " x %" PRId64
                     ") give a size too large to hold",
                     IBUF[4], IBUF[5]);
  return Io::ok;
}

Io PairReader::data(std::span<std::int64_t> IBUF, Pair& pair, const ReadOptions& o) {
  return data_at(IBUF, pair, nullptr, o);
}

Io PairReader::data_in_place(std::span<std::int64_t> IBUF, Pair& pair, const char*& payload,
                             const ReadOptions& o) {
  payload = nullptr;
  return data_at(IBUF, pair, &payload, o);
}

Io PairReader::data_at(std::span<std::int64_t> IBUF, Pair& pair, const char** payload,
                       const ReadOptions& o) {
  // The label takes the first 8 words of IBUF: a capacity of 1000 with an IBUF of 508 words leaves
  // room for 500.
  const auto room = std::min(o.capacity, static_cast<std::int64_t>(IBUF.size()) - 8);
  if (const Io io = check(IBUF, pair, room, o); io != Io::ok) return io;
  const Sizes& s = pair.sizes;
  const std::int64_t words = pair.words;
  pair.whole = words <= room;
  const bool packed = s.NPACK >= 2 && words >= 2;  // its range words can be read
  const bool text = holds_text(IBUF[0]);
  // A pair that does not fit still gives its two range words if packed, for the range check below,
  // so IBUF needs ten words even then. Otherwise nothing is stored, but the record's length is
  // still checked.
  const std::int64_t taken = pair.whole ? std::max<std::int64_t>(words, 0) : packed ? 2 : 0;
  const std::span<std::int64_t> data = IBUF.subspan(8, static_cast<std::size_t>(taken));
  const bool in_place = payload != nullptr && packed && pair.whole && !text;
  if (const Io io = read_data(pair, data, in_place ? payload : nullptr, o); io != Io::ok) return io;
  // range_fault() looks for the range words in IBUF, and the payload may lie at any alignment, so
  // they are copied as bytes.
  if (in_place && *payload != nullptr) std::memcpy(data.data(), *payload, 16);  // the range words
  if (LENDIAN() && text) fix_words(data);
  // Range words that no writer makes would raise a trap in unpacking, far from the file.
  if (packed) {
    char what[160];
    const std::string_view range = range_fault(IBUF, s.NPACK, what);
    // The text comes back without a terminating null, so it is printed by its length.
    if (!range.empty())
      return own_fault(FaultKind::range, true, data_at_, 0, 0, "%.*s",
                       static_cast<int>(range.size()), range.data());
  }
  return Io::ok;
}

Io PairReader::words_to(std::span<const std::int64_t> IBUF, Pair& pair, std::int64_t* to,
                        const ReadOptions& o) {
  if (const Io io = check(IBUF, pair, o.capacity, o); io != Io::ok) return io;
  pair.whole = true;
  return read_data(pair, {to, static_cast<std::size_t>(std::max<std::int64_t>(pair.words, 0))},
                   nullptr, o);
}

Io PairReader::values(std::span<std::int64_t> IBUF, Pair& pair, double* to, const ReadOptions& o) {
  if (to == nullptr) return data(IBUF, pair, o);
  // The sizes are needed to choose a route. The step chosen runs check() again, which is harmless
  // because it reads nothing from the unit.
  if (const Io io = measure(IBUF, pair, o); io != Io::ok) return io;
  const Sizes& s = pair.sizes;
  if (s.NPACK >= 2 && !holds_text(IBUF[0])) {
    const char* payload = nullptr;
    if (const Io io = data_in_place(IBUF, pair, payload, o); io != Io::ok) return io;
    // With a payload, IBUF holds only the label and range words, so the packed values must come
    // from the unit's buffer.
    RECUP2(to, IBUF, payload != nullptr ? payload : reinterpret_cast<const char*>(IBUF.data() + 8),
           s);
    return Io::ok;
  }
  // Quantized fields have returned above, so this is density 0 or 1, with one file word for each
  // value and no unpacking to do.
  if (!holds_text(IBUF[0]) && pair.words == s.NWDS) {
    auto* const words = reinterpret_cast<std::int64_t*>(to);
    if (const Io io = words_to(IBUF, pair, words, o); io != Io::ok) return io;
    // What IEEEUP makes of the words, where they lie.
    if (s.NPACK == 1 && o.mend) mend_negative_zero(words, pair.words);
    return Io::ok;
  }
  // Text comes this way because data() may have to put its characters in order in IBUF before
  // RECUP2 sees them.
  if (const Io io = data(IBUF, pair, o); io != Io::ok) return io;
  RECUP2(to, IBUF, s);
  return Io::ok;
}

Io PairReader::read_data(Pair& pair, std::span<std::int64_t> to, const char** in_place,
                         const ReadOptions& o) {
  const std::int64_t words = pair.words;
  const std::int64_t bytes_wanted = std::max<std::int64_t>(words, 0) * 8;
  // Kept in data_at_ as well, so that data_at() can still name this record in a range fault after
  // the unit has moved on.
  const Units::Place at = data_at_ = units_.place(unit_);
  pair.data_offset = at.offset;
  if (in_place != nullptr)
    *in_place = units_.read_in_place(unit_, static_cast<std::int64_t>(to.size_bytes()));
  // A null from read_in_place() means the words could not be had there, and they are then read
  // into `to` as usual.
  const Io io = in_place != nullptr && *in_place != nullptr ? Io::ok : units_.read_words(unit_, to);
  if (io == Io::end)
    return own_fault(FaultKind::no_data, true, at, 0, 0, "the file ends after a label record");
  if (io == Io::error) return unit_fault(true);
  // This is the length of the whole record, however few words were taken. If the label calls for
  // 1252 words (10016 bytes) and only the range words were read, a record of 8000 bytes is still
  // short_data, with 1252 asked and 1000 found.
  const std::int64_t bytes = units_.record_bytes();
  if (bytes < bytes_wanted)
    return own_fault(FaultKind::short_data, true, at, words, bytes / 8,
                     "the record holds %" PRId64 " bytes but %" PRId64 " were asked for", bytes,
                     bytes_wanted);
  if (o.strict && bytes != bytes_wanted)
    return own_fault(FaultKind::long_data, true, at, words, bytes / 8,
                     "the record holds %" PRId64 " bytes but the label calls for %" PRId64, bytes,
                     bytes_wanted);
  return Io::ok;
}

}  // namespace fld::detail
