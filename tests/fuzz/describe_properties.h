// What pillar::describe must do with any bytes as a field file, described in four ways (host
// order decoded, host order undecoded, regular grid as floats, big-endian undecoded on a
// Gaussian grid):
//   - it gives a description or a fault, and a fault has a kind, names the file and where:
//     "<file>: ..." with the fault's own file and an offset within the file;
//   - a description is self-consistent: dimension names, variable names and the attribute names
//     of each are unique; every variable's dimensions exist; every attribute of a numeric type
//     holds numbers its type represents, and none of a text type holds numbers; every variable
//     that is no field holds as many values (characters, strings) as its dimensions take, each
//     one its type represents;
//   - every field's shape is that of its pairs: a field of a grid has dimensions (time, level,
//     lat, lon) and a column field (time, point, level); a field kept whole has its axes apart,
//     within its dimensions, as many distinct steps and levels as its dimensions of time and level,
//     every other dimension of 1 index, and a type of numbers; the offsets are one for each time
//     and level (or point); each one that is not -1 is that of a field pair of the file, of the
//     field's name, at the field's step and level, holding the field's values per row and rows;
//     every field pair of the file lies at exactly one offset of one field, so no pair is dropped
//     or given twice;
//   - the sets each name a field and a time index within its time dimension, and the counts of
//     pairs and fields are those of the file and the description;
//   - undecoded, the description is the decoded one whenever that one is given;
//   - no invalid operation or division by zero is raised, and no allocation is larger than
//     1 MiB and 128 bytes for each byte of the file, besides the offsets of a field the
//     description gives (checked in sanitizer builds, whose allocator reports sizes): a field's
//     places (time by level) are as many as its steps and levels make, and are refused beyond
//     what memory holds.
// Shared by the fuzzing harness and the test that replays its inputs.
#pragma once

#include <fenv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pillar/dataset.h>
#include <pillar/fieldfile.h>
#include "memory_file.h"

#if defined(__SANITIZE_ADDRESS__)
#define FLD_FUZZ_DESCRIBE_SIZES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLD_FUZZ_DESCRIBE_SIZES 1
#endif
#endif
#if defined(FLD_FUZZ_DESCRIBE_SIZES)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace fld::fuzz::describing {

namespace detail {

using properties::MemoryFile;

struct Allocations {
  bool armed = false;
  std::size_t largest = 0;
};
inline Allocations allocations;

#if defined(FLD_FUZZ_DESCRIBE_SIZES)
inline void on_malloc(const volatile void*, std::size_t size) {
  if (allocations.armed) allocations.largest = std::max(allocations.largest, size);
}
inline void on_free(const volatile void*) {}
#endif

inline void watch_allocations() {
#if defined(FLD_FUZZ_DESCRIBE_SIZES)
  static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  (void)installed;
#endif
}

struct Way {
  const char* name;
  pillar::DatasetOptions options;
};

inline std::vector<Way> ways() {
  std::vector<Way> w(4);
  w[0].name = "host order, decoded";
  w[0].options.order = pillar::ByteOrder::host;
  w[1].name = "host order, undecoded";
  w[1].options.order = pillar::ByteOrder::host;
  w[1].options.decode = false;
  w[2].name = "host order, regular grid, as floats";
  w[2].options.order = pillar::ByteOrder::host;
  w[2].options.grid = pillar::GridKind::regular;
  w[2].options.as_float = true;
  w[3].name = "big-endian, Gaussian grid, undecoded, the repeated column kept";
  w[3].options.order = pillar::ByteOrder::big_endian;
  w[3].options.grid = pillar::GridKind::gaussian;
  w[3].options.decode = false;
  w[3].options.keep_cyclic = true;
  return w;
}

// The field pairs of the file, by offset, as a reader in that byte order reads them up to its end
// or first fault.
struct FilePairs {
  std::map<std::int64_t, pillar::Label> fields;
  std::int64_t pairs = 0;
  bool whole = false;  // read to its end
};

inline FilePairs file_pairs(const std::string& path, pillar::ByteOrder order, bool decode) {
  FilePairs f;
  pillar::Reader reader;
  if (!reader.open(path, {.order = order, .decode = decode})) return f;
  pillar::Pair pair;
  for (;;) {
    const pillar::Outcome got = reader.next(pair);
    if (got == pillar::Outcome::end) {
      f.whole = true;
      return f;
    }
    if (got == pillar::Outcome::fault) return f;
    ++f.pairs;
    if (pair.label.kind != "CHAR" && pair.label.kind != "LABL")
      f.fields.emplace(pair.offset, pair.label);
  }
}

inline bool is_integral(pillar::Attribute::Type t) {
  using T = pillar::Attribute::Type;
  return t != T::text && t != T::string && t != T::float32 && t != T::float64;
}

// Whether type `t` holds the number `x` exactly.
inline bool represents(pillar::Attribute::Type t, double x) {
  using T = pillar::Attribute::Type;
  if (t == T::float64) return true;
  if (t == T::float32) return std::isnan(x) || static_cast<double>(static_cast<float>(x)) == x;
  if (!std::isfinite(x) || x != std::trunc(x)) return false;
  switch (t) {
    case T::int8: return x >= -128 && x <= 127;
    case T::uint8: return x >= 0 && x <= 255;
    case T::int16: return x >= -32768 && x <= 32767;
    case T::uint16: return x >= 0 && x <= 65535;
    case T::int32: return x >= -2147483648.0 && x <= 2147483647.0;
    case T::uint32: return x >= 0 && x <= 4294967295.0;
    case T::int64: return x >= -9223372036854775808.0 && x < 9223372036854775808.0;
    case T::uint64: return x >= 0 && x < 18446744073709551616.0;
    default: return false;
  }
}

inline std::string atts_broken(const std::vector<pillar::Attribute>& atts, const std::string& of) {
  std::set<std::string> names;
  for (const pillar::Attribute& a : atts) {
    if (!names.insert(a.name).second) return of + " has two attributes " + a.name;
    if (pillar::is_text(a.type)) {
      if (!a.numbers.empty()) return "attribute " + a.name + " of " + of + " is text with numbers";
      continue;
    }
    if (!a.text.empty()) return "attribute " + a.name + " of " + of + " is numbers with text";
    for (const double x : a.numbers)
      if (!represents(a.type, x))
        return "attribute " + a.name + " of " + of + " holds " + std::to_string(x) +
               ", which its type " + pillar::type_name(a.type) + " does not hold";
  }
  return "";
}

// The number of elements of a variable's dimensions, saturated.
inline std::uint64_t elements(const pillar::Dataset& d, const pillar::Variable& v) {
  std::uint64_t n = 1;
  for (const std::size_t dim : v.dims)
    if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(d.dimensions[dim].size), &n))
      return UINT64_MAX;
  return n;
}

inline std::int64_t dim_size(const pillar::Dataset& d, const pillar::Variable& v, int axis) {
  return axis < 0 ? 1 : d.dimensions[v.dims[static_cast<std::size_t>(axis)]].size;
}

// The variable that is the coordinate of dimension `dim`, or nullptr.
inline const pillar::Variable* coordinate_of(const pillar::Dataset& d, std::size_t dim) {
  for (const pillar::Variable& v : d.variables)
    if (!v.field && v.dims.size() == 1 && v.dims[0] == dim && v.name == d.dimensions[dim].name)
      return &v;
  return nullptr;
}

// What each index of a coordinate stands for in the labels: its attribute label_word4 when it has
// one, else its values.
inline std::vector<double> codes_of(const pillar::Variable* c) {
  if (!c) return {};
  for (const pillar::Attribute& a : c->attributes)
    if (a.name == "label_word4") return a.numbers;
  return c->values;
}

// A label's name as a field's code shows it: its first 4 characters, an unprintable one as '?',
// without the blanks that fill it.
inline std::string shown_code(std::string name) {
  name.resize(4, ' ');
  for (char& c : name)
    if (c < ' ' || c > '~') c = '?';
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

struct Place {
  std::size_t variable = 0;
  std::size_t slot = 0;
};

// The first inconsistency of a field variable's pairs and shape.
inline std::string field_broken(const pillar::Dataset& d, std::size_t k, const FilePairs& file,
                                std::map<std::int64_t, Place>& placed) {
  const pillar::Variable& v = d.variables[k];
  const std::string of = "field " + v.name;
  if (v.type && pillar::is_text(*v.type)) return of + " of a type of text";
  std::int64_t nt = 1, nz = 1, ny = 1, nx = 1;
  std::vector<double> steps, levels;
  bool by_point = false;
  if (v.kept) {
    const int n = static_cast<int>(v.dims.size());
    const int axes[4] = {v.t_axis, v.z_axis, v.y_axis, v.x_axis};
    if (v.y_axis < 0 || v.x_axis < 0) return of + " is kept whole without rows and columns";
    for (int a = 0; a < 4; ++a) {
      if (axes[a] < -1 || axes[a] >= n) return of + " has an axis outside its dimensions";
      for (int b = 0; b < a; ++b)
        if (axes[a] >= 0 && axes[a] == axes[b]) return of + " has two axes at one dimension";
    }
    for (int dim = 0; dim < n; ++dim)
      if (std::find(std::begin(axes), std::end(axes), dim) == std::end(axes) &&
          d.dimensions[v.dims[static_cast<std::size_t>(dim)]].size != 1)
        return of + " has a dimension " + d.dimensions[v.dims[static_cast<std::size_t>(dim)]].name +
               " its pairs do not hold";
    nt = dim_size(d, v, v.t_axis), nz = dim_size(d, v, v.z_axis);
    ny = dim_size(d, v, v.y_axis), nx = dim_size(d, v, v.x_axis);
    if ((v.t_axis >= 0 && static_cast<std::int64_t>(v.steps.size()) != nt) ||
        (v.z_axis >= 0 && static_cast<std::int64_t>(v.levels.size()) != nz))
      return of + " has other steps or levels than its dimensions";
    if (v.t_axis >= 0) steps.assign(v.steps.begin(), v.steps.end());
    if (v.z_axis >= 0) levels.assign(v.levels.begin(), v.levels.end());
    // Its pairs find their indexes by step and level.
    for (const std::vector<double>* words : {&steps, &levels})
      if (std::set<double>(words->begin(), words->end()).size() != words->size())
        return of + " has one step or level at two indexes";
    if (v.ilg != nx)
      return of + " has " + std::to_string(v.ilg) + " values a row, not its " + std::to_string(nx) +
             " columns";
  } else if (v.column) {
    if (v.dims.size() != 3) return of + " is columns without time, point and level";
    nt = d.dimensions[v.dims[0]].size, nz = d.dimensions[v.dims[1]].size;
    nx = d.dimensions[v.dims[2]].size;
    by_point = true;
    steps = codes_of(coordinate_of(d, v.dims[0]));
    if (static_cast<std::int64_t>(steps.size()) != nt) return of + " has no time coordinate";
  } else {
    if (v.dims.size() != 4) return of + " is a grid without time, level, lat and lon";
    nt = d.dimensions[v.dims[0]].size, nz = d.dimensions[v.dims[1]].size;
    ny = d.dimensions[v.dims[2]].size;
    if (d.dimensions[v.dims[3]].size != v.nlon)
      return of + " has " + std::to_string(v.nlon) + " columns but its dimension lon " +
             std::to_string(d.dimensions[v.dims[3]].size);
    if (v.nlon != v.ilg && v.nlon != v.ilg - 1)
      return of + " has " + std::to_string(v.nlon) + " columns of its pairs' " +
             std::to_string(v.ilg);
    nx = v.ilg;
    steps = codes_of(coordinate_of(d, v.dims[0]));
    levels = codes_of(coordinate_of(d, v.dims[1]));
    if (static_cast<std::int64_t>(steps.size()) != nt ||
        static_cast<std::int64_t>(levels.size()) != nz)
      return of + " has no time or level coordinate of its dimensions' sizes";
  }
  std::uint64_t slots = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(nt), static_cast<std::uint64_t>(nz),
                             &slots) ||
      v.offsets.size() != slots)
    return of + " has " + std::to_string(v.offsets.size()) + " offsets for " + std::to_string(nt) +
           " x " + std::to_string(nz) + " places";
  for (std::size_t s = 0; s < v.offsets.size(); ++s) {
    const std::int64_t at = v.offsets[s];
    if (at == -1) continue;
    const auto pair = file.fields.find(at);
    const std::string where = of + " at offset " + std::to_string(at);
    if (pair == file.fields.end()) return where + ", where the file has no field pair";
    if (!placed.emplace(at, Place{k, s}).second) return where + ", a pair placed twice";
    const pillar::Label& L = pair->second;
    const std::size_t t = s / static_cast<std::size_t>(nz), z = s % static_cast<std::size_t>(nz);
    if (shown_code(L.name) != v.code) return where + ", a pair of " + shown_code(L.name);
    if (!v.kept && !L.kind.starts_with(v.kind)) return where + ", a " + L.kind + " pair";
    // A set's step is that of its last pair, as pillar takes it: the pairs before may say another.
    const bool last = v.kept || z + 1 == static_cast<std::size_t>(nz);
    if (last && !steps.empty() && static_cast<double>(L.step) != steps[t])
      return where + ", a pair of step " + std::to_string(L.step) + " at time index " +
             std::to_string(t);
    if (by_point) {
      if (L.level != static_cast<std::int64_t>(z) + 1 || L.ilg != nx || L.jlat != 1)
        return where + ", a pair of another point or levels";
    } else {
      if (!levels.empty() && static_cast<double>(L.level) != levels[z])
        return where + ", a pair of level " + std::to_string(L.level) + " at level index " +
               std::to_string(z);
      if (L.ilg != nx || L.jlat != ny)
        return where + ", a pair of " + std::to_string(L.ilg) + " x " + std::to_string(L.jlat) +
               " values where the field has " + std::to_string(nx) + " x " + std::to_string(ny);
    }
  }
  return "";
}

inline bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) {
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
  });
}

inline bool same_atts(const std::vector<pillar::Attribute>& a,
                      const std::vector<pillar::Attribute>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.name == y.name && x.type == y.type && x.text == y.text &&
           same_numbers(x.numbers, y.numbers);
  });
}

// Where two descriptions differ, or empty.
inline std::string difference(const pillar::Dataset& a, const pillar::Dataset& b) {
  if (!same_atts(a.attributes, b.attributes)) return "the global attributes";
  if (a.dimensions.size() != b.dimensions.size()) return "the dimensions";
  for (std::size_t k = 0; k < a.dimensions.size(); ++k)
    if (a.dimensions[k].name != b.dimensions[k].name ||
        a.dimensions[k].size != b.dimensions[k].size ||
        a.dimensions[k].unlimited != b.dimensions[k].unlimited)
      return "dimension " + a.dimensions[k].name;
  if (a.variables.size() != b.variables.size()) return "the variables";
  for (std::size_t k = 0; k < a.variables.size(); ++k) {
    const pillar::Variable &x = a.variables[k], &y = b.variables[k];
    const bool same =
        x.name == y.name && x.dims == y.dims && same_atts(x.attributes, y.attributes) &&
        x.as_float == y.as_float && x.type == y.type && same_numbers(x.values, y.values) &&
        x.text == y.text && x.field == y.field && x.column == y.column && x.code == y.code &&
        x.kind == y.kind && x.ilg == y.ilg && x.nlon == y.nlon && x.offsets == y.offsets &&
        x.kept == y.kept && x.t_axis == y.t_axis && x.z_axis == y.z_axis && x.y_axis == y.y_axis &&
        x.x_axis == y.x_axis && x.north_first == y.north_first &&
        std::bit_cast<std::uint64_t>(x.scale) == std::bit_cast<std::uint64_t>(y.scale) &&
        std::bit_cast<std::uint64_t>(x.offset) == std::bit_cast<std::uint64_t>(y.offset) &&
        std::bit_cast<std::uint64_t>(x.fill) == std::bit_cast<std::uint64_t>(y.fill) &&
        x.steps == y.steps && x.levels == y.levels;
    if (!same) return "variable " + x.name;
  }
  if (a.sets.size() != b.sets.size()) return "the sets";
  for (std::size_t k = 0; k < a.sets.size(); ++k)
    if (a.sets[k].variable != b.sets[k].variable || a.sets[k].time != b.sets[k].time)
      return "set " + std::to_string(k + 1);
  if (a.pairs != b.pairs || a.steps != b.steps || a.fields != b.fields ||
      a.kept_sets != b.kept_sets || a.notes != b.notes ||
      a.time_without_units != b.time_without_units ||
      a.level_without_units != b.level_without_units)
    return "the counts or notes";
  return "";
}

// The first inconsistency of a description of `path`, or empty.
inline std::string description_broken(const pillar::Dataset& d, const FilePairs& file) {
  if (!file.whole) return "a description of a file the reader does not read to its end";
  if (d.pairs != file.pairs)
    return "a description of " + std::to_string(d.pairs) + " pairs; the file holds " +
           std::to_string(file.pairs);
  std::set<std::string> names;
  for (const pillar::Dimension& dim : d.dimensions) {
    if (!names.insert(dim.name).second) return "two dimensions " + dim.name;
    if (dim.size < 0) return "dimension " + dim.name + " of a negative size";
  }
  if (std::string b = atts_broken(d.attributes, "the dataset"); !b.empty()) return b;
  names.clear();
  std::int64_t fields = 0;
  for (const pillar::Variable& v : d.variables) {
    if (!names.insert(v.name).second) return "two variables " + v.name;
    for (const std::size_t dim : v.dims)
      if (dim >= d.dimensions.size()) return "variable " + v.name + " of a dimension not there";
    if (std::string b = atts_broken(v.attributes, "variable " + v.name); !b.empty()) return b;
    if (v.field) {
      ++fields;
      continue;
    }
    const std::uint64_t n = elements(d, v);
    using T = pillar::Attribute::Type;
    const T type = v.type.value_or(v.as_float ? T::float32 : T::float64);
    const std::uint64_t held =
        type == T::string
            ? static_cast<std::uint64_t>(std::count(v.text.begin(), v.text.end(), '\0'))
        : type == T::text ? v.text.size()
                          : v.values.size();
    if (held != n)
      return "variable " + v.name + " holds " + std::to_string(held) + " values; its dimensions " +
             std::to_string(n);
    if (is_integral(type))
      for (const double x : v.values)
        if (!represents(type, x))
          return "variable " + v.name + " holds " + std::to_string(x) + ", which its type " +
                 pillar::type_name(type) + " does not hold";
  }
  if (fields != d.fields)
    return "a description of " + std::to_string(d.fields) + " fields; it holds " +
           std::to_string(fields);
  std::map<std::int64_t, Place> placed;
  for (std::size_t k = 0; k < d.variables.size(); ++k)
    if (d.variables[k].field)
      if (std::string b = field_broken(d, k, file, placed); !b.empty()) return b;
  for (const auto& [at, label] : file.fields)
    if (!placed.contains(at))
      return "the field pair at offset " + std::to_string(at) + " (" + label.name +
             ") is in no field";
  for (std::size_t k = 0; k < d.sets.size(); ++k) {
    const pillar::SetPlace& s = d.sets[k];
    if (s.variable >= d.variables.size() || !d.variables[s.variable].field)
      return "set " + std::to_string(k + 1) + " of no field";
    const pillar::Variable& v = d.variables[s.variable];
    const std::int64_t nt = v.kept ? dim_size(d, v, v.t_axis) : d.dimensions[v.dims[0]].size;
    if (static_cast<std::int64_t>(s.time) >= nt)
      return "set " + std::to_string(k + 1) + " at time index " + std::to_string(s.time) +
             " beyond its field's time";
  }
  return "";
}

inline std::string fault_broken(const pillar::Fault& f, const std::string& path,
                                std::int64_t size) {
  if (f.kind == pillar::Fault::Kind::none) return "a failure without a fault";
  if (f.file != path) return "a fault naming the file \"" + f.file + "\"";
  if (!f.message.starts_with(path + ": ") || f.message.size() <= path.size() + 2)
    return "the fault \"" + f.message + "\" does not begin with the file";
  if (f.offset < 0 || f.offset > size)
    return "the fault \"" + f.message + "\" at offset " + std::to_string(f.offset) +
           ", outside the file";
  return "";
}

}  // namespace detail

// The first of the properties that `bytes` breaks, or empty when it breaks none.
inline std::string broken_describe_property(std::string_view bytes) {
  using namespace detail;
  watch_allocations();
  static MemoryFile in("describe-in");
  in.put(bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  const std::size_t bound = (std::size_t{1} << 20) + 128 * bytes.size();
  std::vector<pillar::Dataset> got;
  std::vector<bool> ok;
  for (const Way& way : ways()) {
    pillar::Dataset d;
    pillar::Fault fault;
    feclearexcept(FE_ALL_EXCEPT);
    allocations.largest = 0;
    allocations.armed = true;
    const bool described = pillar::describe(in.name(), way.options, d, fault);
    allocations.armed = false;
    const std::string head = std::string(way.name) + ": ";
    std::size_t places = 0;
    for (const pillar::Variable& v : d.variables) places = std::max(places, v.offsets.size());
    if (fetestexcept(FE_INVALID | FE_DIVBYZERO))
      return head + "a floating-point exception flag is raised";
    if (allocations.largest > bound && allocations.largest > 8 * places)
      return head + "an allocation of " + std::to_string(allocations.largest) +
             " bytes for a file of " + std::to_string(bytes.size());
    std::string broken =
        described
            ? description_broken(d, file_pairs(in.name(), way.options.order, way.options.decode))
            : fault_broken(fault, in.name(), size);
    if (!broken.empty()) return head + broken;
    got.push_back(std::move(d));
    ok.push_back(described);
  }
  if (ok[0] && !ok[1]) return "undecoded, the file that reads decoded is refused";
  if (ok[0])
    if (const std::string where = difference(got[0], got[1]); !where.empty())
      return "undecoded, " + where + " differs from the decoded description";
  return "";
}

}  // namespace fld::fuzz::describing
