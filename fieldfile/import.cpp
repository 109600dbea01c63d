// fieldfile import IN.nc OUT: netCDF variables of time, level, latitude and longitude as a field
// file, one set per variable and step, written through the record writer a field at a time.
#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <pillar/progress.h>

#include <pillar/metadata.h>
#include "fieldfile/classic_overrun.h"
#include "fieldfile/fieldfile.h"
#include "fieldfile/learn.h"
#include "fieldfile/netcdf_file.h"
#include "fieldfile/roles.h"

namespace fld::tool {

using pillar::Progress;
using pillar::ProgressMode;
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile import IN.nc OUT [--var NAME[,NAME...]] [--name CODE[,CODE...]]\n"
    "                        [--density D] [--kind GRID|ZONL] [--step-from index|value]\n"
    "                        [--level-scale S] [--fill V] [--force] [--progress | --no-progress]\n"
    "\n"
    "Writes the netCDF variables of IN.nc as the field file OUT: for each time index,\n"
    "for each variable, one set of pairs on its levels, each a field of its longitudes\n"
    "(ILG) by its latitudes (JLAT). Dimensions are told by their coordinate variable's\n"
    "axis, standard_name or units, else by their name (time, lev/level/plev, lat, lon);\n"
    "any other dimension must have length 1. Rows are stored south to north: a variable\n"
    "whose latitude coordinate falls is turned around. An existing OUT is replaced only\n"
    "with --force.\n"
    "\n"
    "--var NAME,...    the variables (default every one of 2 to 4 dimensions that maps)\n"
    "--name CODE,...   the field name of each --var (default its first 4 characters,\n"
    "                  upper case)\n"
    "--density D       packing density 0 ... 4 (default 1)\n"
    "--kind K          GRID (the default) or ZONL\n"
    "--step-from F     the step is the time index, or the time value (a whole number);\n"
    "                  default the value when there is a time coordinate\n"
    "--level-scale S   the level code is the level coordinate times S, rounded (default 1);\n"
    "                  without a level coordinate the codes are 1, 2, ...\n"
    "--fill V          missing values (_FillValue, missing_value, NaN) become V; without it\n"
    "                  they become NaN at densities 0 and 1 and are refused at 2 and more;\n"
    "                  a field whose values are all _FillValue or missing_value is left out\n"
    "                  (one of a variable with attribute absent_fields, as export writes\n"
    "                  it, only at a time index the attribute lists)\n"
    "--progress        a progress line on standard error (shown by default when standard\n"
    "                  error is a terminal and IN.nc a regular file); --no-progress: none\n";

// Bounds the list given to --var; variables found without --var are not counted against it.
constexpr std::int64_t kMaxVars = 1000;

struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  std::vector<std::string> vars, names;
  std::int64_t density = 1;
  std::int64_t kind = 0;
  // default_ takes the time values when there is a time coordinate and falls back to the index
  // when there is none; value refuses a time dimension without a coordinate.
  enum class StepFrom { default_, index, value } step_from = StepFrom::default_;
  double level_scale = 1.0;
  // Tells an explicit --level-scale 1 from the default of 1: a scale that was given makes map()
  // ignore the codes kept in label_word4.
  bool level_scale_given = false;
  std::optional<double> fill;
  bool force = false;
  ProgressMode progress = ProgressMode::automatic;
};

// How a variable's values are read and compared: whole numbers as 64-bit integers, reals in
// their own precision, so that a value next to a missing value is never taken for it.
enum class Storage { int64, uint64, real32, real64 };

// One variable as a run of sets.
struct Source {
  std::string name;
  std::string shown;  // the name as messages print it
  int id = -1;
  nc_type type = NC_NAT;
  Storage storage = Storage::real64;
  std::vector<int> dims;
  std::vector<std::size_t> lens;
  // These index dims and lens and are not netCDF dimension ids; -1 marks a role no dimension has.
  // map() refuses a variable without y or x, so later code tests t and z alone.
  int t = -1, z = -1, y = -1, x = -1;  // positions in dims
  // Without a time or level dimension the length stays 1, so the loops over steps and levels still
  // run once.
  std::size_t nt = 1, nz = 1, ny = 0, nx = 0;
  // Once map() succeeds these hold nt and nz entries, indexed by the same t and z as the fields.
  std::vector<std::int64_t> steps, levels;
  // Set by plan() after map() has succeeded, and different for each source of a run, since two
  // sets of one name at one step could not be told apart.
  std::int64_t code = 0;
  // The declared missing values (_FillValue, else the type's default fill, and missing_value),
  // in the variable's storage.
  std::vector<std::int64_t> missing_int64;
  // Of the four lists just the one that matches `storage` is filled, and missing_of picks it by
  // type.
  std::vector<std::uint64_t> missing_uint64;
  std::vector<float> missing_real32;
  std::vector<double> missing_real64;
  // Applied to values that are not missing, as stored * scale + offset; the missing values are
  // compared with the stored number, before scaling.
  double scale = 1.0, offset = 0.0;
  bool north_first = false;  // its rows are turned around to be stored south first
  // From attribute absent_fields, as export writes it: the time indexes at which the field file
  // had no set. Without it, every field of nothing but missing values is taken for one.
  std::optional<std::vector<bool>> absent;
  std::string metadata;  // the text of its metadata pair; empty when the labels hold everything
};

// A name with its control and other unprintable bytes shown as '?', as ls and dump show codes.
std::string shown(std::string_view name) { return pillar::shown_name(name.substr(0, NC_MAX_NAME)); }

int get_vara(int nc, int var, const std::size_t* start, const std::size_t* count, std::int64_t* v) {
  // std::int64_t may be long, a type distinct from the long long that netCDF takes, hence the
  // cast; the assertion stops the build where the two differ in size.
  static_assert(sizeof(long long) == sizeof(std::int64_t));
  return nc_get_vara_longlong(nc, var, start, count, reinterpret_cast<long long*>(v));
}
int get_vara(int nc, int var, const std::size_t* start, const std::size_t* count, std::uint64_t* v) {
  return nc_get_vara_ulonglong(nc, var, start, count, reinterpret_cast<unsigned long long*>(v));
}
int get_vara(int nc, int var, const std::size_t* start, const std::size_t* count, float* v) {
  return nc_get_vara_float(nc, var, start, count, v);
}
int get_vara(int nc, int var, const std::size_t* start, const std::size_t* count, double* v) {
  return nc_get_vara_double(nc, var, start, count, v);
}
int get_att(int nc, int var, const char* name, std::int64_t* v) {
  return nc_get_att_longlong(nc, var, name, reinterpret_cast<long long*>(v));
}
int get_att(int nc, int var, const char* name, std::uint64_t* v) {
  return nc_get_att_ulonglong(nc, var, name, reinterpret_cast<unsigned long long*>(v));
}
int get_att(int nc, int var, const char* name, float* v) { return nc_get_att_float(nc, var, name, v); }
int get_att(int nc, int var, const char* name, double* v) { return nc_get_att_double(nc, var, name, v); }

// The missing values of `s` in storage T.
template <class T, class S> auto& missing_of(S& s) {
  // S is deduced with its constness, so read_missing gets a list it can append to and read_field
  // one it can only read.
  if constexpr (std::is_same_v<T, std::int64_t>) return s.missing_int64;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return s.missing_uint64;
  else if constexpr (std::is_same_v<T, float>) return s.missing_real32;
  else return s.missing_real64;
}

// A value equal to a declared missing value; a NaN matches a NaN declared.
template <class T> bool declared_missing(T v, const std::vector<T>& missing) {
  // Comparing in storage T matters for large integers: 9007199254740993 is not the missing value
  // 9007199254740992 here, but as doubles the two would be equal.
  for (const T m : missing) {
    if constexpr (std::is_floating_point_v<T>) {
      // A NaN is unequal to itself, so a declared NaN needs the second test to match.
      if (v == m || (std::isnan(v) && std::isnan(m))) return true;
    } else if (v == m) {
      return true;
    }
  }
  return false;
}

// The type's default fill: what a netCDF file holds where nothing was written and no _FillValue
// is declared. Bytes have none, as every byte value is common data.
template <class T> std::optional<T> default_fill(nc_type type) {
  // T is the storage map() chose for this type, which holds each of its values, so the casts that
  // are reached lose nothing.
  switch (type) {
    case NC_SHORT: return static_cast<T>(NC_FILL_SHORT);
    case NC_INT: return static_cast<T>(NC_FILL_INT);
    case NC_USHORT: return static_cast<T>(NC_FILL_USHORT);
    case NC_UINT: return static_cast<T>(NC_FILL_UINT);
    case NC_INT64: return static_cast<T>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<T>(NC_FILL_UINT64);
    case NC_FLOAT: return static_cast<T>(NC_FILL_FLOAT);
    case NC_DOUBLE: return static_cast<T>(NC_FILL_DOUBLE);
    default: return std::nullopt;
  }
}

// Why a variable does not map; none when it does.
using Reason = std::optional<std::string>;

// Reads the missing values of `s` in its storage; the reason when an attribute cannot be one.
template <class T> Result<Reason> read_missing(const NcFile& nc, Source& s) {
  std::vector<T>& missing = missing_of<T>(s);
  for (const char* att : {"_FillValue", "missing_value"}) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    // An absent _FillValue brings in the default fill of the type, while an absent missing_value
    // adds nothing. A variable that declares its own _FillValue therefore keeps values equal to
    // the default fill as data.
    if (nc_inq_att(nc.id(), s.id, att, &type, &len) != NC_NOERR) {
      if (std::string_view(att) == "_FillValue")
        if (const auto fill = default_fill<T>(s.type)) missing.push_back(*fill);
      continue;
    }
    if (type == NC_CHAR || type == NC_STRING) return Reason(std::string("attribute ") + att + " is text; it must be a number");
    if (len == 0) continue;
    // Attributes may hold several numbers; with missing_value = -999, -998 both are appended, and
    // a value equal to either one is missing.
    std::vector<T> v(len);
    // A value out of the variable's range matches none of its values.
    const int status = get_att(nc.id(), s.id, att, v.data());
    if (status == NC_ERANGE) continue;
    if (Status read = nc.check(status, std::string("reading attribute ") + att + " of " + s.shown); !read)
      return read.failure();
    missing.insert(missing.end(), v.begin(), v.end());
  }
  return Reason();
}

// The number of `name`, or the reason it is not one.
Result<Reason> number_att(const NcFile& nc, const Source& s, const char* name, double& value) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  // An absent attribute leaves `value` as the caller set it, so the defaults of Source, scale 1
  // and offset 0, stand. Of an attribute with several numbers the first is used.
  if (nc_inq_att(nc.id(), s.id, name, &type, &len) != NC_NOERR) return Reason();
  if (type == NC_CHAR || type == NC_STRING) return Reason(std::string("attribute ") + name + " is text; it must be a number");
  Result<std::vector<double>> v = nc.get_doubles(s.id, name);
  if (!v) return v.failure();
  if (!v->empty()) value = (*v)[0];
  return Reason();
}

std::uint64_t physical_memory() {
  // sysconf gives -1 for what it does not know. The largest number is returned then, so that the
  // memory test in map() does not refuse variables on a machine whose memory is unknown.
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                               : std::numeric_limits<std::uint64_t>::max();
}

// The bytes of one value of a numeric type; 0 for text and types of the file's own.
std::size_t value_bytes(nc_type type) {
  // The 0 doubles as the test for "not a number type": map() refuses such a variable, and
  // row_order takes such a coordinate as telling nothing about the order.
  switch (type) {
    case NC_BYTE: case NC_UBYTE: return 1;
    case NC_SHORT: case NC_USHORT: return 2;
    case NC_INT: case NC_UINT: case NC_FLOAT: return 4;
    case NC_INT64: case NC_UINT64: case NC_DOUBLE: return 8;
    default: return 0;
  }
}

// The shortest text that reads back as `v`.
std::string number_text(double v) {
  // Without a precision to_chars writes the shortest form that reads back, at most 24 characters
  // for a double, so 32 are enough and its error result need not be looked at.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// Rows are stored south first, so a latitude coordinate whose values fall marks rows to be turned
// around. Without a numeric coordinate, or with one row, the order is not known and kept.
Result<Reason> row_order(const NcFile& nc, Source& s) {
  // map() must have set y and ny before calling this.
  const int dim = s.dims[static_cast<std::size_t>(s.y)];
  Result<int> coordinate_var = coordinate(nc, dim);
  if (!coordinate_var) return coordinate_var.failure();
  const int var = *coordinate_var;
  if (var < 0 || s.ny < 2) return Reason();
  Result<std::string> dim_name = nc.dim_name(dim);
  if (!dim_name) return dim_name.failure();
  const std::string name = shown(*dim_name);
  nc_type type = NC_NAT;
  if (Status read = nc.check(nc_inq_vartype(nc.id(), var, &type), "reading the type of " + name); !read)
    return read.failure();
  if (value_bytes(type) == 0) return Reason();
  std::vector<double> lat(s.ny);
  if (Status read = nc.check(nc_get_var_double(nc.id(), var, lat.data()), "reading the latitude coordinate " + name); !read)
    return read.failure();
  // The first two latitudes set the direction and each later one must keep it. Equal neighbours
  // and NaN fail both comparisons, so they are refused as out of order: 10, 20, 20 stops at index
  // 2, and 10, 10 at index 1.
  const bool rising = lat[1] > lat[0];
  for (std::size_t k = 1; k < s.ny; ++k)
    if (!(rising ? lat[k] > lat[k - 1] : lat[k] < lat[k - 1]))
      return Reason("latitudes " + name + " are out of order at index " + std::to_string(k) + " (" +
                    number_text(lat[k]) + " after " + number_text(lat[k - 1]) +
                    "); import takes latitudes that only rise or only fall");
  // A packed coordinate with a negative scale runs the other way.
  Result<std::vector<double>> scale = nc.get_doubles(var, "scale_factor");
  if (!scale) return scale.failure();
  // True when the unpacked latitudes fall. Stored 90 ... -90 without a scale gives false == false,
  // so the rows are turned; the same numbers with scale_factor -1 give false == true, as they
  // really rise from -90, and the rows stay.
  s.north_first = rising == (!scale->empty() && (*scale)[0] < 0);
  return Reason();
}

// A netCDF-4 file compressed with deflate holds at most this many bytes of values per byte of
// the file; a variable that declares more is not data the file holds.
constexpr std::uint64_t kDeflateRatio = 1032;

// Maps variable `var` of a file of `file_size` bytes; the reason when it cannot.
Result<Reason> map(const NcFile& nc, const Options& o, std::uint64_t file_size, Source& s) {
  // The caller sets s.id; the rest is filled in here, the name first so that plan() can use it in
  // the message for any reason returned. A failure in the result means the file could not be read
  // and ends the run, while a Reason speaks of this variable alone.
  Result<std::string> name = nc.var_name(s.id);
  if (!name) return name.failure();
  s.name = *name;
  s.shown = shown(s.name);
  Result<std::vector<int>> dims = nc.var_dims(s.id);
  if (!dims) return dims.failure();
  s.dims = *dims;
  if (s.dims.size() < 2 || s.dims.size() > 4)
    return Reason("it has " + std::to_string(s.dims.size()) + " dimensions; import takes 2 to 4");
  if (Status read = nc.check(nc_inq_vartype(nc.id(), s.id, &s.type), "reading the type of " + s.shown); !read)
    return read.failure();
  if (s.type == NC_CHAR || s.type == NC_STRING) return Reason("it holds text");
  const std::size_t bytes = value_bytes(s.type);
  if (bytes == 0) return Reason("it holds values of type " + std::to_string(s.type) + ", not numbers");
  // Every integer type but NC_UINT64 fits in a signed 64-bit integer, bytes and 32-bit unsigned
  // values included, so one signed storage serves them all.
  s.storage = s.type == NC_UINT64 ? Storage::uint64
              : s.type == NC_FLOAT ? Storage::real32
              : s.type == NC_DOUBLE ? Storage::real64
                                    : Storage::int64;
  for (std::size_t k = 0; k < s.dims.size(); ++k) {
    const int dim = s.dims[k];
    Result<std::size_t> len = nc.dim_len(dim);
    if (!len) return len.failure();
    s.lens.push_back(*len);
    Result<char> dim_role = role(nc, dim);
    if (!dim_role) return dim_role.failure();
    const char r = *dim_role;
    // Each role has one slot holding a position in dims. A filled slot means that two dimensions
    // claim the same role, and the variable is refused, because one of them would have no index to
    // be read at.
    int* slot = r == 'T' ? &s.t : r == 'Z' ? &s.z : r == 'Y' ? &s.y : r == 'X' ? &s.x : nullptr;
    if (!slot) {
      // A dimension of length 1 without a role is let through and gets no slot; read_field leaves
      // it at start 0 and count 1. So (member = 1, time, lat, lon) maps like (time, lat, lon).
      if (s.lens.back() == 1) continue;
      Result<std::string> dim_name = nc.dim_name(dim);
      if (!dim_name) return dim_name.failure();
      return Reason("dimension " + shown(*dim_name) + " (length " + std::to_string(s.lens.back()) +
             ") is none of time, level, latitude and longitude");
    }
    if (*slot >= 0) {
      Result<std::string> other = nc.dim_name(s.dims[static_cast<std::size_t>(*slot)]);
      if (!other) return other.failure();
      Result<std::string> dim_name = nc.dim_name(dim);
      if (!dim_name) return dim_name.failure();
      return Reason("dimensions " + shown(*other) + " and " + shown(*dim_name) + " are both " +
                    (r == 'T' ? "time" : r == 'Z' ? "level" : r == 'Y' ? "latitude" : "longitude"));
    }
    *slot = static_cast<int>(k);
  }
  if (s.y < 0 || s.x < 0)
    return Reason(std::string("it has no ") + (s.y < 0 ? "latitude" : "longitude") + " dimension");
  s.ny = s.lens[static_cast<std::size_t>(s.y)];
  s.nx = s.lens[static_cast<std::size_t>(s.x)];
  std::size_t points = 0;
  // The product is tested for overflow before it is used, and the limit keeps points * 16 within
  // size_t: up to 8 bytes a point in read_field's slab and 8 in field_values. A grid of 3600 x
  // 1800 has 6,480,000 points and needs 103,680,000 bytes.
  if (s.ny == 0 || s.nx == 0 || __builtin_mul_overflow(s.nx, s.ny, &points) ||
      points > std::numeric_limits<std::size_t>::max() / 16)
    return Reason("a field of " + std::to_string(s.nx) + " x " + std::to_string(s.ny) + " points is empty or too large to hold");
  // nt may be 0, for an unlimited time dimension without records. The variable still maps, with no
  // steps, and contributes no pairs.
  if (s.t >= 0) s.nt = s.lens[static_cast<std::size_t>(s.t)];
  if (s.z >= 0) s.nz = s.lens[static_cast<std::size_t>(s.z)];
  int format = 0;
  if (Status read = nc.check(nc_inq_format(nc.id(), &format), "reading the format"); !read) return read.failure();
  if (format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t declared = bytes;
    // The product sticks at the largest number on overflow, so a huge declaration cannot wrap
    // round to a small one and pass. Shorts on 365 x 180 x 360 declare 47,304,000 bytes, which
    // takes a file of at least 45,838 bytes.
    for (const std::size_t len : s.lens)
      if (__builtin_mul_overflow(declared, len, &declared)) declared = most;
    // The division asks beforehand whether file_size * kDeflateRatio would overflow.
    if (declared > (file_size > most / kDeflateRatio ? most : file_size * kDeflateRatio))
      return Reason("it declares " + std::to_string(declared) + " bytes of values, more than " + std::to_string(kDeflateRatio) +
             " times the file's " + std::to_string(file_size) + " bytes, which no compression reaches");
  }
  // One field is held twice, as read and as written; the steps and levels once each.
  const std::uint64_t memory = physical_memory();
  // Must come before the resizes below, which trust the declared lengths. A step or level costs 16
  // bytes while it is worked out: 8 for its code and 8 for the coordinate value read.
  if (points > memory / 16 || s.nt > memory / 16 || s.nz > memory / 16)
    return Reason("its fields of " + std::to_string(s.nx) + " x " + std::to_string(s.ny) + " points, on " +
           std::to_string(s.nt) + " steps and " + std::to_string(s.nz) +
           " levels, need more memory than the machine has (" + std::to_string(memory >> 20) + " MiB)");

  // Steps: the time index, or the time value.
  s.steps.resize(s.nt);
  // Indexes count from 0, whereas the default level codes below count from 1. A variable without a
  // time dimension keeps the single step 0, whatever --step-from says.
  for (std::size_t k = 0; k < s.nt; ++k) s.steps[k] = static_cast<std::int64_t>(k);
  Result<int> time_var = s.t >= 0 ? coordinate(nc, s.dims[static_cast<std::size_t>(s.t)]) : Result<int>(-1);
  if (!time_var) return time_var.failure();
  const int tvar = *time_var;
  if (o.step_from == Options::StepFrom::value && s.t >= 0 && tvar < 0) {
    Result<std::string> time_name = nc.dim_name(s.dims[static_cast<std::size_t>(s.t)]);
    if (!time_name) return time_name.failure();
    return Reason("--step-from value needs a time coordinate; dimension " + shown(*time_name) + " has none");
  }
  if (tvar >= 0 && o.step_from != Options::StepFrom::index && s.nt > 0) {
    std::vector<double> v(s.nt);
    if (Status read = nc.check(nc_get_var_double(nc.id(), tvar, v.data()), "reading the time coordinate"); !read)
      return read.failure();
    for (std::size_t k = 0; k < s.nt; ++k) {
      // Below 2^53 a double holds every whole number exactly, so the conversion that follows
      // changes nothing. The negated comparison also catches NaN. A time of 744 becomes step 744,
      // and 744.5 is refused.
      if (!(std::fabs(v[k]) < 0x1p53) || v[k] != std::round(v[k])) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v[k]);
        return Reason(std::string("time value ") + text + " at index " + std::to_string(k) +
               " is not a whole number; give --step-from index");
      }
      s.steps[k] = static_cast<std::int64_t>(v[k]);
    }
  }
  // Levels: the level coordinate times the scale, rounded; else 1, 2, ...
  s.levels.resize(s.nz);
  for (std::size_t k = 0; k < s.nz; ++k) s.levels[k] = static_cast<std::int64_t>(k) + 1;
  Result<int> level_var = s.z >= 0 ? coordinate(nc, s.dims[static_cast<std::size_t>(s.z)]) : Result<int>(-1);
  if (!level_var) return level_var.failure();
  if (s.z >= 0) {
    if (const int zvar = *level_var; zvar >= 0) {
      std::vector<double> v(s.nz);
      if (Status read = nc.check(nc_get_var_double(nc.id(), zvar, v.data()), "reading the level coordinate"); !read)
        return read.failure();
      // Export keeps the codes of levels whose values are not the codes beside them.
      Result<std::vector<double>> label_words = nc.get_doubles(zvar, "label_word4");
      if (!label_words) return label_words.failure();
      const std::vector<double>& codes = *label_words;
      // The kept codes count only when there is one for each level, all are whole numbers and no
      // --level-scale was given; otherwise all the codes are worked out from the coordinate, never
      // a mixture of the two.
      const bool coded = !o.level_scale_given && codes.size() == s.nz &&
                         std::all_of(codes.begin(), codes.end(), [](double c) { return c == std::round(c); });
      for (std::size_t k = 0; k < s.nz; ++k) {
        // A coordinate of 0.995 gives code 995 with --level-scale 1000, but 1 with the default
        // scale.
        const double code = coded ? codes[k] : std::round(v[k] * o.level_scale);
        // The limit is 2147483647 either way from 0. Written as a negated <= so that a NaN level,
        // or one that overflows when scaled, is refused before the cast, which is undefined for
        // such values.
        if (!(std::fabs(code) <= std::numeric_limits<std::int32_t>::max()))
          return Reason("level " + std::to_string(v[k]) + " at index " + std::to_string(k) +
                 " does not give a level code (a whole number of at most 10 digits); see --level-scale");
        s.levels[k] = static_cast<std::int64_t>(code);
      }
      // Each code is compared with the first alone, as it is the first code coming back that
      // splits a set. Levels 0.2, 0.7, 0.4 at scale 1 round to 0, 1, 0, and the third is refused.
      for (std::size_t k = 1; k < s.nz; ++k)
        if (s.levels[k] == s.levels[0])
          return Reason("levels 1 and " + std::to_string(k + 1) + " give the same level code " + std::to_string(s.levels[0]) +
                 ", which would split the set; see --level-scale");
    }
  }
  Result<Reason> why = row_order(nc, s);
  // Passes on a read failure or a reason alike. The steps below follow the same pattern: each runs
  // only while `why` holds neither, so the first trouble found is the one returned.
  if (!why || *why) return why;
  switch (s.storage) {
    case Storage::int64: why = read_missing<std::int64_t>(nc, s); break;
    case Storage::uint64: why = read_missing<std::uint64_t>(nc, s); break;
    case Storage::real32: why = read_missing<float>(nc, s); break;
    case Storage::real64: why = read_missing<double>(nc, s); break;
  }
  if (why && !*why) why = number_att(nc, s, "scale_factor", s.scale);
  if (why && !*why) why = number_att(nc, s, "add_offset", s.offset);
  if (why && !*why && nc.has_att(s.id, pillar::kAbsentFields)) {
    Result<std::string> listed = nc.get_text(s.id, pillar::kAbsentFields);
    if (!listed) return listed.failure();
    // An empty result means the text could not be read as a list. That is a warning and no reason
    // to refuse: s.absent stays empty, and read_field then treats the variable as one without the
    // attribute.
    s.absent = pillar::absent_times(*listed, s.nt);
    if (!s.absent)
      complain("import: %s: variable %s: attribute %s is no list of time indexes (as 1,4-7); a field of nothing "
               "but missing values is taken for one nobody wrote", o.in, s.shown.c_str(), pillar::kAbsentFields);
  }
  return why;
}

// The metadata pair's text of `s`, when it holds what the labels cannot; one too large for a pair
// is left out, and said so.
Status keep_metadata(const NcFile& nc, const Options& o, Source& s) {
  // Describes the finished mapping to learned(), so map() must have succeeded and s.code must be
  // set before this is called.
  Mapped m;
  m.var = s.id;
  m.code = code_text(s.code).data();
  while (!m.code.empty() && m.code.back() == ' ') m.code.pop_back();
  // Turns a position in dims into the netCDF dimension id that Mapped takes, keeping -1 for a role
  // that is absent.
  const auto dim = [&](int slot) { return slot >= 0 ? s.dims[static_cast<std::size_t>(slot)] : -1; };
  m.time_dim = dim(s.t), m.lev_dim = dim(s.z), m.lat_dim = dim(s.y), m.lon_dim = dim(s.x);
  m.levels = s.levels;
  m.steps_are_times = false;
  // Has to agree with the choice map() made for s.steps: the steps are time values exactly when
  // there is a time coordinate and --step-from index was not given.
  if (s.t >= 0 && o.step_from != Options::StepFrom::index) {
    Result<int> time_var = coordinate(nc, m.time_dim);
    if (!time_var) return time_var.failure();
    m.steps_are_times = *time_var >= 0;
  }
  Result<pillar::Metadata> learnt = learned(nc, m);
  if (!learnt) return learnt.failure();
  const pillar::Metadata& meta = *learnt;
  if (meta.empty()) return {};
  std::string text = pillar::metadata_text(meta);
  if (text.size() > pillar::kMetadataMaxBytes) {
    complain("import: %s: variable %s: what its labels cannot hold takes %zu bytes, more than a metadata pair's %zu; "
             "it is left out", o.in, s.shown.c_str(), text.size(), pillar::kMetadataMaxBytes);
    return {};
  }
  s.metadata = std::move(text);
  return {};
}

// Messages name at most this many variables that do not map, in one line.
constexpr std::size_t kReasonsShown = 800;

// Variables named by --var must all map, and the first that does not ends the run. Without --var
// those that do not map are passed over, and it is an error only when none is left. The order of
// `sources`, that of --var or of the ids in the file, is the order of the variables within each
// step.
Result<std::vector<Source>> plan(const NcFile& nc, const Options& o, std::uint64_t file_size) {
  std::vector<Source> sources;
  if (!o.vars.empty()) {
    for (std::size_t k = 0; k < o.vars.size(); ++k) {
      Source s;
      s.id = nc.find_var(o.vars[k]);
      if (s.id < 0) return failure("%s: there is no variable %s", o.in, shown(o.vars[k]).c_str());
      Result<Reason> why = map(nc, o, file_size, s);
      if (!why) return why.failure();
      if (*why) return failure("%s: variable %s: %s", o.in, s.shown.c_str(), (*why)->c_str());
      sources.push_back(std::move(s));
    }
  } else {
    // Every variable but the coordinates is a candidate; when none maps, each one's reason.
    std::string reasons;
    std::size_t unshown = 0;
    Result<int> nvars = nc.nvars();
    if (!nvars) return nvars.failure();
    for (int id = 0; id < *nvars; ++id) {
      Source s;
      s.id = id;
      Result<std::vector<int>> dims = nc.var_dims(id);
      if (!dims) return dims.failure();
      if (dims->size() == 1) {
        Result<int> own = coordinate(nc, (*dims)[0]);
        if (!own) return own.failure();
        // A dimension's own coordinate is passed over without a reason; other one-dimensional
        // variables go on to map(), which gives the number of dimensions as the reason.
        if (*own == id) continue;
      }
      Result<Reason> why = map(nc, o, file_size, s);
      if (!why) return why.failure();
      if (*why) {
        const std::string reason = "variable " + s.shown + ": " + **why;
        // The limit counts characters of text. A reason that would go beyond it is only counted,
        // though a shorter one later may still fit, so the variables shown need not be the first
        // ones.
        if (reasons.size() + reason.size() > kReasonsShown)
          ++unshown;
        else
          reasons += "; " + reason;
      } else {
        sources.push_back(std::move(s));
      }
    }
    if (sources.empty())
      return failure("%s: no variable of 2 to 4 dimensions maps to fields of latitude and longitude%s%s", o.in,
           reasons.c_str(), unshown == 0 ? "" : ("; and " + std::to_string(unshown) + " more").c_str());
  }
  for (std::size_t k = 0; k < sources.size(); ++k) {
    Source& s = sources[k];
    // read_options has made sure that names, when given, match --var one for one, so the index k
    // serves both lists.
    if (k < o.names.size()) {
      if (!read_code(o.names[k], s.code))
        return failure("%s: variable %s: --name %s is not a code of 1 to 4 characters", o.in, s.shown.c_str(), shown(o.names[k]).c_str());
    } else {
      std::string code = s.name.substr(0, 4);
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which bytes outside ASCII can be. The name temperature gives TEMP.
      for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!read_code(code, s.code))
        return failure("%s: variable %s: its name gives no field name of 4 printable characters; give --name",
             o.in, s.shown.c_str());
    }
    // Default names collide easily: temperature and tempmax both give TEMP. A variable listed
    // twice in --var is caught here too, unless --name gives it two different codes.
    for (std::size_t m = 0; m < k; ++m)
      if (sources[m].code == s.code)
        return failure("%s: variables %s and %s would both be %s; give --name", o.in, sources[m].shown.c_str(),
             s.shown.c_str(), code_text(s.code).data());
    // Comes after the code is settled, as the metadata is gathered under that code.
    if (Status kept = keep_metadata(nc, o, s); !kept) return kept.failure();
  }
  return sources;
}

// One field of `s` in the data record's order (longitude fastest) into field_values; false for a
// field nobody wrote: every value of it a declared missing value, at a time index that
// absent_fields lists when the variable has that attribute.
std::vector<double> field_values;

template <class T>
Result<bool> read_field(const NcFile& nc, const Options& o, const Source& s, std::size_t t, std::size_t z) {
  // Kept between calls, one for each T, so that fields of the same size reuse the memory. Together
  // with the shared field_values this makes the function unfit for two threads at once, and each
  // call overwrites the field before it.
  static std::vector<T> slab;
  // Start 0 and count 1 in every dimension is the right request for those without a role; time and
  // level then move the start, and latitude and longitude widen the count. What comes back is one
  // field, wherever its two dimensions stand.
  std::vector<std::size_t> start(s.dims.size(), 0), count(s.dims.size(), 1);
  if (s.t >= 0) start[static_cast<std::size_t>(s.t)] = t;
  if (s.z >= 0) start[static_cast<std::size_t>(s.z)] = z;
  count[static_cast<std::size_t>(s.y)] = s.ny;
  count[static_cast<std::size_t>(s.x)] = s.nx;
  slab.resize(s.nx * s.ny);
  field_values.resize(s.nx * s.ny);
  if (Status read = nc.check(get_vara(nc.id(), s.id, start.data(), count.data(), slab.data()), "reading " + s.shown); !read)
    return read.failure();
  const std::vector<T>& declared = missing_of<T>(s);
  // With absent_fields, a field of nothing but missing values at a time index not listed counts as
  // written: it goes on to the loop below and is stored as NaN or the fill value, or refused at
  // density 2 and more.
  if ((!s.absent || (*s.absent)[t]) &&
      std::all_of(slab.begin(), slab.end(), [&](T v) { return declared_missing(v, declared); }))
    return false;
  // netCDF returns the last dimension fastest, so the order of the two dimensions decides the
  // index. With nx = 4 and ny = 3, the point j = 1, i = 2 is element 6 when latitude comes first
  // and element 7 when longitude does.
  const bool rows = s.y < s.x;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t j = 0; j < s.ny; ++j) {
    for (std::size_t i = 0; i < s.nx; ++i) {
      const T raw = rows ? slab[j * s.nx + i] : slab[i * s.ny + j];
      double v = static_cast<double>(raw);
      // A NaN is missing here even when no attribute declares it, whereas the test for a field
      // nobody wrote goes by declared values alone. An undeclared field full of NaN is thus not
      // left out.
      if (std::isnan(v) || declared_missing(raw, declared)) {
        if (o.fill) {
          // The fill value goes in as given, without scale and offset.
          v = *o.fill;
        } else if (o.density >= 2) {
          return failure("%s: variable %s: time index %zu, level index %zu holds missing values (at latitude index "
               "%zu, longitude index %zu); density %" PRId64 " cannot hold them: give --fill V or --density 1",
               o.in, s.shown.c_str(), t, z, j, i, o.density);
        } else {
          v = nan;
        }
      } else {
        v = v * s.scale + s.offset;
      }
      // Tested after scaling, so it also catches a finite stored value that overflows when
      // multiplied. Densities 0 and 1 let infinities through.
      if (o.density >= 2 && !std::isfinite(v))
        return failure("%s: variable %s: time index %zu, level index %zu holds an infinite value; density %" PRId64
             " cannot hold it", o.in, s.shown.c_str(), t, z, o.density);
      // Turning puts row j at ny - 1 - j: of three rows, the first read becomes the last stored.
      // The longitudes keep their order.
      field_values[(s.north_first ? s.ny - 1 - j : j) * s.nx + i] = v;
    }
  }
  return true;
}

Result<bool> read_field(const NcFile& nc, const Options& o, const Source& s, std::size_t t, std::size_t z) {
  switch (s.storage) {
    case Storage::int64: return read_field<std::int64_t>(nc, o, s, t, z);
    case Storage::uint64: return read_field<std::uint64_t>(nc, o, s, t, z);
    case Storage::real32: return read_field<float>(nc, o, s, t, z);
    case Storage::real64: break;
  }
  // real64 leaves the switch and ends here, so that every path returns a value.
  return read_field<double>(nc, o, s, t, z);
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t comma = text.find(',');
    // Empty items are kept: "a,,b" gives three items, "a," two, and an empty text one empty item.
    // That is how --var can notice a stray comma. At the last item comma is npos, and substr takes
    // the rest.
    items.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

bool read_options(std::span<char* const> args, Options& o) {
  o.kind = pillar::code_word("GRID");
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    // An option that stands last gets an empty value, which the checks for --var, --name, --kind,
    // --step-from, --level-scale and --fill turn into the message about what the option takes.
    const std::string_view value = k + 1 < args.size() ? args[k + 1] : "";
    const char* wants = nullptr;
    if (a == "--var") {
      o.vars = split(value);
      if (value.empty() || static_cast<std::int64_t>(o.vars.size()) > kMaxVars ||
          std::any_of(o.vars.begin(), o.vars.end(), [](const std::string& v) { return v.empty(); }))
        wants = "a list of variable names";
      ++k;
    } else if (a == "--name") {
      o.names = split(value);
      if (value.empty()) wants = "a list of codes";
      ++k;
    } else if (a == "--density") {
      if (!whole_number(value, 0, 4, o.density)) wants = "0, 1, 2, 3 or 4";
      ++k;
    } else if (a == "--kind") {
      if (value == "GRID" || value == "ZONL")
        o.kind = pillar::code_word(value);
      else
        wants = "GRID or ZONL";
      ++k;
    } else if (a == "--step-from") {
      if (value == "index" || value == "value")
        o.step_from = value == "index" ? Options::StepFrom::index : Options::StepFrom::value;
      else
        wants = "index or value";
      ++k;
    } else if (a == "--level-scale" || a == "--fill") {
      const std::string text(value);
      char* end = nullptr;
      const double v = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
      // Text left over after the number, as in 12x, is refused, and a number too large for a
      // double comes back infinite and fails isfinite. A level scale of 0 would give every level
      // the code 0.
      if (text.empty() || *end != '\0' || !std::isfinite(v) || (a == "--level-scale" && v == 0.0))
        wants = a == "--fill" ? "a finite number" : "a finite number other than 0";
      else if (a == "--fill")
        o.fill = v;
      else
        o.level_scale = v, o.level_scale_given = true;
      ++k;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--progress" || a == "--no-progress") {
      o.progress = a == "--progress" ? ProgressMode::on : ProgressMode::off;
    } else if (!take_file(args[k], o.in, o.out)) {
      complain("import: unexpected argument '%s' (fieldfile import --help)", args[k]);
      return false;
    }
    if (wants) {
      // Only options with a value set `wants`, and they have already moved k on to that value, so
      // the option itself is at k - 1, even when k has run past the last argument.
      complain("import: %s takes %s (fieldfile import --help)", args[k - 1], wants);
      return false;
    }
  }
  if (!o.out) {
    complain("import takes IN.nc and OUT (fieldfile import --help)");
    return false;
  }
  // Also refuses --name without --var, as vars is then empty and the sizes differ.
  if (!o.names.empty() && o.names.size() != o.vars.size()) {
    complain("import: --name gives one code for each variable of --var (fieldfile import --help)");
    return false;
  }
  return true;
}

// The summary line names at most this many variables whose rows were turned.
constexpr std::size_t kTurnedShown = 8;

}  // namespace

int import_netcdf(std::span<char* const> args) {
  if (help_asked(args, kUsage)) return kFine;
  Options o;
  if (!read_options(args, o)) return kBadUsage;
  if (!may_write("import", o.in, o.out, o.force)) return kFaulty;
  // Counted inside the function handed to write_whole but declared out here, because the summary
  // line needs them after the file and the plan are gone.
  std::int64_t pairs = 0;
  std::size_t variables = 0;
  std::string turned;  // the field names whose rows were turned south first
  const bool written = write_whole(o.out, o.in, [&](const Output& part) -> Status {
    std::uint64_t file_size = 0;
    Result<NcFile> opened = NcFile::open(o.in, [&](int fd) -> Status {
      Result<std::uint64_t> size = checked_size(fd, o.in);
      if (!size) return size.failure();
      // The size has to be known before plan() runs, which weighs the declared data of netCDF-4
      // files against it.
      file_size = *size;
      return {};
    });
    if (!opened) return opened.failure();
    const NcFile nc = std::move(*opened);
    Result<std::vector<Source>> planned = plan(nc, o, file_size);
    if (!planned) return planned.failure();
    const std::vector<Source>& sources = *planned;
    variables = sources.size();
    std::size_t named = 0, unnamed = 0;
    for (const Source& s : sources) {
      if (!s.north_first) continue;
      if (named == kTurnedShown) {
        ++unnamed;
        continue;
      }
      std::string code(code_text(s.code).data(), 4);
      // Codes are padded to four characters, and the padding is cut for the message: "T" and three
      // blanks become "T". A code of blanks alone would give npos + 1, which is 0, and erase
      // everything.
      code.erase(code.find_last_not_of(' ') + 1);
      turned += (named++ == 0 ? ", rows turned south first for " : ", ") + code;
    }
    if (unnamed > 0) turned += " and " + std::to_string(unnamed) + " more";
    std::size_t times = 1, fields = 0, done = 0;
    for (const Source& s : sources) {
      // Variables may have different numbers of steps. The main loop runs to the longest, and a
      // variable whose steps have run out is passed over.
      times = std::max(times, s.nt);
      fields += s.nt * s.nz;
    }
    // The netCDF library reads where it needs to: the fields read stand for the bytes.
    struct stat st{};
    const bool regular = ::stat(o.in, &st) == 0 && S_ISREG(st.st_mode);
    // Anything but a regular file is given the size -1, as its size says nothing about how far the
    // reading has come.
    Progress progress(o.progress, "fieldfile import: " + pillar::shown_name(o.in),
                      regular ? static_cast<std::int64_t>(file_size) : -1);
    const auto bytes_done = [&] {
      // With 3 of 12 fields begun in a file of 1,000,000 bytes this gives 250,000. Working in
      // doubles keeps size times count from overflowing, and the test for 0 avoids dividing by it
      // when no variable has a step.
      return fields == 0 ? 0 : static_cast<std::int64_t>(static_cast<double>(file_size) * static_cast<double>(done) / static_cast<double>(fields));
    };
    pillar::Writer writer;
    if (!writer.create(part.file, {.order = pillar::ByteOrder::from_environment}))
      return failure("%s", writer.fault().message.c_str());
    pillar::Label label;
    // Kind and density are the same for the whole run; step, name and grid size change with the
    // variable and time index, and the level with each field.
    label.kind = code_text(o.kind).data();
    label.density = o.density;
    std::vector<bool> described(sources.size(), false);
    // Time is the outer loop, then the variable, then the level, so the levels of one variable at
    // one step lie next to each other and form one set.
    for (std::size_t t = 0; t < times; ++t) {
      for (std::size_t n = 0; n < sources.size(); ++n) {
        const Source& s = sources[n];
        if (t >= s.nt) continue;
        label.step = s.steps[t];
        label.name = code_text(s.code).data();
        label.ilg = static_cast<std::int64_t>(s.nx);
        label.jlat = static_cast<std::int64_t>(s.ny);
        for (std::size_t z = 0; z < s.nz; ++z) {
          // Counted before the read and for fields left out as well, so that the progress reaches
          // the full size.
          ++done;
          progress.update(bytes_done());
          Result<bool> read = read_field(nc, o, s, t, z);
          if (!read) return read.failure();
          if (!*read) continue;
          // Waits for the first field that is really written, so the metadata pair stands right
          // before it and carries its step. A variable whose fields are all left out gets no
          // metadata pair either.
          if (!s.metadata.empty() && !described[n]) {
            described[n] = true;
            pillar::Label text;
            text.kind = "CHAR";
            text.step = label.step;
            text.name = label.name;
            // The length is counted in words of eight characters: 80 characters give an ILG of 10.
            text.ilg = static_cast<std::int64_t>(s.metadata.size() / 8);
            text.jlat = 1;
            text.density = 1;
            if (!writer.write_text(text, s.metadata)) return failure("%s", writer.fault().message.c_str());
            ++pairs;
          }
          label.level = s.levels[z];
          if (!writer.write(label, field_values)) return failure("%s", writer.fault().message.c_str());
          ++pairs;
        }
      }
    }
    // Closed and tested inside the function, so that an error which shows only on closing still
    // makes the whole write fail.
    if (!writer.close()) return failure("%s", writer.fault().message.c_str());
    return {};
  });
  if (!written) return kFaulty;
  Listing out;
  out.format("%s: %" PRId64 " pair%s from %zu variable%s%s", pillar::shown_name(o.out).c_str(), pairs,
             pairs == 1 ? "" : "s", variables, variables == 1 ? "" : "s", turned.c_str());
  out.flush();
  return kFine;
}

}  // namespace fld::tool
