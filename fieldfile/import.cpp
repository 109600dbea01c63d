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

#include "runtime/progress.h"

#include <pillar/cf.h>
#include <pillar/metadata.h>
#include "fieldfile/classic_overrun.h"
#include "fieldfile/fieldfile.h"
#include "fieldfile/netcdf_cf.h"
#include "fieldfile/netcdf_file.h"

namespace fld::tool {

using fld::Progress;
using fld::ProgressMode;
namespace {

// Reads a netCDF file and writes its variables as labelled pairs. The arguments become options,
// the header becomes a plan, and every variable the plan or the size checks refuse is named in one
// failure before the writer is created. Text pairs and metadata go out first, then the fields,
// with time as the outer loop, variables inside it and levels innermost. One buffer carries each
// field from the library's read through the treatment of missing values to the writer. Per-field
// lists are matched by position, so their order must stay the same.
constexpr const char* kUsage =
    "Usage: fieldfile import IN.nc OUT [--var NAME[,NAME...]] [--name CODE[,CODE...]]\n"
    "                        [--skip NAME[,NAME...]] [--only-mappable] [--density D]\n"
    "                        [--kind GRID|ZONL] [--step-from index|value] [--level-scale S]\n"
    "                        [--fill V] [--force] [--progress | --no-progress]\n"
    "\n"
    "Writes the netCDF variables of IN.nc as the field file OUT: for each time index,\n"
    "for each variable, one set of pairs on its levels, each a field of its longitudes\n"
    "(ILG) by its latitudes (JLAT). Dimensions are told by their coordinate variable's\n"
    "axis, standard_name or units, else by their name (time, lev/level/plev, lat, lon);\n"
    "any other dimension must have length 1. Rows are stored south to north: a variable\n"
    "whose latitude coordinate falls is turned around. Everything else the file holds\n"
    "(names, types, dimensions, attributes, the coordinates' values, bounds, grid\n"
    "mappings, formula terms, every other variable) is kept in metadata pairs, from\n"
    "which export gives the file back. A variable that cannot be carried is named with\n"
    "its reason, and nothing is written. An existing OUT is replaced only with --force.\n"
    "\n"
    "--var NAME,...    these variables only (default every one that holds fields)\n"
    "--name CODE,...   the field name of each --var (default its first 4 characters,\n"
    "                  upper case)\n"
    "--skip NAME,...   leave these variables out (named on standard error)\n"
    "--only-mappable   leave out every variable that cannot be carried, naming each\n"
    "--density D       packing density 0 ... 4 (default 1)\n"
    "--kind K          GRID (the default) or ZONL\n"
    "--step-from F     the step is the time index, or the time value (a whole number);\n"
    "                  by default the time value, in a finer unit where that makes it\n"
    "                  whole (hours for days), else the index; the times are kept\n"
    "--level-scale S   the level code is the level value times S, rounded; by default\n"
    "                  the smallest power of 10 that gives every level its own code,\n"
    "                  else the levels are numbered; the values are kept\n"
    "--fill V          missing values (_FillValue, missing_value, NaN) become V; without it\n"
    "                  they become NaN at densities 0 and 1 and are refused at 2 and more;\n"
    "                  a field whose values are all _FillValue or missing_value is left out\n"
    "                  (one of a variable with attribute absent_fields, as export writes\n"
    "                  it, only at a time index the attribute lists)\n"
    "--progress        a progress line on standard error (shown by default when standard\n"
    "                  error is a terminal and IN.nc a regular file); --no-progress: none\n";

constexpr std::int64_t kMaxVars = 1000;

// in and out point into the argument array, so that array must outlive the options. read_options
// leaves cf.in alone; import_netcdf sets it before planning.
struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  pillar::CfOptions cf;
  std::int64_t density = 1;
  std::string kind = "GRID";
  std::optional<double> fill;
  bool force = false;
  ProgressMode progress = ProgressMode::automatic;
};

// sysconf gives -1 for a figure it does not know. The result is then the largest 64-bit number, so
// the memory test in too_large lets through a field below 2^60 points instead of refusing them
// all.
std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0
             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
             : std::numeric_limits<std::uint64_t>::max();
}

// The bytes of one value of a type.
std::size_t value_bytes(pillar::Attribute::Type type) {
  using T = pillar::Attribute::Type;
  switch (type) {
    case T::int8:
    case T::uint8:
    case T::text: return 1;
    case T::int16:
    case T::uint16: return 2;
    case T::int32:
    case T::uint32:
    case T::float32: return 4;
    default: return 8;
  }
}

// A netCDF-4 file compressed with deflate holds at most this many bytes of values per byte of
// the file; a variable that declares more is not data the file holds.
constexpr std::uint64_t kDeflateRatio = 1032;

// Why the fields of `f` cannot be read from a file of `file_size` bytes; none when they can.
std::optional<std::string> too_large(const NcFile& nc, const pillar::CfDataset& d,
                                     const pillar::CfField& f, std::uint64_t file_size) {
  const pillar::CfVariable& v = d.variables[f.var];
  int format = 0;
  // Only the two netCDF-4 formats can be compressed; a classic file stores its values plainly, so
  // the ratio says nothing about it. When the format cannot be told, this test is passed over and
  // the memory test still runs.
  if (nc_inq_format(nc.id(), &format) == NC_NOERR &&
      (format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC)) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t declared = value_bytes(v.type);
    // The builtin stores the wrapped product on overflow, so the total is pinned at the largest
    // number. A further length of 1 or more leaves it there, while a length of 0 makes it 0, a
    // variable without values.
    for (const std::string& dim : v.dims)
      if (__builtin_mul_overflow(declared, static_cast<std::uint64_t>(d.size_of(dim)), &declared))
        declared = most;
    // A file of 1000 bytes may declare up to 1,032,000 bytes, or 129,000 doubles. The division
    // beforehand keeps the product from wrapping; for a file so large that it would, the limit is
    // the largest number and nothing exceeds it.
    if (declared > (file_size > most / kDeflateRatio ? most : file_size * kDeflateRatio))
      return "it declares " + std::to_string(declared) + " bytes of values, more than " +
             std::to_string(kDeflateRatio) + " times the file's " + std::to_string(file_size) +
             " bytes, which no compression reaches";
  }
  // One field is held twice, as read and as written.
  const std::uint64_t memory = physical_memory();
  // Two doubles take 16 bytes a point: with 16 GiB of memory the limit is 2^30 points, so 32768 x
  // 32768 still passes. Dividing the memory avoids a multiplication that could overflow.
  const auto points = static_cast<std::uint64_t>(f.nx) * static_cast<std::uint64_t>(f.ny);
  if (points > memory / 16)
    return "its fields of " + std::to_string(f.nx) + " x " + std::to_string(f.ny) +
           " points need more memory than the machine has (" + std::to_string(memory >> 20) +
           " MiB)";
  return std::nullopt;
}

// The declared missing values of a variable of 64-bit integers, in its own type: as doubles,
// values next to one would be taken for it.
struct Exact {
  bool wide = false, is_signed = true;
  std::vector<long long> missing;
  std::vector<unsigned long long> missing_unsigned;
};

Result<Exact> exact_missing(const NcFile& nc, int id, const pillar::CfVariable& v) {
  Exact e;
  e.wide = v.type == pillar::Attribute::Type::int64 || v.type == pillar::Attribute::Type::uint64;
  e.is_signed = v.type == pillar::Attribute::Type::int64;
  if (!e.wide) return e;
  for (const char* att : {"_FillValue", "missing_value"}) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    // A variable without _FillValue still has one: the library fills unwritten 64-bit values with
    // its default, so that default joins the lists. missing_value has no default and adds nothing.
    if (nc_inq_att(nc.id(), id, att, &type, &len) != NC_NOERR) {
      if (std::string_view(att) == "_FillValue") {
        e.missing.push_back(NC_FILL_INT64);
        e.missing_unsigned.push_back(NC_FILL_UINT64);
      }
      continue;
    }
    // Text cannot be converted to a number and would make the getter fail, so a text attribute is
    // passed over, like an empty one. Neither brings in the default fill value, as the attribute
    // does exist.
    if (len == 0 || type == NC_CHAR || type == NC_STRING) continue;
    std::vector<long long> s(len);
    std::vector<unsigned long long> u(len);
    // A value out of the variable's range matches none of its values.
    const int status = e.is_signed ? nc_get_att_longlong(nc.id(), id, att, s.data())
                                   : nc_get_att_ulonglong(nc.id(), id, att, u.data());
    if (status == NC_ERANGE) continue;
    if (Status read = nc.check(status, std::string("reading attribute ") + att + " of " + v.name);
        !read)
      return read.failure();
    // Just one of the two vectors was filled by the getter; the other holds zeros. That does no
    // harm because read_raw searches the list that fits is_signed, so those zeros are not compared
    // with the values.
    e.missing.insert(e.missing.end(), s.begin(), s.end());
    e.missing_unsigned.insert(e.missing_unsigned.end(), u.begin(), u.end());
  }
  return e;
}

// A name with its control and other unprintable bytes shown as '?', as ls and dump show codes.
std::string shown(std::string_view name) { return pillar::shown_name(name.substr(0, NC_MAX_NAME)); }

// One field of `f`, its raw values in the order of the variable's dimensions; a variable of 64-bit
// integers has its missing values compared in its own type and given as NaN.
Status read_raw(const NcFile& nc, int id, const pillar::CfDataset& d, const pillar::CfField& f,
                const Exact& e, std::size_t t, std::size_t z, std::vector<double>& raw) {
  const pillar::CfVariable& v = d.variables[f.var];
  // A dimension that is none of the four stays at index 0 with count 1. For dimensions time,
  // level, latitude, longitude with t = 3, z = 2 and a grid of 128 x 64, start becomes 3, 2, 0, 0
  // and count 1, 1, 64, 128. A negative f.t or f.z means the variable lacks that dimension; f.y
  // and f.x are used without such a test.
  std::vector<std::size_t> start(v.dims.size(), 0), count(v.dims.size(), 1);
  if (f.t >= 0) start[static_cast<std::size_t>(f.t)] = t;
  if (f.z >= 0) start[static_cast<std::size_t>(f.z)] = z;
  count[static_cast<std::size_t>(f.y)] = static_cast<std::size_t>(f.ny);
  count[static_cast<std::size_t>(f.x)] = static_cast<std::size_t>(f.nx);
  const auto n = static_cast<std::size_t>(f.nx * f.ny);
  raw.resize(n);
  if (!e.wide)
    return nc.check(nc_get_vara_double(nc.id(), id, start.data(), count.data(), raw.data()),
                    "reading " + shown(v.name));
  // 64-bit integers read as they are, so that a missing value is matched before rounding.
  const auto read_wide = [&](auto get, auto& words, const auto& missing) -> Status {
    words.resize(n);
    if (Status read = nc.check(get(nc.id(), id, start.data(), count.data(), words.data()),
                               "reading " + shown(v.name));
        !read)
      return read;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With a fill value of 9223372036854775807, the neighbour 9223372036854775806 would also
    // become 2^63 as a double. Compared as integers, the first turns into NaN and the second stays
    // a number.
    for (std::size_t k = 0; k < n; ++k)
      raw[k] = std::find(missing.begin(), missing.end(), words[k]) != missing.end()
                   ? nan
                   : static_cast<double>(words[k]);
    return {};
  };
  // Kept from call to call, so a field reuses the memory of the one before; for that reason the
  // function must not run in two threads at once.
  static std::vector<long long> s;
  static std::vector<unsigned long long> u;
  return e.is_signed ? read_wide(nc_get_vara_longlong, s, e.missing)
                     : read_wide(nc_get_vara_ulonglong, u, e.missing_unsigned);
}

// The result has at least one item: empty text gives one empty string, and "T,,U" gives T, an
// empty string and U. read_options refuses empty names for --var and --skip, so a stray comma
// there is an error.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t comma = text.find(',');
    items.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

// Each option that takes a value looks one argument ahead and then steps k past it. A wrong value
// sets wants, and the shared test at the end of the loop turns that into the message. False means
// a complaint has been made, and o may be half filled.
bool read_options(std::span<char* const> args, Options& o) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    const std::string_view value = k + 1 < args.size() ? args[k + 1] : "";
    const char* wants = nullptr;
    if (a == "--var" || a == "--skip") {
      std::vector<std::string>& list = a == "--var" ? o.cf.vars : o.cf.skip;
      const std::vector<std::string> items = split(value);
      list.insert(list.end(), items.begin(), items.end());
      if (value.empty() || static_cast<std::int64_t>(list.size()) > kMaxVars ||
          std::any_of(items.begin(), items.end(), [](const std::string& v) { return v.empty(); }))
        wants = "a list of variable names";
      ++k;
    } else if (a == "--name") {
      o.cf.names = split(value);
      if (value.empty()) wants = "a list of codes";
      for (const std::string& code : o.cf.names) {
        std::int64_t word = 0;
        if (!wants && !read_code(code, word)) wants = "a list of codes of 1 to 4 characters";
      }
      ++k;
    } else if (a == "--density") {
      if (!whole_number(value, 0, 4, o.density)) wants = "0, 1, 2, 3 or 4";
      ++k;
    } else if (a == "--kind") {
      if (value == "GRID" || value == "ZONL")
        o.kind = std::string(value);
      else
        wants = "GRID or ZONL";
      ++k;
    } else if (a == "--step-from") {
      if (value == "index" || value == "value")
        o.cf.step_from = value == "index" ? pillar::CfOptions::StepFrom::index
                                          : pillar::CfOptions::StepFrom::value;
      else
        wants = "index or value";
      ++k;
    } else if (a == "--level-scale" || a == "--fill") {
      const std::string text(value);
      char* end = nullptr;
      // strtod must stop at the end of the text, so 3x is refused. Infinity, NaN and numbers that
      // overflow, such as 1e999, fail the finite test; a scale of 0 would give every level the
      // code 0.
      const double v = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(v) || (a == "--level-scale" && v == 0.0))
        wants = a == "--fill" ? "a finite number" : "a finite number other than 0";
      else if (a == "--fill")
        o.fill = v;
      else
        o.cf.level_scale = v;
      ++k;
    } else if (a == "--only-mappable") {
      o.cf.only_mappable = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--progress" || a == "--no-progress") {
      o.progress = a == "--progress" ? ProgressMode::on : ProgressMode::off;
    } else if (!take_file(args[k], o.in, o.out)) {
      complain("import: unexpected argument '%s' (fieldfile import --help)", args[k]);
      return false;
    }
    // k now stands on the value, or one past the last argument if there was none, so k - 1 is the
    // option in both cases.
    if (wants) {
      complain("import: %s takes %s (fieldfile import --help)", args[k - 1], wants);
      return false;
    }
  }
  if (!o.out) {
    complain("import takes IN.nc and OUT (fieldfile import --help)");
    return false;
  }
  if (!o.cf.names.empty() && o.cf.names.size() != o.cf.vars.size()) {
    complain("import: --name gives one code for each variable of --var (fieldfile import --help)");
    return false;
  }
  return true;
}

// The summary line names at most this many variables whose rows were turned.
constexpr std::size_t kTurnedShown = 8;

// The plan of IN, told: each variable left out on purpose and each attribute that cannot be
// carried, on lines of their own, and a Failure naming every variable that cannot be imported,
// each with its reason.
Result<pillar::CfPlan> planned(const NcFile& nc, const Options& o, std::uint64_t file_size,
                               NcHeader& header) {
  Result<NcHeader> read = read_header(nc, o.cf);
  if (!read) return read.failure();
  header = std::move(*read);
  pillar::CfPlan plan;
  std::string error;
  if (!pillar::cf_plan(header.dataset, o.cf, plan, error)) return failure("%s", error.c_str());
  std::vector<std::string> refused = plan.refused;
  std::vector<std::string> skipped = plan.skipped;
  for (const std::string& r : header.unreadable) {
    // These messages begin with "variable ", 9 characters, and the name runs to the first colon:
    // in "variable T2: no grid" the colon is at 11, so 2 characters from position 9 give T2.
    const std::string name = r.substr(9, r.find(':') - 9);
    // A variable that --skip names, or an unreadable one when --var chose the variables, is listed
    // by name alone; --only-mappable lists it with its reason; otherwise it is a refusal that
    // stops the import.
    if (std::find(o.cf.skip.begin(), o.cf.skip.end(), name) != o.cf.skip.end() ||
        !o.cf.vars.empty())
      skipped.push_back(name);
    else if (o.cf.only_mappable)
      skipped.push_back(r.substr(9));
    else
      refused.push_back(r);
  }
  for (pillar::CfField& f : plan.fields)
    if (const auto why = too_large(nc, header.dataset, f, file_size))
      refused.push_back("variable " + shown(f.name) + ": " + *why);
  for (const std::string& d : header.dropped) complain("import: %s: left out %s", o.in, d.c_str());
  for (const std::string& w : plan.warnings) complain("import: %s: %s", o.in, w.c_str());
  if (!skipped.empty()) {
    std::string names;
    for (const std::string& name : skipped) names += (names.empty() ? "" : ", ") + name;
    complain("import: %s: left out as asked: %s", o.in, names.c_str());
  }
  if (refused.size() == 1) {
    const std::string& r = refused[0];
    const std::string name = r.substr(9, r.find(':') - 9);
    return failure(
        "%s: %s; nothing is written (--skip %s leaves it out, --only-mappable every variable that "
        "cannot be "
        "carried)",
        o.in, r.c_str(), name.c_str());
  }
  if (!refused.empty()) {
    std::string all;
    for (const std::string& r : refused) all += (all.empty() ? "" : "; ") + r;
    return failure(
        "%s: %zu variables cannot be imported: %s; nothing is written (--skip NAME leaves one out, "
        "--only-mappable every variable that cannot be carried)",
        o.in, refused.size(), all.c_str());
  }
  return plan;
}

}  // namespace

// Returns kBadUsage for wrong arguments and kFaulty when the output may not be written or the
// import fails. pairs, variables and told live outside the callback because the summary is printed
// after write_whole has succeeded.
int import_netcdf(std::span<char* const> args) {
  if (help_asked(args, kUsage)) return kFine;
  Options o;
  if (!read_options(args, o)) return kBadUsage;
  o.cf.in = o.in;
  if (!may_write("import", o.in, o.out, o.force)) return kFaulty;
  std::int64_t pairs = 0;
  std::size_t variables = 0;
  std::string told;  // what the summary adds: rows turned, steps and levels chosen
  const bool written = write_whole(o.out, o.in, [&](const Output& part) -> Status {
    std::uint64_t file_size = 0;
    Result<NcFile> opened = NcFile::open(o.in, [&](int fd) -> Status {
      Result<std::uint64_t> size = checked_size(fd, o.in);
      if (!size) return size.failure();
      file_size = *size;
      return {};
    });
    if (!opened) return opened.failure();
    const NcFile nc = std::move(*opened);
    NcHeader header;
    Result<pillar::CfPlan> plan_read = planned(nc, o, file_size, header);
    if (!plan_read) return plan_read.failure();
    const pillar::CfPlan& plan = *plan_read;
    const pillar::CfDataset& d = header.dataset;
    variables = plan.fields.size();
    std::size_t named = 0, unnamed = 0;
    for (const pillar::CfField& f : plan.fields) {
      if (!f.north_first) continue;
      if (named == kTurnedShown) {
        ++unnamed;
        continue;
      }
      told += (named++ == 0 ? ", rows turned south first for " : ", ") + f.code;
    }
    if (unnamed > 0) told += " and " + std::to_string(unnamed) + " more";
    for (const std::string& note : plan.notes) told += "; " + note;
    std::size_t fields = 0, done = 0;
    for (const pillar::CfField& f : plan.fields)
      fields += static_cast<std::size_t>((f.t >= 0 ? f.nt : 1) * f.nz);
    // The netCDF library reads where it needs to: the fields read stand for the bytes.
    struct stat st {};
    const bool regular = ::stat(o.in, &st) == 0 && S_ISREG(st.st_mode);
    Progress progress(o.progress, "fieldfile import: " + pillar::shown_name(o.in),
                      regular ? static_cast<std::int64_t>(file_size) : -1);
    const auto bytes_done = [&] {
      // No fields would mean a division by zero. The product is taken in doubles, since size times
      // count could overflow 64 bits; 30 of 120 fields of a 4,000,000-byte file count as 1,000,000
      // bytes.
      return fields == 0 ? 0
                         : static_cast<std::int64_t>(static_cast<double>(file_size) *
                                                     static_cast<double>(done) /
                                                     static_cast<double>(fields));
    };
    pillar::Writer writer;
    if (!writer.create(part.file, {.order = pillar::ByteOrder::from_environment}))
      return failure("%s", writer.fault().message.c_str());
    // The text pairs of a field file export wrote, then the metadata of every field name, before
    // any set, as every reader passes over them;
    // the first version's pair of a variable export wrote from a field file just before its
    // first set, as that field file held it.
    for (const auto& [kind, text] : plan.texts) {
      pillar::Label label;
      label.kind = kind;
      // A CHAR label gives its length in 8-byte words, rounded up: 20 bytes make 27 / 8 = 3 words.
      // Other kinds keep the label's initial sizes.
      if (kind == "CHAR")
        label.ilg = static_cast<std::int64_t>((text.size() + 7) / 8), label.jlat = 1;
      if (!writer.write_text(label, text)) return failure("%s", writer.fault().message.c_str());
      ++pairs;
    }
    std::vector<std::string> first(plan.fields.size());
    for (std::size_t n = 0; n < plan.fields.size(); ++n) {
      const pillar::CfField& f = plan.fields[n];
      // Copied before the exported fields are passed over, as one of those can still have a text
      // that must precede its first set.
      first[n] = f.first_version;
      if (f.exported) continue;
      const std::vector<std::string> pieces = pillar::metadata_pieces(f.metadata);
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        pillar::Label text =
            pillar::metadata_label(f, k, pieces.size(), f.steps.empty() ? 0 : f.steps[0]);
        // The division drops a remainder, so the piece has to be a whole number of 8-byte words
        // for the label to cover it.
        text.ilg = static_cast<std::int64_t>(pieces[k].size() / 8);
        if (!writer.write_text(text, pieces[k]))
          return failure("%s", writer.fault().message.c_str());
        ++pairs;
      }
    }
    // A field's values are made in place of its raw values: one buffer of a field.
    std::vector<double> raw;
    // Variables of 64-bit integers: missing values found exactly, then NaN the only one.
    std::vector<Exact> exact;
    // plan is const, and the missing values of 64-bit variables must change, so the fields are
    // copied. The same n indexes wide, exact, first and plan.fields.
    std::vector<pillar::CfField> wide = plan.fields;
    for (pillar::CfField& f : wide) {
      Result<Exact> e = exact_missing(nc, header.ids[f.var], d.variables[f.var]);
      if (!e) return e.failure();
      // read_raw gives NaN for each missing 64-bit integer, so the declared values, rounded to
      // doubles, must no longer be compared: they could match valid neighbours.
      if (e->wide) f.missing = {std::numeric_limits<double>::quiet_NaN()};
      exact.push_back(std::move(*e));
    }
    for (std::size_t t = 0; t < plan.times; ++t) {
      for (std::size_t n = 0; n < wide.size(); ++n) {
        const pillar::CfField& f = wide[n];
        // A variable without time is written at t = 0 alone, and one with fewer steps than
        // plan.times drops out after its last.
        if (t >= static_cast<std::size_t>(f.t >= 0 ? f.nt : 1)) continue;
        for (std::size_t z = 0; z < static_cast<std::size_t>(f.nz); ++z) {
          ++done;
          progress.update(bytes_done());
          if (Status read = read_raw(nc, header.ids[f.var], d, f, exact[n], t, z, raw); !read)
            return read;
          // Without a list of absent times, a field may be left out at any step; with one, just
          // where the list says so for t.
          const bool absent_ok = !f.absent || (*f.absent)[t];
          // raw is passed as both source and destination, so the values the writer gets below
          // replace those just read.
          const pillar::CfValues got =
              pillar::cf_field_values(f, raw, raw, o.fill, o.density, absent_ok);
          using Kind = pillar::CfValues::Kind;
          // An absent field writes no pair and adds nothing to pairs; its first text stays pending
          // for the next field that is written.
          if (got.kind == Kind::absent) continue;
          // This shows up only when values are read, when earlier pairs may already be in part, so
          // the Failure can abandon a partly written output.
          if (got.kind == Kind::missing)
            return failure(
                "%s: variable %s: time index %zu, level index %zu holds missing values (at "
                "latitude index "
                "%" PRId64 ", longitude index %" PRId64 "); density %" PRId64
                " cannot hold them: give --fill V or --density 1",
                o.in, shown(f.name).c_str(), t, z, got.row, got.column, o.density);
          if (got.kind == Kind::infinite)
            return failure(
                "%s: variable %s: time index %zu, level index %zu holds an infinite value; density "
                "%" PRId64 " cannot hold it",
                o.in, shown(f.name).c_str(), t, z, o.density);
          const pillar::Label label = pillar::cf_label(f, t, z, o.kind, o.density);
          // The text takes the step and name of the set that follows. Clearing it afterwards makes
          // the test false for later steps and levels, so it is written once.
          if (!first[n].empty()) {
            pillar::Label text;
            text.kind = "CHAR";
            text.step = label.step;
            text.name = label.name;
            text.ilg = static_cast<std::int64_t>(first[n].size() / 8);
            text.jlat = 1;
            text.density = 1;
            if (!writer.write_text(text, first[n]))
              return failure("%s", writer.fault().message.c_str());
            first[n].clear();
            ++pairs;
          }
          if (!writer.write(label, raw)) return failure("%s", writer.fault().message.c_str());
          ++pairs;
        }
      }
    }
    if (!writer.close()) return failure("%s", writer.fault().message.c_str());
    return {};
  });
  if (!written) return kFaulty;
  Listing out;
  out.format("%s: %" PRId64 " pair%s from %zu variable%s%s", pillar::shown_name(o.out).c_str(),
             pairs, pairs == 1 ? "" : "s", variables, variables == 1 ? "" : "s", told.c_str());
  out.flush();
  return kFine;
}

}  // namespace fld::tool
