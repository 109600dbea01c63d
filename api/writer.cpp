#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include <pillar/fieldfile.h>

#include "api/common.h"
#include "fieldio/fieldio.h"
#include "fieldio/rangefault.h"
#include "packing/packing.h"
#include "units/units.h"

namespace pillar {
namespace {

// The shortest form that reads back as x; a NaN is named from its bits, since formatting a
// signalling one could raise the invalid-operation flag.
std::string number(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  if ((bits & 0x7FF0000000000000u) == 0x7FF0000000000000u && (bits & 0x000FFFFFFFFFFFFFu) != 0)
    return bits >> 63 ? "-nan" : "nan";
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, x).ptr};
}

bool finite_bits(double x) {
  return (std::bit_cast<std::uint64_t>(x) & 0x7FF0000000000000u) != 0x7FF0000000000000u;
}

// Empty when the values can be quantized at density NPACK and read back, else what is wrong
// with them. Every value must be finite ("SPEC"'s first too, for one rule at every density of
// 2 and more), and the range the packer takes must be one that the reader unpacks: the same
// check, made before packing, so that packing never overflows either. The places are looked for
// only when a pair is refused.
std::string unpackable(std::span<const double> values, bool spectral, std::int64_t NPACK) {
  const std::string density = " at density " + std::to_string(NPACK);
  const std::string instead = " (write it at density 1)";
  bool finite = true;
  for (const double x : values) finite &= finite_bits(x);
  if (!finite) {
    const auto bad = std::find_if_not(values.begin(), values.end(), finite_bits);
    return "value " + std::to_string(bad - values.begin() + 1) + " of " +
           std::to_string(values.size()) + " is " + number(*bad) + "; a field packed" + density +
           " holds finite values only" + instead;
  }
  const std::span<const double> packed =
      values.subspan(std::min<std::size_t>(spectral ? 1 : 0, values.size()));
  if (packed.empty()) return {};
  double XMIN = 0.0, XMAX = 0.0;
  fld::detail::scan_range(packed.data(), packed.size(), XMIN, XMAX);
  std::int64_t IBUF[10] = {};
  fld::ENCODR2(&IBUF[8], XMIN);
  fld::ENCODR2(&IBUF[9], XMAX);
  char what[160];
  if (fld::detail::range_fault(IBUF, NPACK, what).empty()) return {};
  const auto lo = std::min_element(packed.begin(), packed.end());
  const auto hi = std::max_element(packed.begin(), packed.end());
  const auto place = [&](auto at) { return std::to_string(at - values.begin() + 1); };
  return "its values run from " + number(*lo) + " (value " + place(lo) + ") to " + number(*hi) +
         " (value " + place(hi) + "), too wide a range to pack" + density + instead;
}

}  // namespace

// Its members are the library's own: not exported with the class.
struct [[gnu::visibility("hidden")]] Writer::Impl {
  explicit Impl(const fld::Convert& convert)
      : units(convert, fld::Units::kBufferBytes, fld::Overlap::automatic, detail::kUnits) {}

  bool fail(fld::FaultKind kind, std::string what);
  bool put(const Label& label, std::span<const double> values, std::string_view text, bool is_text);

  fld::Units units;
  std::vector<std::int64_t> ibuf;  // the label, then the data record
  std::vector<double> work;        // the values, which packing turns into their quantized images
  Fault fault;
};

// A fault at the place the next pair would take.
bool Writer::Impl::fail(fld::FaultKind kind, std::string what) {
  const fld::Units::Place at = units.place(detail::kUnit);
  fault = detail::to_public(
      detail::fault_of(kind, units.name(detail::kUnit), at.record, at.offset, std::move(what)));
  return false;
}

bool Writer::Impl::put(const Label& label, std::span<const double> values, std::string_view text,
                       bool is_text) {
  if (fault.kind == Fault::Kind::write) return false;
  if (!units.connected(detail::kUnit)) {
    fault =
        detail::to_public(detail::fault_of(fld::FaultKind::closed, {}, 0, 0, "no file is open"));
    return false;
  }
  if (label.density < 0 || label.density > 4)
    return fail(fld::FaultKind::density, "label word 8 holds packing density " +
                                             std::to_string(label.density) +
                                             "; records are written at densities 0 to 4");
  std::int64_t head[8];
  detail::to_words(label, head);
  const std::int64_t LABL = fld::NC4TO8("LABL");
  const bool text_kind = fld::detail::holds_text(head[0]);
  const std::string kind = detail::from_words(head).kind;
  const std::string named = kind.substr(0, kind.find_last_not_of(' ') + 1);
  if (text_kind != is_text)
    return fail(fld::FaultKind::values,
                is_text ? "a " + named + " pair holds values; write it with write"
                        : "a " + named + " pair holds text; write it with write_text");
  // Words 5 and 6 of a "LABL" label are free; every other kind's are its dimensions.
  if (head[0] != LABL && (label.ilg < 0 || label.jlat < 0))
    return fail(fld::FaultKind::values,
                "label words 5 and 6 (" + std::to_string(label.ilg) + " x " +
                    std::to_string(label.jlat) +
                    ") are the field's dimensions, which are never negative");
  // Text is never quantized: asked for at density 2 or more it is written at density 1, so that
  // it reads back as it was given.
  if (text_kind && head[7] >= 2) head[7] = 1;
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  fld::LBLCHK(LEN, NWDS, NPACK, head);
  if (LEN == std::numeric_limits<std::int64_t>::max() ||
      LEN > std::numeric_limits<std::int64_t>::max() / 8)
    return fail(fld::FaultKind::unsized, "label words 5 and 6 (" + std::to_string(label.ilg) +
                                             " x " + std::to_string(label.jlat) +
                                             ") give a size too large to hold");
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(NWDS, 0));
  if (is_text ? text.size() > count * 8 : values.size() != count)
    return fail(
        fld::FaultKind::values,
        "the label calls for " + std::to_string(count) +
            (is_text ? " words of text; " + std::to_string(text.size()) + " characters were given"
                     : " values; " + std::to_string(values.size()) + " were given"));
  if (!is_text && NPACK >= 2) {
    const std::string why = unpackable(values, head[0] == fld::NC4TO8("SPEC"), NPACK);
    if (!why.empty()) return fail(fld::FaultKind::values, why);
  }
  const auto words = static_cast<std::size_t>(std::max<std::int64_t>(LEN - 8, 0));
  ibuf.resize(8 + words);
  std::copy(head, head + 8, ibuf.begin());
  const std::span<std::int64_t> IBUF(ibuf);
  if (!is_text && NPACK <= 1 && count > 0) {
    // Values at densities 0 and 1 go into the data record as they are (the bits, or the bits
    // with negative zero as zero), with no working copy: a field of many gigabytes costs its
    // record alone.
    if (NPACK == 0)
      std::memcpy(ibuf.data() + 8, values.data(), count * 8);
    else
      fld::IEEEPK(NWDS, values.data(), ibuf.data() + 8);
  } else {
    // A "SPEC" field of no coefficients still has a word for its first value.
    work.resize(std::max<std::size_t>(count, 1));
    if (count == 0) work[0] = 0.0;
    if (is_text) {
      std::memset(work.data(), ' ', count * 8);
      if (!text.empty()) std::memcpy(work.data(), text.data(), text.size());
    } else if (count > 0) {
      std::memcpy(work.data(), values.data(), count * 8);
    }
    if (!fld::detail::RECPK2(IBUF, static_cast<std::int64_t>(words), work.data()))
      return fail(fld::FaultKind::too_large, "the packed record does not fit its buffer");
  }
  fld::Fault failed;
  if (fld::detail::put_pair(units, detail::kUnit, IBUF, failed) == fld::Io::ok) {
    units.mark_whole(detail::kUnit);
    return true;
  }
  fault = detail::to_public(failed);
  return false;
}

Writer::Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

Writer::~Writer() {
  if (impl_) (void)impl_->units.close_checked(detail::kUnit);
}

bool Writer::create(const std::string& path, const WriterOptions& options) {
  if (impl_) (void)impl_->units.close_checked(detail::kUnit);
  fld::Convert convert;
  fld::Fault failed;
  if (!detail::convert_for(options.order, convert, failed)) {
    impl_ = std::make_unique<Impl>(fld::Convert{});
    impl_->fault = detail::to_public(failed);
    impl_->fault.file = path;
    return false;
  }
  impl_ = std::make_unique<Impl>(convert);
  if (const int err = impl_->units.open_replace(detail::kUnit, path, fld::Form::unformatted)) {
    impl_->fault = detail::to_public(detail::fault_of(
        fld::FaultKind::open, path, 0, 0, std::string("cannot create: ") + std::strerror(err)));
    return false;
  }
  // A write lost on the way (a full disk) leaves the file ending after a whole pair.
  impl_->units.mark_whole(detail::kUnit);
  return true;
}

bool Writer::write(const Label& label, std::span<const double> values) {
  if (!impl_) return false;
  return impl_->put(label, values, {}, false);
}

bool Writer::write_text(const Label& label, std::string_view text) {
  if (!impl_) return false;
  return impl_->put(label, {}, text, true);
}

bool Writer::close() {
  if (!impl_) return false;
  if (!impl_->units.connected(detail::kUnit)) return impl_->fault.kind != Fault::Kind::write;
  if (impl_->units.close_checked(detail::kUnit) == fld::Io::ok)
    return impl_->fault.kind != Fault::Kind::write;
  impl_->fault = detail::to_public(impl_->units.fault());
  return false;
}

const Fault& Writer::fault() const {
  static const Fault none_open =
      detail::to_public(detail::fault_of(fld::FaultKind::closed, {}, 0, 0, "no file is open"));
  return impl_ ? impl_->fault : none_open;
}

}  // namespace pillar
