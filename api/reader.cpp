#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include <pillar/fieldfile.h>

#include "api/common.h"
#include "fieldio/fieldio.h"
#include "fieldio/pairreader.h"
#include "sets/sets.h"
#include "units/units.h"

namespace pillar {
namespace {

// Storage that grows to what a pair needs and never shrinks; its words are not cleared.
template <class T>
struct Grown {
  std::unique_ptr<T[]> data;
  std::size_t size = 0;
  // Room for n, the first `keep` kept. False when memory cannot be had; all is kept then.
  bool reserve(std::size_t n, std::size_t keep = 0) {
    if (n <= size) return true;
    std::unique_ptr<T[]> fresh;
    try {
      fresh = std::make_unique_for_overwrite<T[]>(n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Copied before data lets go of the old words; keep must not exceed the old size.
    if (keep > 0) std::memcpy(fresh.get(), data.get(), keep * sizeof(T));
    data = std::move(fresh);
    size = n;
    return true;
  }
};

}  // namespace

// Its members are the library's own: not exported with the class.
struct [[gnu::visibility("hidden")]] Reader::Impl {
  explicit Impl(const fld::Convert& convert, const ReaderOptions& options)
      : units(convert, fld::Units::kBufferBytes, fld::Overlap::automatic, detail::kUnits),
        read_options{.capacity = options.max_words > 0 ? options.max_words
                                                       : std::numeric_limits<std::int64_t>::max(),
                     .refuse_larger = true,
                     .strict = options.strict,
                     .refuse_negative = options.strict},
        reader(units, detail::kUnit),
        decode(options.decode),
        skim(options.skim) {}

  static bool start(std::unique_ptr<Impl> & impl, const ReaderOptions& options,
                    const std::string& name);
  Outcome fail(const fld::Fault& f);
  Outcome fail_here(std::int64_t record, std::int64_t offset, std::string what);
  Outcome next(Pair & pair, std::optional<std::span<double>> into);
  Outcome found(Pair & pair, std::span<const std::int64_t> IBUF, std::int64_t offset, bool text);
  Outcome read_at(std::int64_t offset, Pair & pair, std::optional<std::span<double>> into);

  fld::Units units;
  // The caller's options, which every read starts from whatever the read before it needed.
  fld::detail::ReadOptions read_options;
  fld::detail::PairReader reader;
  Grown<std::int64_t> ibuf;  // the label, then the data record
  Grown<double> values;
  Fault fault;
  bool decode;
  bool skim;
  // The set of the pairs read so far, by the set rules: its number and its first name and level.
  std::int64_t sets = 0;
  bool numbered = true;  // false once read_at has left the pairs before unknown
  bool in_set = false;
  std::int64_t set_name = 0, set_level = 0;
};

Outcome Reader::Impl::fail(const fld::Fault& f) {
  fault = detail::to_public(f, std::string(units.file_kind(detail::kUnit)));
  return Outcome::fault;
}

// A pair too large for the memory or the span it is to go to.
Outcome Reader::Impl::fail_here(std::int64_t record, std::int64_t offset, std::string what) {
  fault = detail::to_public(detail::fault_of(fld::FaultKind::too_large, units.name(detail::kUnit),
                                             record, offset, std::move(what)));
  return Outcome::fault;
}

Outcome Reader::Impl::next(Pair& pair, std::optional<std::span<double>> into) {
  namespace fd = fld::detail;
  if (fault.kind != Fault::Kind::none) return Outcome::fault;
  if (!units.connected(detail::kUnit))
    return fail(detail::fault_of(fld::FaultKind::closed, {}, 0, 0, "no file is open"));
  const fld::Units::Place at = units.place(detail::kUnit);
  const std::span<std::int64_t> label(ibuf.data.get(), 8);
  fld::Io io = reader.label(label, read_options);
  if (io == fld::Io::end) return Outcome::end;
  if (io == fld::Io::error) return fail(reader.fault());
  fd::Pair read;
  if (reader.measure(label, read, read_options) == fld::Io::error) return fail(reader.fault());

  const bool text = fld::detail::holds_text(label[0]);
  // A field skimmed is read for its range words alone, as a record the buffer cannot hold: no
  // buffer is made for the rest.
  const bool skimmed = skim && !decode && !text;
  const auto words = static_cast<std::size_t>(std::max<std::int64_t>(read.words, 0));
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(read.sizes.NWDS, 0));
  // Buffers grow only for what the file can hold: the label's data words and, where they are
  // decoded into the reader's own buffer, its values.
  const bool values_grow = (decode || text) && !(into && !text && count > 0) && count > values.size;
  if (8 + words > ibuf.size || values_grow) {
    // A label may claim more than its file holds: such a record is read for its range words and
    // refused for its size, as `fieldfile check` refuses it, with no buffer made for it.
    const std::int64_t size = units.size(detail::kUnit);
    const std::int64_t left = size - units.position(detail::kUnit);
    if (size >= 0 && static_cast<std::int64_t>(words) > left / 8) {
      fd::Pair partial;
      io = reader.data({ibuf.data.get(), ibuf.size}, partial,
                       {.capacity = 2, .refuse_larger = false, .strict = false});
      if (io == fld::Io::error) return fail(reader.fault());
      return fail_here(at.record, at.offset,
                       "the label calls for more data words than the file holds");
    }
    if (!skimmed && 8 + words > ibuf.size && !ibuf.reserve(8 + words, 8))
      return fail_here(
          at.record, at.offset,
          "the label calls for " + std::to_string(words) + " data words, more than memory holds");
  }
  const std::span<std::int64_t> IBUF(ibuf.data.get(),
                                     skimmed ? 8 + std::min<std::size_t>(words, 2) : 8 + words);
  // Where the values go: the caller's span, else the reader's own buffer; the pair reader takes
  // them there by the route the record allows. A text pair gives its text, decoded or not: a copy
  // of its words, which costs nothing.
  double* to = nullptr;
  if (decode || text) {
    if (into && !text && count > 0) {
      if (into->size() < count)
        return fail_here(at.record, at.offset,
                         "the pair holds " + std::to_string(count) +
                             " values; the span given holds " + std::to_string(into->size()));
      to = into->data();
    } else {
      if (!values.reserve(count))
        return fail_here(
            at.record, at.offset,
            "the pair holds " + std::to_string(count) + " values, more than memory holds");
      to = values.data.get();
    }
  }
  const fld::Io got = skimmed ? reader.data(IBUF, read,
                                            {.capacity = 2,
                                             .refuse_larger = false,
                                             .strict = read_options.strict,
                                             .refuse_negative = read_options.refuse_negative})
                              : reader.values(IBUF, read, to, read_options);
  if (got == fld::Io::error) return fail(reader.fault());

  found(pair, IBUF, read.label_offset, text);
  if (to == nullptr) return Outcome::pair;
  if (text)
    pair.text = {reinterpret_cast<const char*>(to), count * 8};
  else
    pair.values = {to, count};
  return Outcome::pair;
}

// The pair whose label `IBUF` holds, read at `offset`, with no values or text yet, counted in its
// set.
Outcome Reader::Impl::found(Pair& pair, std::span<const std::int64_t> IBUF, std::int64_t offset,
                            bool text) {
  pair.label = detail::from_words(IBUF);
  std::copy_n(IBUF.begin(), 8, pair.words.begin());
  pair.offset = offset;
  pair.values = {};
  pair.text = {};
  if (text) {
    in_set = false;
  } else if (!in_set || !fld::detail::continues_set(IBUF, set_name, set_level)) {
    ++sets;
    in_set = true;
    set_name = IBUF[2];
    set_level = IBUF[3];
  }
  pair.set = numbered ? sets : 0;
  return Outcome::pair;
}

Outcome Reader::Impl::read_at(std::int64_t offset, Pair& pair,
                              std::optional<std::span<double>> into) {
  if (!units.connected(detail::kUnit)) return next(pair, into);
  fault = {};
  if (!units.seek(detail::kUnit, offset)) {
    const std::int64_t size = units.size(detail::kUnit);
    return fail(detail::fault_of(
        fld::FaultKind::position, units.name(detail::kUnit), 0, offset,
        size < 0 ? "the file cannot be positioned; it is read in order only"
        : offset < 0
            ? std::string("a byte offset is never negative")
            : "the file holds " + std::to_string(size) + " bytes; no pair begins past them"));
  }
  numbered = false;
  in_set = false;
  return next(pair, into);
}

// Defaulted here, where Impl is complete, as destroying it requires. A moved-from Reader has no
// Impl and answers reads with a fault.
Reader::Reader() = default;
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

// A fresh reader for `name`; false, holding the fault, when its byte order cannot be had.
bool Reader::Impl::start(std::unique_ptr<Impl>& impl, const ReaderOptions& options,
                         const std::string& name) {
  fld::Convert convert;
  fld::Fault failed;
  const bool ok = detail::convert_for(options.order, convert, failed);
  // Made even when the byte order failed, so that there is somewhere to hold the fault.
  impl = std::make_unique<Impl>(convert, options);
  // Room for 4104 words, so that next can read a label at once and pairs of up to 4096 data words
  // need no growth.
  impl->ibuf.reserve(8 + 4096);
  if (ok) return true;
  impl->fault = detail::to_public(failed);
  impl->fault.file = name;
  return false;
}

bool Reader::open(const std::string& path, const ReaderOptions& options) {
  if (!Impl::start(impl_, options, path)) return false;
  if (const int err = impl_->units.open_existing(detail::kUnit, path, fld::Form::unformatted)) {
    impl_->fault = detail::to_public(detail::fault_of(
        fld::FaultKind::open, path, 0, 0, std::string("cannot open: ") + std::strerror(err)));
    return false;
  }
  return true;
}

bool Reader::open_fd(int fd, const std::string& name, const ReaderOptions& options) {
  if (!Impl::start(impl_, options, name)) {
    // Closed here because adopt, which would be handed the descriptor, is not reached.
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (const int err = impl_->units.adopt(detail::kUnit, fd, name, fld::Form::unformatted)) {
    impl_->fault = detail::to_public(detail::fault_of(
        fld::FaultKind::open, name, 0, 0, std::string("cannot open: ") + std::strerror(err)));
    return false;
  }
  return true;
}

Outcome Reader::next(Pair& pair) {
  if (!impl_) return Outcome::fault;
  return impl_->next(pair, std::nullopt);
}

Outcome Reader::next(Pair& pair, std::span<double> into) {
  if (!impl_) return Outcome::fault;
  return impl_->next(pair, into);
}

Outcome Reader::read_at(std::int64_t offset, Pair& pair) {
  if (!impl_) return Outcome::fault;
  return impl_->read_at(offset, pair, std::nullopt);
}

Outcome Reader::read_at(std::int64_t offset, Pair& pair, std::span<double> into) {
  if (!impl_) return Outcome::fault;
  return impl_->read_at(offset, pair, into);
}

// Before the first open there is no Impl to ask, so one shared fault is returned. Otherwise the
// reference is to the reader's current fault, which later reads can change.
const Fault& Reader::fault() const {
  static const Fault none_open =
      detail::to_public(detail::fault_of(fld::FaultKind::closed, {}, 0, 0, "no file is open"));
  return impl_ ? impl_->fault : none_open;
}

void Reader::close() {
  if (impl_) (void)impl_->units.close_checked(detail::kUnit);
}

}  // namespace pillar
