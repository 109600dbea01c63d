#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <pillar/fieldfile.h>

#include "api/common.h"
#include "fieldio/fieldio.h"
#include "units/units.h"

namespace pillar {

struct Writer::Impl {
  explicit Impl(const fld::Convert& convert) : units(convert) {}

  bool fail(Fault::Kind kind, std::string_view what);
  bool put(const Label& label, std::span<const double> values, std::string_view text, bool is_text);

  fld::Units units;
  std::vector<std::int64_t> ibuf;  // the label, then the data record
  std::vector<double> work;        // the values, which packing turns into their quantized images
  Fault fault;
};

// A fault at the place the next pair would take.
bool Writer::Impl::fail(Fault::Kind kind, std::string_view what) {
  const fld::Units::Place at = units.place(detail::kUnit);
  const std::string file(units.name(detail::kUnit));
  fault = {kind, file, at.record, at.offset, detail::fault_line(file, at.record, at.offset, what), {},
           std::string(what)};
  return false;
}

bool Writer::Impl::put(const Label& label, std::span<const double> values, std::string_view text,
                       bool is_text) {
  if (fault.kind == Fault::Kind::write) return false;
  if (!units.connected(detail::kUnit)) {
    fault = {Fault::Kind::closed, {}, 0, 0, "no file is open", {}, "no file is open"};
    return false;
  }
  if (label.density < 0 || label.density > 4)
    return fail(Fault::Kind::density, "label word 8 holds packing density " +
                                          std::to_string(label.density) +
                                          "; records are written at densities 0 to 4");
  std::int64_t head[8];
  detail::to_words(label, head);
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
  fld::LBLCHK(LEN, NWDS, NPACK, head);
  if (LEN == std::numeric_limits<std::int64_t>::max() ||
      LEN > std::numeric_limits<std::int64_t>::max() / 8)
    return fail(Fault::Kind::unsized, "label words 5 and 6 (" + std::to_string(label.ilg) + " x " +
                                          std::to_string(label.jlat) +
                                          ") give a size too large to hold");
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(NWDS, 0));
  if (is_text ? text.size() > count * 8 : values.size() != count)
    return fail(Fault::Kind::values,
                "the label calls for " + std::to_string(count) +
                    (is_text ? " words of text; " + std::to_string(text.size()) + " characters were given"
                             : " values; " + std::to_string(values.size()) + " were given"));
  // The data record before any density is applied, so that the packer has room: a "CHAR" record
  // asked for at density 2 or more is written at density 1.
  const auto words = std::max(static_cast<std::size_t>(std::max<std::int64_t>(LEN - 8, 0)), count);
  ibuf.resize(8 + words);
  std::copy(head, head + 8, ibuf.begin());
  work.resize(count);
  if (is_text) {
    std::memset(work.data(), ' ', count * 8);
    if (!text.empty()) std::memcpy(work.data(), text.data(), text.size());
  } else if (count > 0) {
    std::memcpy(work.data(), values.data(), count * 8);
  }
  const std::span<std::int64_t> IBUF(ibuf);
  if (!fld::detail::RECPK2(IBUF, static_cast<std::int64_t>(words), work.data()))
    return fail(Fault::Kind::too_large, "the packed record does not fit its buffer");
  const fld::detail::Put put = fld::detail::put_pair(units, detail::kUnit, IBUF);
  switch (put) {
    case fld::detail::Put::ok:
      return true;
    case fld::detail::Put::short_buffer:
      return fail(Fault::Kind::too_large, "the packed record does not fit its buffer");
    case fld::detail::Put::label_lost:
    case fld::detail::Put::data_lost:
      break;
  }
  const std::string file(units.name(detail::kUnit));
  fault = {Fault::Kind::write, file, units.fault_at().record, units.fault_at().offset,
           std::string(units.fault()), {}, std::string(units.fault_at().what), put == fld::detail::Put::data_lost};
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
  Fault failed;
  if (!detail::convert_for(options.order, convert, failed)) {
    impl_ = std::make_unique<Impl>(fld::Convert{});
    impl_->fault = failed;
    impl_->fault.file = path;
    return false;
  }
  impl_ = std::make_unique<Impl>(convert);
  if (const int err = impl_->units.open_replace(detail::kUnit, path, fld::Form::unformatted)) {
    impl_->fault = {Fault::Kind::open, path, 0, 0, path + ": cannot create: " + std::strerror(err), {},
                    std::string("cannot create: ") + std::strerror(err)};
    return false;
  }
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
  const std::string file(impl_->units.name(detail::kUnit));
  if (impl_->units.close_checked(detail::kUnit) == fld::Io::ok)
    return impl_->fault.kind != Fault::Kind::write;
  const fld::Units::FaultAt& at = impl_->units.fault_at();
  impl_->fault = {Fault::Kind::write, file, at.record, at.offset, std::string(impl_->units.fault()), {},
                   std::string(at.what)};
  return false;
}

const Fault& Writer::fault() const {
  static const Fault none_open{Fault::Kind::closed, {}, 0, 0, "no file is open", {}, "no file is open"};
  return impl_ ? impl_->fault : none_open;
}

}  // namespace pillar
