/*
 * Turns settings, faults and labels between the record layer's forms and the public API's. A fault
 * starts in fault_of or in the library, and to_public makes it the caller's; fault_at chains the
 * two. Labels pass through to_words and from_words, which must agree on the place of each word.
 */
#include "api/common.h"

#include <cstdlib>
#include <cstring>

#include "runtime/runtime.h"

namespace pillar::detail {

bool convert_for(ByteOrder order, fld::Convert& convert, fld::Fault& fault) {
  // Reset first, so that a setting the caller's object already held does not outlive a return that
  // parses nothing.
  convert = fld::Convert{};
  if (order == ByteOrder::host) return true;
  std::string why;
  if (order == ByteOrder::big_endian) return convert.parse("big_endian", why);
  const char* value = std::getenv("GFORTRAN_CONVERT_UNIT");
  // The null test comes first, so parse is never handed a null pointer; an unset variable leaves
  // the default setting and counts as success.
  if (value == nullptr || convert.parse(value, why)) return true;
  fault = fault_of(fld::FaultKind::open, {}, 0, 0,
                   "GFORTRAN_CONVERT_UNIT=\"" + std::string(value) + "\": " + why);
  return false;
}

namespace {
using K = Fault::Kind;
using L = fld::FaultKind;
// The kinds are the library's, one for one.
constexpr bool same(K k, L l) { return static_cast<int>(k) == static_cast<int>(l); }
// to_public and fault_at cast between the two enums with no lookup, so a kind inserted in only one
// of them would shift those after it to a neighbour's meaning; here that stops the build.
static_assert(same(K::none, L::none) && same(K::open, L::open) && same(K::framing, L::framing) &&
              same(K::short_label, L::short_label) && same(K::no_data, L::no_data) &&
              same(K::short_data, L::short_data) && same(K::long_label, L::long_label) &&
              same(K::long_data, L::long_data) && same(K::density, L::density) &&
              same(K::too_large, L::too_large) && same(K::unsized, L::unsized) &&
              same(K::range, L::range) && same(K::write, L::write) && same(K::values, L::values) &&
              same(K::closed, L::closed) && same(K::position, L::position) &&
              same(K::layout, L::layout));
}  // namespace

// The public kinds are the library's own, in its order: one cast takes one to the other.
#define PILLAR_SAME_KIND(k) \
  static_assert(static_cast<int>(Fault::Kind::k) == static_cast<int>(fld::FaultKind::k));
// clang-format off
#define PILLAR_FAULT_KINDS(X) \
  X(none) \
  X(open) \
  X(framing) \
  X(short_label) \
  X(no_data) \
  X(short_data) \
  X(long_label) \
  X(long_data) \
  X(density) \
  X(too_large) \
  X(unsized) \
  X(range) \
  X(write) \
  X(values) \
  X(closed) \
  X(position) \
  X(layout)
// clang-format on
PILLAR_FAULT_KINDS(PILLAR_SAME_KIND)
static_assert(static_cast<int>(Fault::Kind::layout) == static_cast<int>(fld::FaultKind::layout) &&
                  static_cast<int>(fld::FaultKind::layout) == 16,
              "a kind of fault is missing from the list");

Fault to_public(const fld::Fault& fault, std::string about) {
  Fault f;
  f.kind = static_cast<Fault::Kind>(fault.kind);
  f.file = fault.file;
  f.record = fault.record;
  f.offset = fault.offset;
  // A program that prints the message alone tells its user what the file is too.
  f.message = fault.line();
  // Must run before `about` is moved from on the next line. A line "L" with about "A" gives the
  // message "L; A", while `what` stays without it.
  if (!about.empty()) f.message += "; " + about;
  f.about = std::move(about);
  f.what = fault.what;
  f.data = fault.data;
  return f;
}

fld::Fault fault_of(fld::FaultKind kind, std::string_view file, std::int64_t record,
                    std::int64_t offset, std::string what) {
  fld::Fault f;
  f.kind = kind;
  f.file = f.shown = std::string(file);
  f.record = record;
  f.offset = offset;
  f.what = std::move(what);
  return f;
}

namespace {
// Takes the first four bytes of the word in memory order and drops the other four. The length is
// explicit, so blanks and zero bytes are kept and the result has 4 characters.
std::string code(std::int64_t word) {
  char bytes[8];
  std::memcpy(bytes, &word, 8);
  return {bytes, 4};
}
}  // namespace

// IBUF needs at least eight elements, since the indexing is unchecked. Label word n goes to IBUF[n
// - 1]: the level, word 4, to IBUF[3].
void to_words(const Label& label, std::span<std::int64_t> IBUF) {
  IBUF[0] = fld::NC4TO8(label.kind);
  IBUF[1] = label.step;
  IBUF[2] = fld::NC4TO8(label.name);
  IBUF[3] = label.level;
  IBUF[4] = label.ilg;
  IBUF[5] = label.jlat;
  IBUF[6] = label.word7;
  IBUF[7] = label.density;
}

Label from_words(std::span<const std::int64_t> IBUF) {
  // Filled by position, so this order has to follow Label's own.
  return {code(IBUF[0]), IBUF[1], code(IBUF[2]), IBUF[3], IBUF[4], IBUF[5], IBUF[6], IBUF[7]};
}

}  // namespace pillar::detail

namespace pillar {

const char* kind_name(Fault::Kind kind) {
#define PILLAR_KIND_NAME(k) \
  case Fault::Kind::k: return #k;
  // The list expands to one case a kind, so short_data gives "short_data"; a value outside the
  // list falls through to "none".
  switch (kind) { PILLAR_FAULT_KINDS(PILLAR_KIND_NAME) }
#undef PILLAR_KIND_NAME
  return "none";
}

Fault fault_at(Fault::Kind kind, const std::string& file, std::int64_t offset, std::string what,
               std::string about) {
  return detail::to_public(
      detail::fault_of(static_cast<fld::FaultKind>(kind), file, 0, offset, std::move(what)),
      std::move(about));
}

}  // namespace pillar
