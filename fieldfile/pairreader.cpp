/*
 * Steps through an unformatted file of label and data record pairs and keeps a message for each
 * problem, so the caller decides when to print it. open ties the file to kUnit and must succeed
 * before next is called. Each call of next reads a label, derives the sizes it calls for, reads
 * the data record and compares, then decodes on request. IBUF and VALUES are globals, so all
 * readers share them and a decoded pair lasts only until another is decoded.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "driver/driver.h"
#include "fieldfile/fieldfile.h"
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace fld::tool {

// The label takes the first 8 words and the data record lies behind it, up to kValues words.
std::array<std::int64_t, 8 + kValues> IBUF;
std::array<double, kValues> VALUES;

void PairReader::set_problem(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(problem_.data(), problem_.size(), fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole message needs, not what was stored. Clamping keeps a
  // cut message inside the buffer and turns an error return of -1 into length 0.
  problem_len_ = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(problem_.size()) - 1));
}

bool PairReader::open(std::string_view file) {
  file_ = file;
  if (units().open_existing(kUnit, file, Form::unformatted)) return true;
  set_problem("%.*s: cannot open: %s", static_cast<int>(file.size()), file.data(), std::strerror(errno));
  return false;
}

void PairReader::report() const {
  complain("%.*s", static_cast<int>(problem().size()), problem().data());
  if (!kind_.empty()) complain("%.*s", static_cast<int>(kind_.size()), kind_.data());
}

std::span<const double> PairReader::values() const {
  return {VALUES.data(), static_cast<std::size_t>(decoded_ && !text_ ? count_ : 0)};
}

// Each decoded real carries 8 characters, so a count_ of 3 gives 24 bytes. The view points into
// VALUES and is empty for a field pair.
std::string_view PairReader::text_bytes() const {
  return {reinterpret_cast<const char*>(VALUES.data()),
          static_cast<std::size_t>(decoded_ && text_ ? count_ * 8 : 0)};
}

PairReader::Next PairReader::fault(const char* record, std::int64_t at, std::string_view what) {
  set_problem("%.*s: pair %" PRId64 ": %s record at byte offset %" PRId64 ": %.*s",
              static_cast<int>(file_.size()), file_.data(), pairs_, record, at,
              static_cast<int>(what.size()), what.data());
  kind_ = units().file_kind(kUnit);
  return Next::fault;
}

PairReader::Next PairReader::unit_fault(const char* record) {
  return fault(record, units().fault_offset(), units().fault_what());
}

PairReader::Next PairReader::next(bool decode, bool strict) {
  // Cleared before anything can fail, so values and text_bytes are empty after the end, a fault or
  // a pair that was not decoded.
  decoded_ = false;
  offset_ = units().position(kUnit);
  const Io label = detail::read_label(kUnit, IBUF);
  if (label == Io::end) return Next::end;
  // Counted after the end test and before the error test: the end is no pair, but a fault names
  // the pair it struck.
  ++pairs_;
  if (label == Io::error) return unit_fault("label");
  char what[160];
  if (strict && units().record_bytes() != 64) {
    std::snprintf(what, sizeof what, "the record holds %" PRId64 " bytes; a label record holds 64",
                  units().record_bytes());
    return fault("label", offset_, what);
  }
  // The density is checked here, where LBLCHK would end the run.
  if (IBUF[7] < -32 || IBUF[7] > 32) {
    std::snprintf(what, sizeof what, "packing density %" PRId64 " (label word 8) is not -32 ... 32",
                  IBUF[7]);
    return fault("label", offset_, what);
  }
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  LBLCHK(LEN, NWDS, NPACK, IBUF);
  // Sizes in bytes and reals, past 64 bits as for LBLCHK's sizes.
  const std::int64_t words = std::max<std::int64_t>(LEN - 8 * MACHTYP.MACHINE, 0);
  // With MACHINE 1, a LEN of 108 leaves 100 data words, so bytes_wanted is 800.
  std::int64_t bytes_wanted = 0, reals = 0;
  if (LEN == std::numeric_limits<std::int64_t>::max() ||
      __builtin_mul_overflow(words, 8, &bytes_wanted) ||
      __builtin_mul_overflow(std::max<std::int64_t>(NWDS, 0),
                             !detail::holds_field(IBUF[0]) ? MACHTYP.MACHINE : MACHTYP.INTSIZE, &reals)) {
    std::snprintf(what, sizeof what,
                  "label words 5 and 6 (%" PRId64 " x %" PRId64 ") give a size too large to hold",
                  IBUF[4], IBUF[5]);
    return fault("label", offset_, what);
  }
  text_ = !detail::holds_field(IBUF[0]);
  // A text pair closes the open set, so a field after it starts a new one even with the same name
  // and level.
  if (text_) {
    in_set_ = false;
  } else if (!in_set_ || !detail::continues_set(IBUF, set_name_, set_level_)) {
    ++sets_;
    in_set_ = true;
    set_name_ = IBUF[2];
    set_level_ = IBUF[3];
  }

  const std::int64_t data_at = units().position(kUnit);
  // Both sizes are tested because a packed record can be short in words and still decode to more
  // reals than VALUES holds.
  const bool fits = words <= kValues && reals <= kValues;
  // A record too large to decode is still read for its range words.
  const bool packed = NPACK >= 2 && words >= 2 * MACHTYP.MACHINE;
  const std::int64_t taken = fits ? words : packed ? 2 * MACHTYP.MACHINE : 0;
  const Io data = detail::read_data(kUnit, IBUF, taken, NPACK);
  // An end here is a fault, since a label must be followed by its data record.
  if (data == Io::end) {
    units().describe(kUnit, "the file ends after the label record");
    return unit_fault("data");
  }
  if (data == Io::error) return unit_fault("data");
  const std::int64_t bytes = units().record_bytes();
  // A longer record passes unless strict: with 800 bytes wanted, 808 is accepted and 792 is not.
  if (bytes < bytes_wanted || (strict && bytes != bytes_wanted)) {
    std::snprintf(what, sizeof what, "the record holds %" PRId64 " bytes but the label calls for %" PRId64,
                  bytes, bytes_wanted);
    return fault("data", data_at, what);
  }
  if (packed) {
    const std::string_view range = detail::range_fault(IBUF, NPACK, what);
    if (!range.empty()) return fault("data", data_at, range);
  }
  // A pair too large to decode is still returned as a pair, with nothing in values.
  if (decode && fits) {
    RECUP2(VALUES.data(), IBUF);
    count_ = text_ ? reals : std::max<std::int64_t>(NWDS, 0);
    decoded_ = true;
  }
  return Next::pair;
}

}  // namespace fld::tool
