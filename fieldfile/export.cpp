// fieldfile export IN OUT.nc: the sets of a field file as netCDF variables, one per field name,
// read twice: once for the layout, once for the values.
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <pillar/dataset.h>
#include <pillar/metadata.h>
#include <pillar/progress.h>

#include "fieldfile/fieldfile.h"
#include "fieldfile/netcdf_file.h"
#include "fieldfile/origins.h"
#include "fieldfile/restore.h"

namespace fld::tool {

using pillar::Progress;
using pillar::ProgressMode;
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile export IN OUT.nc [--grid index|gaussian|regular] [--north-first]\n"
    "                        [--keep-cyclic] [--grid-from ORIGIN] [--float] [--deflate N]\n"
    "                        [--classic] [--force] [--time-units UNITS] [--level-units UNITS]\n"
    "                        [--level-scale S] [--progress | --no-progress]\n"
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
    "--deflate N      compression level 0 ... 9 (netCDF-4; default 0)\n"
    "--classic        64-bit-offset netCDF-3 instead of netCDF-4\n"
    "--time-units U   the units of time, as \"hours since 2020-01-01 00:00:00\"\n"
    "--level-units U  the units of the level coordinate\n"
    "--level-scale S  the level coordinate is the level code divided by S (the code is the\n"
    "                 value times S, as import --level-scale takes it)\n"
    "--progress      a progress line on standard error (shown by default when standard\n"
    "                error is a terminal and IN a regular file); --no-progress: none\n";

enum class Grid { index, gaussian, regular };

constexpr float kFloatFill = NC_FILL_FLOAT;
// Values of a column variable per chunk and per write.
constexpr std::int64_t kColumnChunk = 1 << 17;

struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  Grid grid = Grid::index;
  bool north_first = false;
  bool keep_cyclic = false;
  const char* grid_from = nullptr;
  bool as_float = false;
  std::int64_t deflate = 0;
  bool classic = false;
  bool force = false;
  bool grid_given = false;
  std::string time_units;
  LevelChoice level;
  ProgressMode progress_mode = ProgressMode::automatic;
  // Over both readings of IN: the first to lay the variables out, the second to write them.
  Progress* progress = nullptr;
};

// One netCDF variable: every grid set of one name, or every column set of one name.
struct Var {
  std::int64_t code = 0, kind = 0, word7 = 0, npack = 0;
  std::int64_t ilg = 0, jlat = 0;
  std::vector<std::int64_t> levels;
  bool column = false;            // ilg then counts the points, jlat the levels of a column
  std::vector<std::int64_t> steps; // a column name's, in file order
  const Origin* origin = nullptr;  // a column name's, from --grid-from
  std::int64_t first_pair = 0;     // of its first set
  bool cyclic = false;             // an odd ILG whose last column repeats the first so far
  std::vector<bool> at_time;       // which time indexes it holds
  std::string name;
  int id = -1, lev_dim = -1, lat_dim = -1, lon_dim = -1;
  std::int64_t nlon = 0;           // columns written
  const pillar::Metadata* meta = nullptr;  // its metadata pair's, when it has one
};

struct SetPlan {
  std::size_t var = 0;
  std::size_t time = 0;
};

// What the first pass learns.
struct Layout {
  std::vector<Var> vars;
  std::vector<SetPlan> sets;                 // by set number - 1
  std::vector<std::int64_t> steps;           // distinct steps of grid sets, in file order
  std::vector<std::pair<std::string, std::string>> texts;  // kind, text
  std::map<std::int64_t, pillar::Metadata> metadata;  // by field name, the first pair of each
  std::int64_t pairs = 0;
  std::map<std::int64_t, std::size_t> columns_by_code;
  std::map<std::int64_t, Origin> origins;    // --grid-from's
  // What the output does not say, for the line on standard error.
  bool time_without_units = false;
  std::string level_without_units;  // the level coordinate's name and what would give them
};

// One pair as read, its label as words, valid until the next read.
struct FieldPair {
  std::int64_t index = 0;  // 1, 2, ... in the file
  std::int64_t set = 0;    // the set it belongs to, 1, 2, ...; that of the last field for text
  std::array<std::int64_t, 8> label{};
  bool text = false;
  std::span<const double> values;  // a field's decoded values
  std::string_view text_bytes;     // a text pair's characters
};

// The pairs of a file in order; a file that cannot be opened or read is a Failure, told here
// naming the pair.
class FieldReader {
 public:
  // `progress`, when given, is told the bytes read, counted from `base`.
  Status open(const char* file, Progress* progress = nullptr, std::int64_t base = 0) {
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
    if (progress_) progress_->update(base_ + pair_.offset);
    const pillar::Label& L = pair_.label;
    ++p.index;
    p.set = pair_.set;
    p.label = L.words();
    p.text = L.holds_text();
    p.values = pair_.values;
    p.text_bytes = pair_.text;
    return true;
  }

 private:
  const char* file_ = nullptr;
  Progress* progress_ = nullptr;
  std::int64_t base_ = 0;
  pillar::Reader reader_;
  pillar::Pair pair_;
};

std::string code_string(std::int64_t word) {
  const auto c = code_text(word);
  std::string s(c.data(), 4);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The set being read in the first pass.
struct OpenSet {
  std::int64_t number = 0;
  std::int64_t first_pair = 0;
  std::array<std::int64_t, 8> first{};
  std::int64_t step = 0;  // of its last pair, as pillar takes it
  std::vector<std::int64_t> levels;
  bool column = true;
  bool cyclic = true;
  bool column_cyclic = true;      // the points of the grid's last column repeat its first
  std::vector<double> row_first;  // a column set's: the column of each row's first point
};

// The grid of a column set, from label word 7.
std::int64_t grid_ilg(std::int64_t word7) { return word7 / 1000; }
std::int64_t grid_jlat(std::int64_t word7) { return word7 % 1000; }

bool placeable(std::int64_t kind) { return kind == pillar::code_word("GRID") || kind == pillar::code_word("ZONL"); }

void start_set(OpenSet& s, const FieldPair& p) {
  s.number = p.set;
  s.first_pair = p.index;
  std::copy(p.label.begin(), p.label.end(), s.first.begin());
  s.levels.clear();
  const std::int64_t w7 = p.label[6];
  s.column = p.label[0] == pillar::code_word("ZONL") && p.label[5] == 1 && w7 >= 1001 && w7 % 1000 != 0;
  s.cyclic = p.label[4] % 2 == 1 && p.label[4] > 1;
  s.column_cyclic = s.column && grid_ilg(w7) % 2 == 1 && grid_ilg(w7) > 1;
  s.row_first.clear();
}

Status add_level(OpenSet& s, const FieldPair& p, const char* in) {
  const auto L = p.label;
  if (!placeable(L[0]))
    return failure("%s: pair %" PRId64 ": a %s field (%s) cannot be placed on a grid; export takes GRID and "
         "ZONL fields", in, p.index, code_string(L[0]).c_str(), code_string(L[2]).c_str());
  if (L[4] < 1 || L[5] < 1)
    return failure("%s: pair %" PRId64 ": level %" PRId64 " of %s holds %" PRId64 " x %" PRId64
         " values; a field on a grid has at least 1 x 1", in, p.index, L[3], code_string(L[2]).c_str(), L[4], L[5]);
  if (L[4] != s.first[4] || L[5] != s.first[5])
    return failure("%s: pair %" PRId64 ": level %" PRId64 " of %s holds %" PRId64 " x %" PRId64
         " values; the set's first level (pair %" PRId64 ") holds %" PRId64 " x %" PRId64,
         in, p.index, L[3], code_string(L[2]).c_str(), L[4], L[5], s.first_pair, s.first[4], s.first[5]);
  s.step = L[1];
  const auto k = static_cast<std::int64_t>(s.levels.size());
  s.levels.push_back(L[3]);
  if (s.column && (L[0] != pillar::code_word("ZONL") || L[6] != s.first[6] || L[3] != k + 1)) s.column = false;
  if (s.column && s.column_cyclic) {
    const std::int64_t ilg = grid_ilg(L[6]), nlev = L[4];
    const std::size_t row = static_cast<std::size_t>(k / ilg * nlev), n = static_cast<std::size_t>(nlev);
    if (k / ilg >= grid_jlat(L[6])) {
      s.column_cyclic = false;
    } else if (k % ilg == 0) {
      s.row_first.resize(row + n);
      std::copy(p.values.begin(), p.values.end(), s.row_first.begin() + static_cast<std::ptrdiff_t>(row));
    } else if (k % ilg == ilg - 1) {
      s.column_cyclic = std::equal(p.values.begin(), p.values.end(), s.row_first.begin() + static_cast<std::ptrdiff_t>(row));
    }
  }
  if (s.cyclic) {
    const std::int64_t ilg = L[4];
    for (std::int64_t j = 0; j < L[5] && s.cyclic; ++j)
      s.cyclic = p.values[static_cast<std::size_t>(j * ilg)] == p.values[static_cast<std::size_t>(j * ilg + ilg - 1)];
  }
  return {};
}

Status end_set(const OpenSet& s, Layout& layout, std::map<std::int64_t, std::size_t>& by_code,
             std::map<std::int64_t, std::size_t>& time_of, const char* in) {
  const std::string name = code_string(s.first[2]);
  const auto nlev = static_cast<std::int64_t>(s.levels.size());
  SetPlan plan;
  if (std::abs(s.step) > (std::int64_t{1} << 53))
    return failure("%s: pair %" PRId64 ": step %" PRId64 " is beyond what a netCDF double holds exactly", in,
         s.first_pair, s.step);
  auto [t, fresh_time] = time_of.try_emplace(s.step, layout.steps.size());
  if (fresh_time) layout.steps.push_back(s.step);
  plan.time = t->second;
  if (s.column) {
    // A column set: points are its pairs, each holding the NLEV values of one column.
    auto [it, fresh] = layout.columns_by_code.try_emplace(s.first[2], layout.vars.size());
    if (fresh) {
      Var v;
      v.code = s.first[2], v.kind = s.first[0], v.word7 = s.first[6], v.npack = s.first[7];
      v.ilg = nlev, v.jlat = s.first[4];
      v.column = true;
      v.first_pair = s.first_pair;
      v.cyclic = s.column_cyclic;
      layout.vars.push_back(std::move(v));
    }
    Var& v = layout.vars[it->second];
    if (v.ilg != nlev || v.jlat != s.first[4] || v.word7 != s.first[6])
      return failure("%s: pair %" PRId64 ": %s appears as %" PRId64 " columns of %" PRId64 " levels from grid %" PRId64
           " here but as %" PRId64 " columns of %" PRId64 " levels from grid %" PRId64 " at pair %" PRId64
           "; one variable takes one shape",
           in, s.first_pair, name.c_str(), nlev, s.first[4], s.first[6], v.ilg, v.jlat, v.word7, v.first_pair);
    if (v.at_time.size() <= plan.time) v.at_time.resize(plan.time + 1, false);
    if (v.at_time[plan.time])
      return failure("%s: pair %" PRId64 ": a second column set of %s at step %" PRId64, in, s.first_pair, name.c_str(), s.step);
    v.at_time[plan.time] = true;
    v.steps.push_back(s.step);
    v.cyclic = v.cyclic && s.column_cyclic;
    plan.var = it->second;
  } else {
    auto [it, fresh] = by_code.try_emplace(s.first[2], layout.vars.size());
    if (fresh) {
      Var v;
      v.code = s.first[2], v.kind = s.first[0], v.word7 = s.first[6], v.npack = s.first[7];
      v.ilg = s.first[4], v.jlat = s.first[5];
      v.levels = s.levels;
      v.first_pair = s.first_pair;
      v.cyclic = s.cyclic;
      layout.vars.push_back(std::move(v));
    }
    Var& v = layout.vars[it->second];
    if (v.ilg != s.first[4] || v.jlat != s.first[5] || v.levels != s.levels || v.kind != s.first[0])
      return failure("%s: pair %" PRId64 ": %s appears as %" PRId64 " level%s of %s %" PRId64 " x %" PRId64
           " here but as %zu level%s of %s %" PRId64 " x %" PRId64 " at pair %" PRId64
           "; one variable takes one shape",
           in, s.first_pair, name.c_str(), nlev, nlev == 1 ? "" : "s", code_string(s.first[0]).c_str(),
           s.first[4], s.first[5], v.levels.size(), v.levels.size() == 1 ? "" : "s",
           code_string(v.kind).c_str(), v.ilg, v.jlat, v.first_pair);
    if (v.at_time.size() <= plan.time) v.at_time.resize(plan.time + 1, false);
    if (v.at_time[plan.time])
      return failure("%s: pair %" PRId64 ": a second set of %s at step %" PRId64, in, s.first_pair, name.c_str(), s.step);
    v.at_time[plan.time] = true;
    v.cyclic = v.cyclic && s.cyclic;
    plan.var = it->second;
  }
  layout.sets.push_back(plan);
  return {};
}

Result<Layout> first_pass(const char* in, Progress* progress) {
  Layout layout;
  std::map<std::int64_t, std::size_t> by_code, time_of;
  FieldReader reader;
  if (Status opened = reader.open(in, progress); !opened) return opened.failure();
  FieldPair p;
  OpenSet open;
  bool in_set = false;
  for (;;) {
    Result<bool> more = reader.next(p);
    if (!more) return more.failure();
    if (!*more) break;
    layout.pairs = p.index;
    if (in_set && (p.text || p.set != open.number)) {
      if (Status ended = end_set(open, layout, by_code, time_of, in); !ended) return ended.failure();
      in_set = false;
    }
    if (p.text) {
      if (const auto meta = p.label[0] == pillar::code_word("CHAR") ? pillar::parse_metadata(p.text_bytes) : std::nullopt)
        layout.metadata.try_emplace(p.label[2], *meta);
      else
        layout.texts.emplace_back(code_string(p.label[0]), std::string(p.text_bytes));
      continue;
    }
    if (!in_set) start_set(open, p);
    in_set = true;
    if (Status added = add_level(open, p, in); !added) return added.failure();
  }
  if (in_set)
    if (Status ended = end_set(open, layout, by_code, time_of, in); !ended) return ended.failure();
  return layout;
}

// A netCDF name for a code: letters, digits and underscores, a letter first, unique.
std::string unique_name(std::string base, std::vector<std::string>& taken) {
  for (char& c : base)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  if (base.empty() || !std::isalpha(static_cast<unsigned char>(base[0]))) base = "v" + base;
  std::string name = base;
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
    name = base + "_" + std::to_string(n);
  taken.push_back(name);
  return name;
}

// Dimensions shared by every variable of the same length and values.
class Dims {
 public:
  Dims(NcFile& nc, std::vector<std::string>& taken) : nc_(nc), taken_(taken) {}
  using Atts = std::vector<std::pair<std::string, std::string>>;
  // The dimension of `base` holding `values`, defined with its coordinate variable when new;
  // `codes`, when given, are the label words the values stand for.
  Result<int> get(const std::string& base, const std::vector<double>& values, const Atts& atts,
                  const std::vector<double>& codes = {}) {
    for (const Dim& d : dims_)
      if (d.base == base && d.values == values && d.atts == atts && d.codes == codes) return d.dim;
    const std::string name = unique_name(base, taken_);
    Result<int> dim = nc_.def_dim(name, values.size());
    if (!dim) return dim;
    Result<int> var = nc_.def_var(name, NC_DOUBLE, {*dim});
    if (!var) return var;
    for (const auto& [k, v] : atts)
      if (Status put = nc_.put_text(*var, k, v); !put) return put.failure();
    if (!codes.empty())
      if (Status put = nc_.check(nc_put_att_double(nc_.id(), *var, "label_word4", NC_DOUBLE, codes.size(), codes.data()),
                                 "writing attribute label_word4");
          !put)
        return put.failure();
    dims_.push_back({base, values, atts, codes, *dim, *var});
    return *dim;
  }
  Status write_values() {
    for (const Dim& d : dims_)
      if (Status put = nc_.check(nc_put_var_double(nc_.id(), d.var, d.values.data()), "writing " + d.base); !put)
        return put;
    return {};
  }

 private:
  struct Dim {
    std::string base;
    std::vector<double> values;
    Atts atts;
    std::vector<double> codes;
    int dim, var;
  };
  NcFile& nc_;
  std::vector<std::string>& taken_;
  std::vector<Dim> dims_;
};

std::vector<double> latitudes(Grid grid, std::int64_t n, bool north_first) {
  std::vector<double> lat(static_cast<std::size_t>(n));
  if (grid == Grid::gaussian) lat = pillar::gaussian_latitudes(static_cast<int>(n));
  for (std::int64_t j = 0; j < n; ++j) {
    if (grid == Grid::index) lat[static_cast<std::size_t>(j)] = static_cast<double>(j);
    if (grid == Grid::regular) lat[static_cast<std::size_t>(j)] = -90.0 + (static_cast<double>(j) + 0.5) * 180.0 / static_cast<double>(n);
  }
  if (north_first && grid != Grid::index) std::reverse(lat.begin(), lat.end());
  return lat;
}

std::vector<double> longitudes(Grid grid, std::int64_t n, double start) {
  std::vector<double> lon(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    lon[static_cast<std::size_t>(i)] = grid == Grid::index ? static_cast<double>(i) : start + 360.0 * static_cast<double>(i) / static_cast<double>(n);
  return lon;
}

// The grid of `v`: --grid when given, else its metadata pair's, else the index grid.
Grid grid_of(const Var& v, const Options& o) {
  if (o.grid_given || !v.meta) return o.grid;
  return v.meta->grid == "gaussian" ? Grid::gaussian : v.meta->grid == "regular" ? Grid::regular : o.grid;
}

// A grid the metadata pair names: its longitudes make a whole circle, with no column repeated.
bool grid_from_pair(const Var& v, Grid grid) {
  return grid != Grid::index && v.meta && v.meta->grid == (grid == Grid::gaussian ? "gaussian" : "regular");
}

// A netCDF name as the metadata pair keeps it, when it is one export writes and not yet taken.
std::string restored_name(const std::string& name, std::vector<std::string>& taken) {
  const bool plain = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
                     });
  if (!plain || std::find(taken.begin(), taken.end(), name) != taken.end()) return unique_name(name, taken);
  taken.push_back(name);
  return name;
}

std::vector<double> as_doubles(const std::vector<std::int64_t>& v) { return {v.begin(), v.end()}; }

std::vector<double> counting(std::int64_t n, double from) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = from + static_cast<double>(k);
  return v;
}

Status put_word(NcFile& nc, int var, const std::string& name, std::int64_t w) {
  if (w >= INT32_MIN && w <= INT32_MAX) return nc.put_int(var, name, static_cast<int>(w));
  return nc.put_double(var, name, static_cast<double>(w));
}

const Attributes kLatAtts = {{"standard_name", "latitude"}, {"long_name", "latitude"}, {"units", "degrees_north"}};
const Attributes kLonAtts = {{"standard_name", "longitude"}, {"long_name", "longitude"}, {"units", "degrees_east"}};

// The point dimension of column variables and the latitude and longitude of each point: point k
// (1, 2, ... as label word 4 counts them) lies in row (k - 1) / ILG and column (k - 1) % ILG of
// the grid in word 7, as pillar takes them from the data record.
class Points {
 public:
  Points(NcFile& nc, std::vector<std::string>& taken, const Options& o) : nc_(nc), taken_(taken), o_(o) {}
  // The point dimension of `v`, shared by the variables whose points lie at the same places.
  Result<int> get(const Var& v) {
    PointGrid g;
    g.points = v.ilg;
    const std::int64_t ilg = grid_ilg(v.word7), jlat = grid_jlat(v.word7);
    g.located = ilg * jlat == v.ilg;
    if (g.located) {
      const bool degrees = o_.grid != Grid::index;
      g.lat_atts = degrees ? kLatAtts : Attributes{{"long_name", "row of the field (label word 7 counts them)"}, {"units", "1"}};
      g.lon_atts = degrees ? kLonAtts : Attributes{{"long_name", "column of the field (label word 7 counts them)"}, {"units", "1"}};
      std::vector<double> rows = latitudes(o_.grid, jlat, o_.north_first), columns;
      // A grid given wins over a metadata pair's, as for the variables of a grid.
      const bool from_origin = v.origin && !(o_.grid_given && !v.origin->grid.empty());
      if (from_origin && !v.origin->lat.empty()) rows = v.origin->lat, g.lat_atts = v.origin->lat_atts;
      if (from_origin && !v.origin->lon.empty()) {
        columns = v.origin->lon;
        g.lon_atts = v.origin->lon_atts;
      } else {
        // The cyclic repeat keeps its points, at 360 degrees, the meridian of the first column.
        const bool repeat = o_.grid != Grid::index && v.cyclic && !o_.keep_cyclic;
        columns = longitudes(o_.grid, repeat ? ilg - 1 : ilg, 0.0);
        if (repeat) columns.push_back(360.0);
      }
      g.lat.resize(static_cast<std::size_t>(v.ilg));
      g.lon.resize(static_cast<std::size_t>(v.ilg));
      for (std::int64_t k = 0; k < v.ilg; ++k) {
        g.lat[static_cast<std::size_t>(k)] = rows[static_cast<std::size_t>(k / ilg)];
        g.lon[static_cast<std::size_t>(k)] = columns[static_cast<std::size_t>(k % ilg)];
      }
    } else {
      complain("export: %s: %s has %" PRId64 " points, not the %" PRId64 " x %" PRId64
               " of label word 7 (%" PRId64 "); its points have no latitude or longitude",
               pillar::shown_name(o_.out).c_str(), code_string(v.code).c_str(), v.ilg, ilg, jlat, v.word7);
    }
    for (const PointGrid& other : grids_)
      if (other.points == g.points && other.located == g.located && other.lat == g.lat && other.lon == g.lon &&
          other.lat_atts == g.lat_atts && other.lon_atts == g.lon_atts)
        return other.dim;
    const std::string name = unique_name("point", taken_);
    if (Status defined = define(g, name); !defined) return defined.failure();
    grids_.push_back(std::move(g));
    return grids_.back().dim;
  }
  // The coordinates attribute of a variable on `dim`: its latitude and longitude.
  std::string coordinates(int dim) const {
    for (const PointGrid& g : grids_)
      if (g.dim == dim && g.lat_var >= 0) return g.lat_name + " " + g.lon_name;
    return "";
  }
  Status write_values() {
    for (const PointGrid& g : grids_) {
      const std::vector<double> points = counting(g.points, 1);
      if (Status put = nc_.check(nc_put_var_double(nc_.id(), g.point_var, points.data()), "writing the points"); !put)
        return put;
      if (g.lat_var < 0) continue;
      if (Status put = nc_.check(nc_put_var_double(nc_.id(), g.lat_var, g.lat.data()), "writing the latitudes of the points");
          !put)
        return put;
      if (Status put = nc_.check(nc_put_var_double(nc_.id(), g.lon_var, g.lon.data()), "writing the longitudes of the points");
          !put)
        return put;
    }
    return {};
  }

 private:
  struct PointGrid {
    std::int64_t points = 0;
    bool located = false;  // the points have a latitude and longitude
    Attributes lat_atts, lon_atts;
    int dim = -1, point_var = -1, lat_var = -1, lon_var = -1;
    std::string lat_name, lon_name;
    std::vector<double> lat, lon;
  };
  // The point dimension `name` of `g`, its coordinate variable, and its latitudes and longitudes.
  Status define(PointGrid& g, const std::string& name) {
    Result<int> dim = nc_.def_dim(name, static_cast<std::size_t>(g.points));
    if (!dim) return dim.failure();
    g.dim = *dim;
    Result<int> var = nc_.def_var(name, NC_DOUBLE, {g.dim});
    if (!var) return var.failure();
    g.point_var = *var;
    if (Status put = nc_.put_text(g.point_var, "long_name", "column: the point of the set (label word 4)"); !put) return put;
    if (!g.located) return {};
    g.lat_name = unique_name("lat", taken_);
    g.lon_name = unique_name("lon", taken_);
    Result<int> lat = nc_.def_var(g.lat_name, NC_DOUBLE, {g.dim});
    if (!lat) return lat.failure();
    g.lat_var = *lat;
    Result<int> lon = nc_.def_var(g.lon_name, NC_DOUBLE, {g.dim});
    if (!lon) return lon.failure();
    g.lon_var = *lon;
    for (const auto& [k, text] : g.lat_atts)
      if (Status put = nc_.put_text(g.lat_var, k, text); !put) return put;
    for (const auto& [k, text] : g.lon_atts)
      if (Status put = nc_.put_text(g.lon_var, k, text); !put) return put;
    return {};
  }

  NcFile& nc_;
  std::vector<std::string>& taken_;
  const Options& o_;
  std::vector<PointGrid> grids_;
};

// Each column name's origin, checked against the columns: one line naming both files when the
// origin does not hold the name, or holds it on another grid, levels or steps.
Status find_origins(Layout& layout, const Options& o) {
  Result<std::map<std::int64_t, Origin>> origins = read_origins(o.grid_from, o.north_first);
  if (!origins) return origins.failure();
  layout.origins = std::move(*origins);
  const std::string in = pillar::shown_name(o.in), from = pillar::shown_name(o.grid_from);
  for (Var& v : layout.vars) {
    if (!v.column) continue;
    const std::string code = code_string(v.code);
    const auto it = layout.origins.find(v.code);
    if (it == layout.origins.end())
      return failure("%s and %s do not match: %s holds columns of %s, which %s does not hold", in.c_str(), from.c_str(),
           in.c_str(), code.c_str(), from.c_str());
    const Origin& origin = it->second;
    const std::int64_t ilg = grid_ilg(v.word7), jlat = grid_jlat(v.word7);
    if (origin.ilg != ilg || origin.jlat != jlat)
      return failure("%s and %s do not match: the columns of %s come from a grid of %" PRId64 " x %" PRId64
           " points, but %s in %s has %" PRId64 " x %" PRId64, in.c_str(), from.c_str(), code.c_str(), ilg, jlat,
           origin.name.c_str(), from.c_str(), origin.ilg, origin.jlat);
    if (static_cast<std::int64_t>(origin.lev.size()) != v.jlat)
      return failure("%s and %s do not match: the columns of %s hold %" PRId64 " levels, but %s in %s has %zu", in.c_str(),
           from.c_str(), code.c_str(), v.jlat, origin.name.c_str(), from.c_str(), origin.lev.size());
    std::vector<std::int64_t> indexes(origin.steps.size());
    for (std::size_t k = 0; k < indexes.size(); ++k) indexes[k] = static_cast<std::int64_t>(k);
    if (v.steps != origin.steps && v.steps != indexes)
      return failure("%s and %s do not match: %s has columns at %zu steps (%" PRId64 " ... %" PRId64 "), but %s in %s has %zu (%"
           PRId64 " ... %" PRId64 ")", in.c_str(), from.c_str(), code.c_str(), v.steps.size(), v.steps.front(),
           v.steps.back(), origin.name.c_str(), from.c_str(), origin.steps.size(),
           origin.steps.empty() ? 0 : origin.steps.front(), origin.steps.empty() ? 0 : origin.steps.back());
    v.origin = &origin;
  }
  return {};
}

// The time coordinate's value for each step: the origin's time of that step, else the step.
std::vector<double> time_values(const Layout& layout) {
  std::map<std::int64_t, double> time_of;
  for (const Var& v : layout.vars)
    if (v.origin)
      for (std::size_t k = 0; k < v.steps.size(); ++k) time_of.try_emplace(v.steps[k], v.origin->times[k]);
  std::vector<double> times = as_doubles(layout.steps);
  for (std::size_t t = 0; t < times.size(); ++t)
    if (const auto it = time_of.find(layout.steps[t]); it != time_of.end()) times[t] = it->second;
  return times;
}

const char* grid_name(Grid grid) { return grid == Grid::index ? "index" : grid == Grid::gaussian ? "gaussian" : "regular"; }

// The variable of `v`, with its attributes, on the dimensions define gave it.
Status define_var(NcFile& nc, Var& v, const Points& points, int time_dim, std::size_t steps,
                  std::vector<std::string>& taken, const Options& o) {
  const std::string code = code_string(v.code);
  v.name = v.meta && !v.meta->name.empty() ? restored_name(v.meta->name, taken)
                                           : unique_name(v.origin ? v.origin->name : code, taken);
  const int type = o.as_float ? NC_FLOAT : NC_DOUBLE;
  std::vector<std::size_t> chunk;
  Status put;
  if (v.column) {
    Result<int> id = nc.def_var(v.name, type, {time_dim, v.lat_dim, v.lev_dim});
    if (!id) return id.failure();
    v.id = *id;
    chunk = {1, static_cast<std::size_t>(std::clamp<std::int64_t>(kColumnChunk / v.jlat, 1, v.ilg)), static_cast<std::size_t>(v.jlat)};
    if (v.origin)
      for (const auto& [k, text] : v.origin->atts) {
        if (put) put = nc.put_text(v.id, k, text);
      }
    else
      put = nc.put_text(v.id, "long_name", code + " columns");
    if (const std::string c = points.coordinates(v.lat_dim); put && !c.empty()) put = nc.put_text(v.id, "coordinates", c);
    if (put) put = put_word(nc, v.id, "grid_ilg", grid_ilg(v.word7));
    if (put) put = put_word(nc, v.id, "grid_jlat", grid_jlat(v.word7));
  } else {
    Result<int> id = nc.def_var(v.name, type, {time_dim, v.lev_dim, v.lat_dim, v.lon_dim});
    if (!id) return id.failure();
    v.id = *id;
    chunk = {1, 1, static_cast<std::size_t>(v.jlat), static_cast<std::size_t>(v.nlon)};
    const pillar::Metadata none;
    const pillar::Metadata& m = v.meta ? *v.meta : none;
    put = nc.put_text(v.id, "long_name", m.long_name.empty() ? code : m.long_name);
    if (put && !m.standard_name.empty()) put = nc.put_text(v.id, "standard_name", m.standard_name);
    if (put && !m.units.empty()) put = nc.put_text(v.id, "units", m.units);
    // Import takes the grid of a file export wrote for the field file's own only when it is.
    if (const Grid grid = grid_of(v, o); put && grid_from_pair(v, grid)) put = nc.put_text(v.id, "field_grid", grid_name(grid));
  }
  if (put) put = nc.put_text(v.id, "field_name", code);
  if (put) put = nc.put_text(v.id, "field_kind", code_string(v.kind));
  // A name with no set at a step, and every NaN, is written as the fill value, and declared, so
  // that other tools count and mask them; absent_fields tells import which fields were no set.
  if (put && o.as_float)
    put = nc.check(nc_put_att_float(nc.id(), v.id, "_FillValue", NC_FLOAT, 1, &kFloatFill), "writing attribute _FillValue");
  else if (put)
    put = nc.put_double(v.id, "_FillValue", NC_FILL_DOUBLE);
  if (put && !v.column) {
    std::vector<bool> present = v.at_time;
    present.resize(steps, false);
    put = nc.put_text(v.id, pillar::kAbsentFields, pillar::absent_text(present));
  }
  if (put) put = put_word(nc, v.id, "label_word7", v.word7);
  if (put) put = put_word(nc, v.id, "packing_density", v.npack);
  if (put && !o.classic) {
    put = nc.check(nc_def_var_chunking(nc.id(), v.id, NC_CHUNKED, chunk.data()), "chunking " + v.name);
    if (put && o.deflate > 0)
      put = nc.check(nc_def_var_deflate(nc.id(), v.id, 1, 1, static_cast<int>(o.deflate)), "compressing " + v.name);
  }
  return put;
}

Status define(NcFile& nc, Layout& layout, const Options& o) {
  std::string time_units = o.time_units, calendar;
  const Var* first_grid = nullptr;
  for (Var& v : layout.vars) {
    if (v.column) continue;
    if (const auto m = layout.metadata.find(v.code); m != layout.metadata.end()) v.meta = &m->second;
    if (!first_grid) first_grid = &v;
    if (v.meta && time_units.empty()) time_units = v.meta->time_units;
    if (v.meta && calendar.empty()) calendar = v.meta->time_calendar;
  }
  Status put = nc.put_text(NC_GLOBAL, "Conventions", "CF-1.8");
  if (put) put = nc.put_text(NC_GLOBAL, "source", std::string("fieldfile export of ") + o.in);
  if (put) put = nc.put_text(NC_GLOBAL, "grid", grid_name(first_grid ? grid_of(*first_grid, o) : o.grid));
  for (std::size_t k = 0; put && k < layout.texts.size(); ++k)
    put = nc.put_text(NC_GLOBAL, layout.texts[k].first + "_" + std::to_string(k + 1), layout.texts[k].second);
  if (!put) return put;

  std::vector<std::string> taken;
  Dims dims(nc, taken);
  int time_dim = -1, time_var = -1;
  Points points(nc, taken, o);
  const bool any_var = !layout.vars.empty();
  if (any_var) {
    Result<int> dim = nc.def_dim(unique_name("time", taken), 0);
    if (!dim) return dim.failure();
    time_dim = *dim;
    Result<int> var = nc.def_var("time", NC_DOUBLE, {time_dim});
    if (!var) return var.failure();
    time_var = *var;
    put = nc.put_text(time_var, "long_name", "model step (label word 2)");
    if (put) put = nc.put_text(time_var, "axis", "T");
    bool origin_units = false;
    for (const Var& v : layout.vars)
      if (put && v.origin && !v.origin->time_atts.empty()) {
        put = nc.put_text(time_var, "long_name", "time");
        for (const auto& [k, text] : v.origin->time_atts) {
          if (put) put = nc.put_text(time_var, k, text);
          origin_units = origin_units || k == "units";
        }
        break;
      }
    if (put && !time_units.empty()) put = nc.put_text(time_var, "units", time_units);
    if (put && !calendar.empty()) put = nc.put_text(time_var, "calendar", calendar);
    if (!put) return put;
    layout.time_without_units = time_units.empty() && !origin_units;
  }
  for (Var& v : layout.vars) {
    if (v.column) {
      Result<int> point = points.get(v);
      if (!point) return point.failure();
      v.lat_dim = *point;
      Result<int> lev = v.origin ? dims.get(v.origin->lev_name, v.origin->lev, v.origin->lev_atts)
                                 : dims.get("lev", counting(v.jlat, 1), {{"long_name", "column: the level of the column, in the order read"}, {"axis", "Z"}});
      if (!lev) return lev.failure();
      v.lev_dim = *lev;
      if (!v.origin)
        complain("export: %s: the levels of %s are unknown; lev holds 1 ... %" PRId64
                 " (give --grid-from the file the columns were made from)",
                 pillar::shown_name(o.out).c_str(), code_string(v.code).c_str(), v.jlat);
      continue;
    }
    const LevelAxis lev = level_axis(v.meta, v.levels, o.level);
    Result<int> lev_dim = dims.get(lev.name, lev.values, lev.atts, lev.codes);
    if (!lev_dim) return lev_dim.failure();
    v.lev_dim = *lev_dim;
    if (!lev.has_units && layout.level_without_units.empty()) {
      Result<std::string> name = nc.dim_name(v.lev_dim);
      if (!name) return name.failure();
      layout.level_without_units = *name + " has no units (give --level-units" +
                                   (lev.codes.empty() ? " and --level-scale)" : ")");
    }
    const Grid grid = grid_of(v, o);
    const bool located = grid != Grid::index, restored = grid_from_pair(v, grid);
    const std::vector<std::pair<std::string, std::string>> lat_atts =
        located ? std::vector<std::pair<std::string, std::string>>{{"standard_name", "latitude"}, {"long_name", "latitude"}, {"units", "degrees_north"}, {"axis", "Y"}}
                : std::vector<std::pair<std::string, std::string>>{{"long_name", "row of the field (label word 6 counts them)"}, {"units", "1"}, {"axis", "Y"}};
    const std::vector<std::pair<std::string, std::string>> lon_atts =
        located ? std::vector<std::pair<std::string, std::string>>{{"standard_name", "longitude"}, {"long_name", "longitude"}, {"units", "degrees_east"}, {"axis", "X"}}
                : std::vector<std::pair<std::string, std::string>>{{"long_name", "column of the field (label word 5 counts them)"}, {"units", "1"}, {"axis", "X"}};
    Result<int> lat_dim = dims.get("lat", latitudes(grid, v.jlat, o.north_first), lat_atts);
    if (!lat_dim) return lat_dim.failure();
    v.lat_dim = *lat_dim;
    v.nlon = located && !restored && v.cyclic && !o.keep_cyclic ? v.ilg - 1 : v.ilg;
    Result<int> lon_dim = dims.get("lon", longitudes(grid, v.nlon, restored && v.meta->lon_start ? *v.meta->lon_start : 0.0), lon_atts);
    if (!lon_dim) return lon_dim.failure();
    v.lon_dim = *lon_dim;
  }
  for (Var& v : layout.vars)
    if (Status defined = define_var(nc, v, points, time_dim, layout.steps.size(), taken, o); !defined) return defined;
  if (Status ended = nc.end_def(); !ended) return ended;
  if (Status written = dims.write_values(); !written) return written;
  if (Status written = points.write_values(); !written) return written;
  if (any_var) {
    const std::vector<double> steps = time_values(layout);
    const std::size_t start = 0, count = steps.size();
    return nc.check(nc_put_vara_double(nc.id(), time_var, &start, &count, steps.data()), "writing time");
  }
  return {};
}
// The values of one pair, without a left-out cyclic column, as doubles or floats.
std::vector<double> kept_values;
std::vector<float> float_values;

// Every level of a name at a time index where it has no set, as the declared fill value: the file
// is made without prefilling, so what is not written is not the fill value.
Status write_fill(NcFile& nc, const Layout& layout, const Options& o) {
  for (const Var& v : layout.vars) {
    for (std::size_t t = 0; t < layout.steps.size(); ++t) {
      if (t < v.at_time.size() && v.at_time[t]) continue;
      const std::size_t n = v.column ? static_cast<std::size_t>(v.ilg) * static_cast<std::size_t>(v.jlat)
                                     : static_cast<std::size_t>(v.jlat) * static_cast<std::size_t>(v.nlon) * v.levels.size();
      const std::size_t start[4] = {t, 0, 0, 0};
      const std::size_t count[4] = {1, v.column ? static_cast<std::size_t>(v.ilg) : v.levels.size(),
                                    static_cast<std::size_t>(v.jlat), static_cast<std::size_t>(v.nlon)};
      int status;
      if (o.as_float) {
        float_values.assign(n, kFloatFill);
        status = nc_put_vara_float(nc.id(), v.id, start, count, float_values.data());
      } else {
        kept_values.assign(n, NC_FILL_DOUBLE);
        status = nc_put_vara_double(nc.id(), v.id, start, count, kept_values.data());
      }
      if (Status put = nc.check(status, "writing the fill value of " + v.name + " at time index " + std::to_string(t)); !put)
        return put;
    }
  }
  return {};
}

// The values of one write, its NaNs made the fill value.
std::vector<double> filled_values;

// Writes `values`, every NaN as the declared fill value, which other tools count as missing.
int put(NcFile& nc, int var, const std::size_t* start, const std::size_t* count, const double* values,
        std::size_t n, bool as_float) {
  if (as_float) {
    float_values.resize(n);
    for (std::size_t m = 0; m < n; ++m) float_values[m] = std::isnan(values[m]) ? kFloatFill : static_cast<float>(values[m]);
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
  Status add(NcFile& nc, const Var& v, std::size_t time, std::size_t point, const FieldPair& p, bool as_float) {
    if (var_ != &v || time_ != time || first_ + count_ != point ||
        values_.size() + p.values.size() > static_cast<std::size_t>(kColumnChunk))
      if (Status flushed = flush(nc, as_float); !flushed) return flushed;
    if (count_ == 0) var_ = &v, time_ = time, first_ = point, pair_ = p.index;
    values_.insert(values_.end(), p.values.begin(), p.values.end());
    ++count_;
    return {};
  }
  Status flush(NcFile& nc, bool as_float) {
    if (count_ == 0) return {};
    const std::size_t start[3] = {time_, first_, 0};
    const std::size_t count[3] = {1, count_, static_cast<std::size_t>(var_->jlat)};
    Status put_values = nc.check(put(nc, var_->id, start, count, values_.data(), values_.size(), as_float),
                                 "writing " + var_->name + " (pair " + std::to_string(pair_) + ")");
    values_.clear();
    count_ = 0;
    return put_values;
  }

 private:
  const Var* var_ = nullptr;
  std::size_t time_ = 0, first_ = 0, count_ = 0;
  std::int64_t pair_ = 0;
  std::vector<double> values_;
};

Status second_pass(NcFile& nc, const Layout& layout, const Options& o, std::int64_t size) {
  FieldReader reader;
  if (Status opened = reader.open(o.in, o.progress, size); !opened) return opened;
  FieldPair p;
  ColumnRun columns;
  std::int64_t set = 0;
  std::size_t k = 0;
  for (;;) {
    Result<bool> more = reader.next(p);
    if (!more) return more.failure();
    if (!*more) break;
    if (p.text) continue;
    if (p.set != set) {
      set = p.set;
      k = 0;
    }
    const SetPlan plan = layout.sets[static_cast<std::size_t>(set - 1)];
    const Var& v = layout.vars[plan.var];
    if (v.column) {
      if (Status added = columns.add(nc, v, plan.time, k++, p, o.as_float); !added) return added;
      continue;
    }
    const std::int64_t ilg = p.label[4], jlat = p.label[5];
    const std::size_t start[4] = {plan.time, k, 0, 0};
    const std::size_t count[4] = {1, 1, static_cast<std::size_t>(jlat), static_cast<std::size_t>(v.nlon)};
    const double* values = p.values.data();
    std::size_t n = p.values.size();
    if (v.nlon != ilg) {
      kept_values.resize(static_cast<std::size_t>(jlat * v.nlon));
      n = 0;
      for (std::int64_t j = 0; j < jlat; ++j)
        for (std::int64_t i = 0; i < v.nlon; ++i) kept_values[n++] = p.values[static_cast<std::size_t>(j * ilg + i)];
      values = kept_values.data();
    }
    if (Status put_values = nc.check(put(nc, v.id, start, count, values, n, o.as_float),
                                     "writing " + v.name + " (pair " + std::to_string(p.index) + ")");
        !put_values)
      return put_values;
    ++k;
  }
  return columns.flush(nc, o.as_float);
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
      o.grid = g == "index" ? Grid::index : g == "gaussian" ? Grid::gaussian : Grid::regular;
      o.grid_given = true;
      ++k;
    } else if (a == "--time-units") {
      o.time_units = value;
      if (o.time_units.find(" since ") == std::string::npos) {
        complain("export: --time-units takes units of time since a date, as \"hours since 2020-01-01 00:00:00\" "
                 "(fieldfile export --help)");
        return false;
      }
      ++k;
    } else if (a == "--level-units") {
      o.level.units = value;
      if (o.level.units.empty()) {
        complain("export: --level-units takes the units of the levels, as Pa (fieldfile export --help)");
        return false;
      }
      ++k;
    } else if (a == "--level-scale") {
      const std::string text = value;
      char* end = nullptr;
      const double scale = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(scale) || scale == 0.0) {
        complain("export: --level-scale takes a finite number other than 0 (fieldfile export --help)");
        return false;
      }
      o.level.scale = scale;
      ++k;
    } else if (a == "--deflate") {
      if (!whole_number(value, 0, 9, o.deflate)) {
        complain("export: --deflate takes a level 0 ... 9 (fieldfile export --help)");
        return false;
      }
      ++k;
    } else if (a == "--grid-from") {
      if (k + 1 >= args.size()) {
        complain("export: --grid-from takes the file the columns were made from (fieldfile export --help)");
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
  if (o.classic && o.deflate > 0) {
    complain("export: --deflate needs netCDF-4; --classic files are not compressed");
    return false;
  }
  return true;
}

}  // namespace

int export_netcdf(std::span<char* const> args) {
  if (help_asked(args, kUsage)) return kFine;
  Options o;
  if (!read_options(args, o)) return kBadUsage;
  if (!may_write("export", o.in, o.out, o.force)) return kFaulty;
  Layout layout;
  struct stat st{};
  const std::int64_t size = ::stat(o.in, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  Progress progress(o.progress_mode, "fieldfile export: " + pillar::shown_name(o.in), size < 0 ? -1 : 2 * size);
  o.progress = &progress;
  const bool written = write_whole(o.out, o.in, [&](const Output& part) -> Status {
    Result<Layout> read = first_pass(o.in, o.progress);
    if (!read) return read.failure();
    layout = std::move(*read);
    if (o.grid_from)
      if (Status found = find_origins(layout, o); !found) return found;
    Result<NcFile> created = NcFile::create(o.out, part, o.classic ? NcFile::Format::classic : NcFile::Format::netcdf4);
    if (!created) return created.failure();
    NcFile nc = std::move(*created);
    if (Status done = define(nc, layout, o); !done) return done;
    if (Status done = second_pass(nc, layout, o, std::max<std::int64_t>(size, 0)); !done) return done;
    if (Status done = write_fill(nc, layout, o); !done) return done;
    return nc.close();
  });
  if (!written) return kFaulty;
  std::string unknown;
  if (layout.time_without_units) unknown = "time has no units (give --time-units)";
  if (!layout.level_without_units.empty())
    unknown += (unknown.empty() ? "" : "; ") + layout.level_without_units;
  if (!unknown.empty()) complain("export: %s: %s", o.out, unknown.c_str());
  Listing out;
  out.format("%s: %zu variable%s, %zu step%s, from %" PRId64 " pairs in %zu sets", pillar::shown_name(o.out).c_str(),
             layout.vars.size(), layout.vars.size() == 1 ? "" : "s", layout.steps.size(),
             layout.steps.size() == 1 ? "" : "s", layout.pairs, layout.sets.size());
  out.flush();
  return kFine;
}

}  // namespace fld::tool
