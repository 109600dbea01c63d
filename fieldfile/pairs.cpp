/*
 * Walks a field file pair by pair, leaving the records to detail::PairReader and keeping what
 * callers ask for between steps: counts of pairs and sets, the offset, the decoded values and the
 * problem text. open must succeed before next is called. The detail::PairReader is built anew in
 * each call of next, so the place in the file is carried by the unit. VALUES is shared by all
 * Pairs objects, and decoding a pair overwrites the one before.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sets/sets.h"
#include "fieldfile/fieldfile.h"
#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"

namespace fld::tool {

std::array<std::int64_t, 8 + kValues> IBUF;
std::array<double, kValues> VALUES;

void Pairs::set_problem(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(problem_.data(), problem_.size(), fmt, ap);
  va_end(ap);
  problem_len_ = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(problem_.size()) - 1));
}

bool Pairs::open(std::string_view file) {
  file_ = file;
  // The error number comes back as the result, 0 for success, so the message does not depend on
  // errno staying unchanged.
  const int err = units().open_existing(kUnit, file, Form::unformatted);
  if (err == 0) return true;
  set_problem("%.*s: cannot open: %s", static_cast<int>(file.size()), file.data(), std::strerror(err));
  return false;
}

void Pairs::report() const {
  complain("%.*s", static_cast<int>(problem().size()), problem().data());
  if (!kind_.empty()) complain("%.*s", static_cast<int>(kind_.size()), kind_.data());
}

std::span<const double> Pairs::values() const {
  return {VALUES.data(), static_cast<std::size_t>(decoded_ && !text_ ? count_ : 0)};
}

std::string_view Pairs::text_bytes() const {
  return {reinterpret_cast<const char*>(VALUES.data()),
          static_cast<std::size_t>(decoded_ && text_ ? count_ * 8 : 0)};
}

// The commands name a record by its pair, not by its number in the file.
Pairs::Next Pairs::fault(const detail::Fault& failed) {
  set_problem("%.*s: pair %" PRId64 ": %s record at byte offset %" PRId64 ": %.*s",
              static_cast<int>(file_.size()), file_.data(), pairs_, failed.data ? "data" : "label",
              failed.offset, static_cast<int>(failed.what.size()), failed.what.data());
  kind_ = units().file_kind(kUnit);
  return Next::fault;
}

Pairs::Next Pairs::next(bool decode, bool strict) {
  decoded_ = false;
  // Larger records are not refused here, so a walk can go on past them; pair.whole is tested
  // before decoding.
  detail::PairReader reader(units(), kUnit, {.capacity = kValues, .refuse_larger = false, .strict = strict});
  const detail::Step label = reader.label(IBUF);
  if (label == detail::Step::end) return Next::end;
  ++pairs_;
  if (label == detail::Step::fault) return fault(reader.fault());
  detail::Pair pair;
  const detail::Step data = reader.data(IBUF, pair);
  // Set before the fault test, so it names this pair even when its data record is bad.
  offset_ = pair.label_offset;
  if (data == detail::Step::fault) return fault(reader.fault());

  text_ = !detail::holds_field(IBUF[0]);
  if (text_) {
    in_set_ = false;
  } else if (!in_set_ || !detail::continues_set(IBUF, set_name_, set_level_)) {
    ++sets_;
    in_set_ = true;
    set_name_ = IBUF[2];
    set_level_ = IBUF[3];
  }
  const std::int64_t values = std::max<std::int64_t>(pair.sizes.NWDS, 0);
  // The count is tested besides pair.whole, since values may outnumber the words they are packed
  // in and VALUES holds kValues.
  if (decode && pair.whole && values <= kValues) {
    detail::RECUP2(VALUES.data(), IBUF, pair.sizes);
    count_ = values;
    decoded_ = true;
  }
  return Next::pair;
}

}  // namespace fld::tool
