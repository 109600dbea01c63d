// fieldfile export IN OUT.nc: the sets of a field file as netCDF variables, one per field name:
// its labels read for the layout, then its values, once, in the order of the file.
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <pillar/dataset.h>
#include <pillar/metadata.h>
#include "runtime/progress.h"

#include "fieldfile/fieldfile.h"
#include "fieldfile/netcdf_cf.h"
#include "fieldfile/netcdf_file.h"
#include "fieldfile/origins.h"

namespace fld::tool {

using fld::Progress;
using fld::ProgressMode;
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile export IN OUT.nc [--grid index|gaussian|regular] [--north-first]\n"
    "                        [--keep-cyclic] [--grid-from ORIGIN] [--float | --double]\n"
    "                        [--deflate N] [--classic] [--force] [--time-units UNITS]\n"
    "                        [--level-units UNITS] [--level-scale S] [--progress | --no-progress]\n"
    "\n"
    "Writes the sets of the field file IN as netCDF variables, one per field name, of\n"
    "dimensions time (one index per distinct step), lev (the set's levels), lat (JLAT)\n"
    "and lon (ILG), the values decoded as the record reader decodes them, as doubles\n"
    "(--float: floats). Column files (ZONL sets as pillar writes them) give one\n"
    "variable per name, of dimensions time, point and lev, with the latitude and\n"
    "longitude of each point as lat(point) and lon(point). A name with no set at a\n"
    "step, and every NaN, holds the declared _FillValue; attribute absent_fields lists\n"
    "the time indexes without a set. Text pairs become global attributes. A\n"
    "name's metadata pair, written by import, gives back its variable's name and\n"
    "attributes, the time units, the level coordinate and the grid; without one, what is\n"
    "not known is said on standard error. An existing OUT.nc is replaced only with --force.\n"
    "\n"
    "--grid index     lat and lon hold 0 ... n-1 (the default without a metadata pair)\n"
    "--grid gaussian  the Gaussian latitudes of JLAT, south to north; longitudes 360/ILG\n"
    "                 apart from 0, an odd ILG whose last column repeats the first on\n"
    "                 every level losing that column (kept with --keep-cyclic)\n"
    "--grid regular   equally spaced latitudes, poles excluded; longitudes as above\n"
    "--north-first    the rows of IN run north to south (a field file not written by\n"
    "                 import, which stores them south to north): latitudes to match\n"
    "--grid-from ORIGIN  for a column file: the field file written by import, or the\n"
    "                 netCDF file, the columns were made from; its latitudes, longitudes,\n"
    "                 levels, times, names and units go on the columns\n"
    "--float          values as 32-bit floats\n"
    "--double         values as 64-bit doubles (a field kept as floats by import is\n"
    "                 written as floats without it)\n"
    "--deflate N      compression level 0 ... 9 (netCDF-4; default 0)\n"
    "--classic        64-bit-offset netCDF-3 instead of netCDF-4\n"
    "--time-units U   the units of time, as \"hours since 2020-01-01 00:00:00\"\n"
    "--level-units U  the units of the level coordinate\n"
    "--level-scale S  the level coordinate is the level code divided by S (the code is the\n"
    "                 value times S, as import --level-scale takes it)\n"
    "--progress      a progress line on standard error (shown by default when standard\n"
    "                error is a terminal and IN a regular file); --no-progress: none\n";

// Values of a column variable per chunk and per write.
constexpr std::int64_t kColumnChunk = 1 << 17;

struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  std::optional<pillar::GridKind> grid;
  bool north_first = false;
  bool keep_cyclic = false;
  const char* grid_from = nullptr;
  bool as_float = false;
  bool as_double = false;
  // At 0 no compression filter is defined at all.
  std::int64_t deflate = 0;
  bool classic = false;
  bool force = false;
  std::string time_units;
  std::string level_units;
  std::optional<double> level_scale;
  ProgressMode progress_mode = ProgressMode::automatic;
  // Over both readings of IN: of its labels, to lay the variables out, and of its values.
  Progress* progress = nullptr;
};

// The dataset IN reads as, from its first reading; a fault is told here naming its pair.
Result<pillar::Dataset> describe(const Options& o) {
  pillar::DatasetOptions options;
  options.order = pillar::ByteOrder::from_environment;
  options.grid = o.grid;
  options.north_first = o.north_first;
  options.keep_cyclic = o.keep_cyclic;
  options.as_float = o.as_float;
  options.time_units = o.time_units;
  options.level_units = o.level_units;
  options.level_scale = o.level_scale;
  // The labels alone are read here, the values once they are laid out: the labels count for a
  // tenth of the way.
  options.decode = false;
  options.progress = [&o](std::int64_t offset) { o.progress->update(offset / 10); };
  std::optional<Failure> origin_failure;
  if (o.grid_from) {
    options.origin_file = o.grid_from;
    options.origins = [&](std::map<std::string, pillar::ColumnOrigin>& origins,
                          pillar::Fault& fault) {
      Result<std::map<std::string, pillar::ColumnOrigin>> read =
          read_origins(o.grid_from, o.north_first);
      if (!read) {
        origin_failure = std::move(read.failure());
        fault.kind = pillar::Fault::Kind::open;
        fault.message = origin_failure->line;
        return false;
      }
      origins = std::move(*read);
      return true;
    };
  }
  pillar::Dataset d;
  pillar::Fault fault;
  if (pillar::describe(o.in, options, d, fault)) return d;
  if (origin_failure) return *origin_failure;
  if (fault.kind == pillar::Fault::Kind::layout) return Failure{fault.message};
  if (d.opened)
    report(fault, o.in, d.pairs + 1);
  else
    complain("%s", fault.message.c_str());
  return Failure{};
}

// One pair as read, valid until the next read.
struct FieldPair {
  std::int64_t index = 0;  // 1, 2, ... in the file
  std::int64_t offset = 0;
  std::int64_t set = 0;  // the set it belongs to, 1, 2, ...; that of the last field for text
  std::array<std::int64_t, 8> label{};
  bool text = false;
  // A view of what the reader holds; whoever needs the values after the next read must copy them,
  // as ColumnRun does.
  std::span<const double> values;  // a field's decoded values
};

// The pairs of a file in order, for the second reading; a file that cannot be opened or read is
// a Failure, told here naming the pair.
class FieldReader {
 public:
  // `progress` is told the bytes read, counted from `base`.
  Status open(const char* file, Progress* progress, std::int64_t base) {
    file_ = file;
    progress_ = progress;
    base_ = base;
    if (!open_file(reader_, file, false)) return Failure{};
    return {};
  }
  // The next pair into `p`, or false at the end.
  Result<bool> next(FieldPair& p) {
    const pillar::Outcome next = reader_.next(pair_);
    if (next == pillar::Outcome::end) return false;
    if (next == pillar::Outcome::fault) {
      report(reader_.fault(), file_, p.index + 1);
      return Failure{};
    }
    progress_->update(base_ / 10 + pair_.offset / 10 * 9);
    ++p.index;
    p.offset = pair_.offset;
    p.set = pair_.set;
    p.label = pair_.label.words();
    p.text = pair_.label.holds_text();
    p.values = pair_.values;
    return true;
  }

 private:
  const char* file_ = nullptr;
  Progress* progress_ = nullptr;
  std::int64_t base_ = 0;
  pillar::Reader reader_;
  pillar::Pair pair_;
};

// `k` is a position among the variable's own dimensions, 0 being time for a field; v.dims turns it
// into an index into d.dimensions.
std::size_t size_of(const pillar::Dataset& d, const pillar::Variable& v, std::size_t k) {
  return static_cast<std::size_t>(d.dimensions[v.dims[k]].size);
}

// The slots of a field at one time index: a grid's levels, or the points of columns.
std::size_t slots(const pillar::Dataset& d, const pillar::Variable& v) {
  return size_of(d, v, v.t_axis < 0 ? 0 : 1);
}

Status put_attribute(NcFile& nc, int var, const pillar::Attribute& a, bool classic) {
  using Type = pillar::Attribute::Type;
  if (a.type == Type::text || (a.type == Type::string && classic))
    return nc.put_text(var, a.name, a.text);
  if (a.type == Type::string) {
    const char* text = a.text.c_str();
    return nc.check(nc_put_att_string(nc.id(), var, a.name.c_str(), 1, &text),
                    "writing attribute " + a.name);
  }
  return nc.check(nc_put_att_double(nc.id(), var, a.name.c_str(), nc_type_of(a.type),
                                    a.numbers.size(), a.numbers.data()),
                  "writing attribute " + a.name);
}

// A type netCDF-3 files do not hold.
bool beyond_classic(pillar::Attribute::Type t) {
  using Type = pillar::Attribute::Type;
  return t == Type::uint8 || t == Type::uint16 || t == Type::uint32 || t == Type::int64 ||
         t == Type::uint64;
}

// The type a variable is written as: the one kept for it, floats or doubles as --float and
// --double ask for a field's values.
pillar::Attribute::Type type_of(const pillar::Variable& v, const Options& o) {
  using Type = pillar::Attribute::Type;
  if (!v.type) return v.as_float ? Type::float32 : Type::float64;
  const bool real = *v.type == Type::float32 || *v.type == Type::float64;
  if (v.field && real && o.as_double) return Type::float64;
  if (v.field && real && o.as_float) return Type::float32;
  return *v.type;
}

bool of_floats(const pillar::Variable& v, const Options& o) {
  return type_of(v, o) == pillar::Attribute::Type::float32;
}

// The dataset's dimensions and variables with their attributes, each dimension defined just before
// the first variable on it; the netCDF id of each variable into `ids`.
Status define(NcFile& nc, const pillar::Dataset& d, const Options& o, std::vector<int>& ids) {
  for (const pillar::Attribute& a : d.attributes) {
    if (o.classic && beyond_classic(a.type))
      return failure(
          "%s: global attribute %s is of type %s, which --classic cannot hold; leave --classic out",
          pillar::shown_name(o.out).c_str(), a.name.c_str(), pillar::type_name(a.type));
    if (Status put = put_attribute(nc, NC_GLOBAL, a, o.classic); !put) return put;
  }
  std::vector<int> dims(d.dimensions.size(), -1);
  ids.assign(d.variables.size(), -1);
  // The dimensions a file keeps whole are defined in its order first, as the file import read.
  const bool kept = std::any_of(d.variables.begin(), d.variables.end(),
                                [](const pillar::Variable& v) { return v.kept; });
  for (std::size_t k = 0; kept && k < d.dimensions.size(); ++k) {
    const bool used =
        std::any_of(d.variables.begin(), d.variables.end(), [&](const pillar::Variable& v) {
          return v.type && std::find(v.dims.begin(), v.dims.end(), k) != v.dims.end();
        });
    if (!used) continue;
    const pillar::Dimension& D = d.dimensions[k];
    Result<int> defined = nc.def_dim(D.name, D.unlimited ? 0 : static_cast<std::size_t>(D.size));
    if (!defined) return defined.failure();
    dims[k] = *defined;
  }
  for (std::size_t k = 0; k < d.variables.size(); ++k) {
    const pillar::Variable& v = d.variables[k];
    std::vector<int> on;
    for (const std::size_t dim : v.dims) {
      if (dims[dim] < 0) {
        const pillar::Dimension& D = d.dimensions[dim];
        Result<int> defined =
            nc.def_dim(D.name, D.unlimited ? 0 : static_cast<std::size_t>(D.size));
        if (!defined) return defined.failure();
        dims[dim] = *defined;
      }
      on.push_back(dims[dim]);
    }
    const pillar::Attribute::Type type = type_of(v, o);
    if (o.classic && (beyond_classic(type) || type == pillar::Attribute::Type::string))
      return failure(
          "%s: variable %s is of type %s, which --classic cannot hold; leave --classic out",
          pillar::shown_name(o.out).c_str(), v.name.c_str(), pillar::type_name(type));
    Result<int> id = nc.def_var(v.name, nc_type_of(type), on);
    if (!id) return id.failure();
    ids[k] = *id;
    for (pillar::Attribute a : v.attributes) {
      if (o.classic && beyond_classic(a.type))
        return failure(
            "%s: attribute %s of %s is of type %s, which --classic cannot hold; leave --classic "
            "out",
            pillar::shown_name(o.out).c_str(), a.name.c_str(), v.name.c_str(),
            pillar::type_name(a.type));
      // The fill value of a field written in another real type than it had is of that type too.
      if (v.kept && v.field && (a.name == "_FillValue" || a.name == "missing_value") &&
          !pillar::is_text(a.type) &&
          (a.type == pillar::Attribute::Type::float32 ||
           a.type == pillar::Attribute::Type::float64))
        a.type = type;
      if (Status put = put_attribute(nc, *id, a, o.classic); !put) return put;
    }
    if (!v.field || o.classic) continue;
    // A field is chunked by what one pair writes: one level of a grid, or many columns.
    std::vector<std::size_t> chunk;
    if (v.kept) {
      for (std::size_t r = 0; r < v.dims.size(); ++r)
        chunk.push_back(static_cast<int>(r) == v.y_axis || static_cast<int>(r) == v.x_axis
                            ? size_of(d, v, r)
                            : 1);
    } else if (v.column) {
      const std::size_t at = v.t_axis < 0 ? 0 : 1;
      const auto points = static_cast<std::int64_t>(size_of(d, v, at)),
                 nlev = static_cast<std::int64_t>(size_of(d, v, at + 1));
      chunk = {static_cast<std::size_t>(std::clamp<std::int64_t>(kColumnChunk / nlev, 1, points)),
               static_cast<std::size_t>(nlev)};
      if (at == 1) chunk.insert(chunk.begin(), 1);
    } else {
      chunk = {1, 1, size_of(d, v, 2), size_of(d, v, 3)};
    }
    if (Status put = nc.check(nc_def_var_chunking(nc.id(), *id, NC_CHUNKED, chunk.data()),
                              "chunking " + v.name);
        !put)
      return put;
    if (o.deflate > 0)
      if (Status put = nc.check(nc_def_var_deflate(nc.id(), *id, 1, 1, static_cast<int>(o.deflate)),
                                "compressing " + v.name);
          !put)
        return put;
  }
  return {};
}

// Which coordinates a write takes: all, or those on time's unlimited dimension or the others.
enum class Records { all, without, only };

// The values of the coordinates: those of levels and of grids, then those of the points of
// columns, then time, in the order they are defined. A netCDF-3 file holds the values of every
// variable on time record by record, each record's behind the one before: written before the
// fields, time's values would leave the records between them as holes, which the library reads
// back block by block, and the system fills with zeros, as the fields go into them.
Status write_coordinates(NcFile& nc, const pillar::Dataset& d, const std::vector<int>& ids,
                         const Options& o, Records records) {
  const auto taken = [&](const pillar::Variable& v) {
    const bool on_records = !v.dims.empty() && d.dimensions[v.dims[0]].unlimited;
    return records == Records::all || on_records == (records == Records::only);
  };
  std::vector<bool> point_dim(d.dimensions.size(), false);
  for (const pillar::Variable& v : d.variables)
    if (v.column) point_dim[v.dims[1]] = true;
  for (std::size_t k = 0; k < d.variables.size(); ++k) {
    const pillar::Variable& v = d.variables[k];
    if (v.field || !v.type || !taken(v)) continue;
    std::vector<std::size_t> start(v.dims.size(), 0), count;
    std::size_t n = 1;
    for (std::size_t r = 0; r < v.dims.size(); ++r) n *= count.emplace_back(size_of(d, v, r));
    if (n == 0) continue;
    std::vector<const char*> strings;
    if (*v.type == pillar::Attribute::Type::string)
      for (std::size_t at = 0; at < v.text.size(); at = v.text.find('\0', at) + 1)
        strings.push_back(v.text.c_str() + at);
    if (*v.type == pillar::Attribute::Type::string && strings.size() != n)
      return failure("%s: the strings of %s are %zu, not the %zu its dimensions hold",
                     pillar::shown_name(o.in).c_str(), v.name.c_str(), strings.size(), n);
    const int status =
        *v.type == pillar::Attribute::Type::string
            ? nc_put_vara_string(nc.id(), ids[k], start.data(), count.data(), strings.data())
        : pillar::is_text(*v.type)
            ? nc_put_vara_text(nc.id(), ids[k], start.data(), count.data(), v.text.data())
            : nc_put_vara_double(nc.id(), ids[k], start.data(), count.data(), v.values.data());
    if (Status put = nc.check(status, "writing " + v.name); !put) return put;
  }
  const auto write = [&](bool of_points) -> Status {
    for (std::size_t k = 0; k < d.variables.size(); ++k) {
      const pillar::Variable& v = d.variables[k];
      if (v.field || v.type || d.dimensions[v.dims[0]].unlimited ||
          point_dim[v.dims[0]] != of_points || !taken(v))
        continue;
      const std::string what =
          !of_points                               ? "writing " + v.name
          : v.name == d.dimensions[v.dims[0]].name ? std::string("writing the points")
          : v.name.starts_with("lat") ? std::string("writing the latitudes of the points")
                                      : std::string("writing the longitudes of the points");
      if (Status put = nc.check(nc_put_var_double(nc.id(), ids[k], v.values.data()), what); !put)
        return put;
    }
    return {};
  };
  if (Status put = write(false); !put) return put;
  if (Status put = write(true); !put) return put;
  for (std::size_t k = 0; k < d.variables.size(); ++k) {
    const pillar::Variable& v = d.variables[k];
    if (v.field || v.type || !d.dimensions[v.dims[0]].unlimited || !taken(v)) continue;
    const std::size_t start = 0, count = v.values.size();
    return nc.check(nc_put_vara_double(nc.id(), ids[k], &start, &count, v.values.data()),
                    "writing time");
  }
  return {};
}

// The values of one pair, without a left-out cyclic column, as doubles or floats.
std::vector<double> trimmed_values;
// This and the vector above are work space kept between writes to spare allocations. write_fill,
// put and second_pass share them, so their contents last just until the next use.
std::vector<float> float_values;

// The values of one write, its NaNs made the fill value.
std::vector<double> filled_values;

// `values` as floats into float_values, for a variable of floats: the library's conversion, value
// by value, with a check of each against a float's range. False, with nothing converted, when one
// lies beyond that range: the library then converts them, and refuses in its own words.
bool as_floats(std::span<const double> values) {
  constexpr double most = std::numeric_limits<float>::max();
  std::size_t beyond = 0;
  for (const double x : values) beyond += std::fabs(x) > most;
  if (beyond > 0) return false;
  float_values.resize(values.size());
  std::transform(values.begin(), values.end(), float_values.begin(),
                 [](double x) { return static_cast<float>(x); });
  return true;
}

// Pair (t, z) of a variable kept whole, or the fill value in its place when `pair` is empty; the
// variable is of floats when `floats`.
Status put_kept(NcFile& nc, const pillar::Dataset& d, const pillar::Variable& v, int id,
                bool floats, std::size_t t, std::size_t z, std::span<const double> pair,
                std::int64_t index) {
  std::vector<std::size_t> start(v.dims.size(), 0), count(v.dims.size(), 1);
  if (v.t_axis >= 0) start[static_cast<std::size_t>(v.t_axis)] = t;
  if (v.z_axis >= 0) start[static_cast<std::size_t>(v.z_axis)] = z;
  const std::size_t ny = size_of(d, v, static_cast<std::size_t>(v.y_axis)),
                    nx = size_of(d, v, static_cast<std::size_t>(v.x_axis));
  count[static_cast<std::size_t>(v.y_axis)] = ny;
  count[static_cast<std::size_t>(v.x_axis)] = nx;
  filled_values.resize(nx * ny);
  if (pair.empty())
    std::fill(filled_values.begin(), filled_values.end(), v.fill);
  else
    pillar::kept_values(v, pair, filled_values);
  return nc.check(
      floats && as_floats(filled_values)
          ? nc_put_vara_float(nc.id(), id, start.data(), count.data(), float_values.data())
          : nc_put_vara_double(nc.id(), id, start.data(), count.data(), filled_values.data()),
      pair.empty() ? "writing the fill value of " + v.name + " at time index " + std::to_string(t)
                   : "writing " + v.name + " (pair " + std::to_string(index) + ")");
}

std::vector<double> kept_fill;

// Every level of a name at a time index where it has no set, as the declared fill value: the file
// is made without prefilling, so what is not written is not the fill value.
Status write_fill(NcFile& nc, const pillar::Dataset& d, const std::vector<int>& ids,
                  const Options& o) {
  for (std::size_t k = 0; k < d.variables.size(); ++k) {
    const pillar::Variable& v = d.variables[k];
    if (!v.field) continue;
    if (v.kept) {
      const std::size_t nz = v.z_axis < 0 ? 1 : size_of(d, v, static_cast<std::size_t>(v.z_axis));
      for (std::size_t s = 0; s < v.offsets.size(); ++s)
        if (v.offsets[s] < 0)
          if (Status put_fill = put_kept(nc, d, v, ids[k], of_floats(v, o), s / nz, s % nz, {}, 0);
              !put_fill)
            return put_fill;
      continue;
    }
    if (v.t_axis < 0) {
      // Columns of a variable without time: one set, or none.
      if (v.offsets.empty() || v.offsets[0] >= 0) continue;
      const std::size_t start[2] = {0, 0}, count[2] = {size_of(d, v, 0), size_of(d, v, 1)};
      kept_fill.assign(count[0] * count[1], v.type ? v.fill : NC_FILL_DOUBLE);
      if (Status put_fill =
              nc.check(nc_put_vara_double(nc.id(), ids[k], start, count, kept_fill.data()),
                       "writing the fill value of " + v.name);
          !put_fill)
        return put_fill;
      continue;
    }
    const std::size_t n_slots = slots(d, v);
    for (std::size_t t = 0; t < static_cast<std::size_t>(d.steps); ++t) {
      if (v.offsets[t * n_slots] >= 0) continue;
      std::size_t start[4] = {t, 0, 0, 0}, count[4] = {1, 1, 1, 1};
      std::size_t n = 1;
      for (std::size_t r = 1; r < v.dims.size(); ++r) n *= count[r] = size_of(d, v, r);
      int status;
      if (v.type) {
        kept_fill.assign(n, v.fill);
        status = nc_put_vara_double(nc.id(), ids[k], start, count, kept_fill.data());
      } else if (o.as_float) {
        float_values.assign(n, NC_FILL_FLOAT);
        status = nc_put_vara_float(nc.id(), ids[k], start, count, float_values.data());
      } else {
        trimmed_values.assign(n, NC_FILL_DOUBLE);
        status = nc_put_vara_double(nc.id(), ids[k], start, count, trimmed_values.data());
      }
      if (Status put = nc.check(status, "writing the fill value of " + v.name + " at time index " +
                                            std::to_string(t));
          !put)
        return put;
    }
  }
  return {};
}

// Writes `values`, every NaN as the declared fill value, which other tools count as missing.
int put(NcFile& nc, int var, const std::size_t* start, const std::size_t* count,
        const double* values, std::size_t n, bool as_float) {
  if (as_float) {
    float_values.resize(n);
    for (std::size_t m = 0; m < n; ++m)
      float_values[m] = std::isnan(values[m]) ? NC_FILL_FLOAT : static_cast<float>(values[m]);
    return nc_put_vara_float(nc.id(), var, start, count, float_values.data());
  }
  if (std::any_of(values, values + n, [](double x) { return std::isnan(x); })) {
    filled_values.assign(values, values + n);
    for (double& x : filled_values)
      if (std::isnan(x)) x = NC_FILL_DOUBLE;
    values = filled_values.data();
  }
  return nc_put_vara_double(nc.id(), var, start, count, values);
}

// Consecutive points of one column set, gathered into one write of at most a chunk's values.
class ColumnRun {
 public:
  ColumnRun(NcFile& nc, bool as_float) : nc_(nc), as_float_(as_float) {}
  Status add(const pillar::Variable& v, int id, std::size_t nlev, std::size_t time,
             std::size_t point, const FieldPair& p) {
    if (var_ != &v || time_ != time || first_ + count_ != point ||
        values_.size() + p.values.size() > static_cast<std::size_t>(kColumnChunk))
      if (Status flushed = flush(); !flushed) return flushed;
    if (count_ == 0)
      var_ = &v, id_ = id, nlev_ = nlev, time_ = time, first_ = point, pair_ = p.index;
    if (v.type)
      for (const double x : p.values) values_.push_back(pillar::packed_value(v, x));
    else
      values_.insert(values_.end(), p.values.begin(), p.values.end());
    ++count_;
    return {};
  }
  Status flush() {
    if (count_ == 0) return {};
    // A variable without time has no time dimension to start on.
    const bool timeless = var_->t_axis < 0;
    const std::size_t start[3] = {time_, first_, 0};
    const std::size_t count[3] = {1, count_, nlev_};
    // Values of a type kept from the file the columns came from are packed and filled already.
    const int status = var_->type ? nc_put_vara_double(nc_.id(), id_, start + timeless,
                                                       count + timeless, values_.data())
                                  : put(nc_, id_, start + timeless, count + timeless,
                                        values_.data(), values_.size(), as_float_);
    Status put_values =
        nc_.check(status, "writing " + var_->name + " (pair " + std::to_string(pair_) + ")");
    values_.clear();
    count_ = 0;
    return put_values;
  }

 private:
  NcFile& nc_;
  bool as_float_;
  // Compared by address in add, so the dataset's variables must stay where they are while the run
  // is in use.
  const pillar::Variable* var_ = nullptr;
  int id_ = -1;
  std::size_t nlev_ = 0, time_ = 0, first_ = 0, count_ = 0;
  std::int64_t pair_ = 0;
  std::vector<double> values_;
};

Status second_pass(NcFile& nc, const pillar::Dataset& d, const std::vector<int>& ids,
                   const Options& o, std::int64_t size) {
  // The variable and slot of every field pair, by its offset.
  std::unordered_map<std::int64_t, std::pair<std::size_t, std::size_t>> place;
  for (std::size_t k = 0; k < d.variables.size(); ++k)
    if (d.variables[k].field)
      for (std::size_t s = 0; s < d.variables[k].offsets.size(); ++s)
        if (d.variables[k].offsets[s] >= 0)
          place.emplace(d.variables[k].offsets[s], std::pair{k, s});
  FieldReader reader;
  if (Status opened = reader.open(o.in, o.progress, size); !opened) return opened;
  FieldPair p;
  ColumnRun columns(nc, o.as_float);
  for (;;) {
    Result<bool> more = reader.next(p);
    if (!more) return more.failure();
    if (!*more) break;
    if (p.text) continue;
    const auto at = place.find(p.offset);
    if (at == place.end()) continue;
    const auto [var, slot] = at->second;
    const pillar::Variable& v = d.variables[var];
    const int id = ids[var];
    const std::size_t slots_at_time = slots(d, v);
    if (v.kept) {
      const std::size_t nz = v.z_axis < 0 ? 1 : size_of(d, v, static_cast<std::size_t>(v.z_axis));
      if (Status put_values =
              put_kept(nc, d, v, id, of_floats(v, o), slot / nz, slot % nz, p.values, p.index);
          !put_values)
        return put_values;
      continue;
    }
    const std::size_t time = slot / slots_at_time, k = slot % slots_at_time;
    if (v.column) {
      if (Status added = columns.add(v, id, size_of(d, v, v.t_axis < 0 ? 1 : 2), time, k, p);
          !added)
        return added;
      continue;
    }
    const std::int64_t ilg = p.label[4], jlat = p.label[5];
    const std::size_t start[4] = {time, k, 0, 0};
    const std::size_t count[4] = {1, 1, static_cast<std::size_t>(jlat),
                                  static_cast<std::size_t>(v.nlon)};
    const double* values = p.values.data();
    std::size_t n = p.values.size();
    if (v.nlon != ilg) {
      trimmed_values.resize(static_cast<std::size_t>(jlat * v.nlon));
      n = 0;
      for (std::int64_t j = 0; j < jlat; ++j)
        for (std::int64_t i = 0; i < v.nlon; ++i)
          trimmed_values[n++] = p.values[static_cast<std::size_t>(j * ilg + i)];
      values = trimmed_values.data();
    }
    if (Status put_values =
            nc.check(put(nc, id, start, count, values, n, o.as_float),
                     "writing " + v.name + " (pair " + std::to_string(p.index) + ")");
        !put_values)
      return put_values;
  }
  return columns.flush();
}

bool read_options(std::span<char* const> args, Options& o) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    const char* value = k + 1 < args.size() ? args[k + 1] : "";
    if (a == "--grid") {
      const std::string_view g = value;
      if (g != "index" && g != "gaussian" && g != "regular") {
        complain("export: --grid takes index, gaussian or regular (fieldfile export --help)");
        return false;
      }
      o.grid = g == "index"      ? pillar::GridKind::index
               : g == "gaussian" ? pillar::GridKind::gaussian
                                 : pillar::GridKind::regular;
      ++k;
    } else if (a == "--time-units") {
      o.time_units = value;
      if (o.time_units.find(" since ") == std::string::npos) {
        complain(
            "export: --time-units takes units of time since a date, as \"hours since 2020-01-01 "
            "00:00:00\" "
            "(fieldfile export --help)");
        return false;
      }
      ++k;
    } else if (a == "--level-units") {
      o.level_units = value;
      if (o.level_units.empty()) {
        complain(
            "export: --level-units takes the units of the levels, as Pa (fieldfile export --help)");
        return false;
      }
      ++k;
    } else if (a == "--level-scale") {
      const std::string text = value;
      char* end = nullptr;
      const double scale = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(scale) || scale == 0.0) {
        complain(
            "export: --level-scale takes a finite number other than 0 (fieldfile export --help)");
        return false;
      }
      o.level_scale = scale;
      ++k;
    } else if (a == "--deflate") {
      if (!whole_number(value, 0, 9, o.deflate)) {
        complain("export: --deflate takes a level 0 ... 9 (fieldfile export --help)");
        return false;
      }
      ++k;
    } else if (a == "--grid-from") {
      if (k + 1 >= args.size()) {
        complain(
            "export: --grid-from takes the file the columns were made from (fieldfile export "
            "--help)");
        return false;
      }
      o.grid_from = value;
      ++k;
    } else if (a == "--north-first") {
      o.north_first = true;
    } else if (a == "--keep-cyclic") {
      o.keep_cyclic = true;
    } else if (a == "--float") {
      o.as_float = true;
    } else if (a == "--double") {
      o.as_double = true;
    } else if (a == "--classic") {
      o.classic = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--progress" || a == "--no-progress") {
      o.progress_mode = a == "--progress" ? ProgressMode::on : ProgressMode::off;
    } else if (!take_file(args[k], o.in, o.out)) {
      complain("export: unexpected argument '%s' (fieldfile export --help)", args[k]);
      return false;
    }
  }
  if (!o.out) {
    complain("export takes IN and OUT.nc (fieldfile export --help)");
    return false;
  }
  if (o.as_float && o.as_double) {
    complain("export: --float and --double ask for two types; give one (fieldfile export --help)");
    return false;
  }
  if (o.classic && o.deflate > 0) {
    complain("export: --deflate needs netCDF-4; --classic files are not compressed");
    return false;
  }
  return true;
}

// The netCDF file `part` of IN, described into `d`; `size` is IN's, or -1 when it is no regular
// file.
Status write_netcdf(const Options& o, const Output& part, std::int64_t size, pillar::Dataset& d) {
  Result<pillar::Dataset> read = describe(o);
  if (!read) return read.failure();
  d = std::move(*read);
  if (o.grid_from && std::none_of(d.variables.begin(), d.variables.end(),
                                  [](const pillar::Variable& v) { return v.column; }))
    return failure(
        "%s holds no column sets: --grid-from gives the places of the columns pillar writes; "
        "leave it out",
        pillar::shown_name(o.in).c_str());
  Result<NcFile> created =
      NcFile::create(o.out, part, o.classic ? NcFile::Format::classic : NcFile::Format::netcdf4);
  if (!created) return created.failure();
  NcFile nc = std::move(*created);
  for (const std::string& note : d.notes)
    complain("export: %s: %s", pillar::shown_name(o.out).c_str(), note.c_str());
  std::vector<int> ids;
  if (Status done = define(nc, d, o, ids); !done) return done;
  if (Status done = nc.end_def(); !done) return done;
  if (Status done = write_coordinates(nc, d, ids, o, o.classic ? Records::without : Records::all);
      !done)
    return done;
  if (Status done = second_pass(nc, d, ids, o, std::max<std::int64_t>(size, 0)); !done) return done;
  if (Status done = write_fill(nc, d, ids, o); !done) return done;
  if (o.classic)
    if (Status done = write_coordinates(nc, d, ids, o, Records::only); !done) return done;
  return nc.close();
}

}  // namespace

int export_netcdf(std::span<char* const> args) {
  if (help_asked(args, kUsage)) return kFine;
  Options o;
  if (!read_options(args, o)) return kBadUsage;
  if (!may_write("export", o.in, o.out, o.force)) return kFaulty;
  pillar::Dataset d;
  struct stat st {};
  const std::int64_t size = ::stat(o.in, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  Progress progress(o.progress_mode, "fieldfile export: " + pillar::shown_name(o.in),
                    size < 0 ? -1 : size);
  o.progress = &progress;
  const bool written = write_whole(
      o.out, o.in, [&](const Output& part) { return write_netcdf(o, part, size, d); },
      Creation::by_writer);
  if (!written) return kFaulty;
  std::string unknown;
  if (d.time_without_units) unknown = "time has no units (give --time-units)";
  if (!d.level_without_units.empty())
    unknown += (unknown.empty() ? "" : "; ") + d.level_without_units;
  if (!unknown.empty()) complain("export: %s: %s", o.out, unknown.c_str());
  Listing out;
  out.format("%s: %zu variable%s, %zu step%s, from %" PRId64 " pairs in %zu sets",
             pillar::shown_name(o.out).c_str(), static_cast<std::size_t>(d.fields),
             d.fields == 1 ? "" : "s", static_cast<std::size_t>(d.steps), d.steps == 1 ? "" : "s",
             d.pairs, d.sets.size() + static_cast<std::size_t>(d.kept_sets));
  out.flush();
  return kFine;
}

}  // namespace fld::tool
