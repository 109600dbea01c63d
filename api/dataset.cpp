// The dataset a field file reads as, worked out from its labels in one pass: which sets make which
// variable, the coordinates of each, their names and attributes.
#include <pillar/cf.h>
#include <pillar/dataset.h>
#include <pillar/metadata.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <set>
#include <string_view>

#include "api/cf_internal.h"
#include "fieldio/fieldio.h"
#include "runtime/runtime.h"

namespace pillar {
namespace {

using fld::NC4TO8;

// The most places (time and level, or time and point, indexes) of one field: each is an offset in
// the description, so a file that names more steps and levels than any model's output (a 6-hourly
// run of 150 years on 19 levels has 4.2 million) is refused rather than left to allocate gigabytes.
constexpr std::int64_t kMaxPlaces = std::int64_t{1} << 26;

// The netCDF default fill values of doubles and floats: no decoded value holds them unless written
// so, and they are never NaN, so that a field whose values are NaN stays data.
constexpr double kDoubleFill = 9.9692099683868690e+36;
constexpr float kFloatFill = 9.96920996839e+36f;

// A refusal of the layout: the line, and the pair whose offset it is given with.
struct Refusal {
  std::string line;
  std::int64_t offset = 0;
};

// The line is cut at 1023 characters when it is longer. The format attribute lets the compiler
// check the arguments against the format, which matters with so many 64-bit numbers beside
// strings.
[[gnu::format(printf, 2, 3)]] Refusal refusal(std::int64_t offset, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return {text, offset};
}

char shown(char c) { return c >= ' ' && c <= '~' ? c : '?'; }

// The 4 characters of a character word, unprintable bytes shown as '?', trailing blanks removed.
std::string code_string(std::int64_t word) {
  // The characters are the first four bytes in memory order; the other four are ignored. The
  // result is for messages and attributes, while lookups use the whole word or the name as
  // Label::name holds it.
  const auto bytes = std::bit_cast<std::array<char, 8>>(word);
  std::string s{shown(bytes[0]), shown(bytes[1]), shown(bytes[2]), shown(bytes[3])};
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool placeable(std::int64_t kind) { return kind == NC4TO8("GRID") || kind == NC4TO8("ZONL"); }

// The grid of a column set, from label word 7.
std::int64_t grid_ilg(std::int64_t word7) { return word7 / 1000; }
// For example, 129064 is a grid of 129 columns and 64 rows. The remainder leaves room for at most
// 999 rows.
std::int64_t grid_jlat(std::int64_t word7) { return word7 % 1000; }

// One pair as the pass sees it, its label as words.
struct Seen {
  std::int64_t index = 0;  // 1, 2, ... in the file
  std::int64_t set = 0;
  std::int64_t offset = 0;
  // The words by index: 0 kind, 1 step, 2 name, 3 level or point, 4 ILG, 5 rows, 6 word 7, 7
  // packing density. The functions below use these numbers directly.
  std::array<std::int64_t, 8> label{};
  bool text = false;
  // A view of the pair being read and not a copy, so it has to be used before the next read;
  // add_level does so.
  std::span<const double> values;  // empty when not decoded
  std::string_view text_bytes;
  std::string name;  // label word 3 as Label::name holds it
};

// One variable as the pass learns it: every grid set of one name, or every column set of one name.
struct Var {
  std::int64_t code = 0, kind = 0, word7 = 0, npack = 0;
  std::string name;                // label word 3 as Label::name holds it
  std::int64_t ilg = 0, jlat = 0;  // a column's: ilg counts the points, jlat the levels
  std::vector<std::int64_t> levels;
  bool column = false;
  // Step k here pairs with time k of the origin, so the order must stay that of the file.
  std::vector<std::int64_t> steps;  // a column name's, in file order
  // Points into the origins map of the layout, which must outlive this and stay unchanged once the
  // pointer is set.
  const ColumnOrigin* origin = nullptr;
  std::int64_t first_pair = 0, first_offset = 0;
  bool cyclic = false;  // an odd ILG whose last column repeats the first in every set so far
  // Grown as sets arrive, so it can be shorter than the list of steps when the variable has no set
  // at the last ones; readers must allow for that.
  std::vector<bool> at_time;
  std::vector<std::vector<std::int64_t>> offsets;  // by time index, each level's or point's pair
  const Metadata* meta = nullptr;
  // The number of longitudes written: ilg, or one less when the repeated last column is dropped.
  // It stays 0 for a column variable.
  std::int64_t nlon = 0;
  std::size_t lev_var = 0, lat_var = 0, lon_var = 0;  // coordinate variables, into the dataset
  std::size_t point_grid = 0;
};

// The set being read.
struct OpenSet {
  std::int64_t number = 0;
  std::int64_t first_pair = 0, first_offset = 0;
  // The label of the set's first pair, against which the size of every later pair is checked.
  std::array<std::int64_t, 8> first{};
  std::string name;
  std::int64_t step = 0;  // of its last pair, as pillar takes it
  std::vector<std::int64_t> levels;
  std::vector<std::int64_t> offsets;
  // Starts as a guess from the first label and is cleared by the first pair that does not fit a
  // column set. It is final when the set ends.
  bool column = true;
  bool cyclic = true;
  bool column_cyclic = true;      // the points of the grid's last column repeat its first
  std::vector<double> row_first;  // a column set's: the column of each row's first point
};

struct Layout {
  std::vector<Var> vars;
  std::vector<SetPlace> sets;
  std::vector<std::int64_t> steps;
  std::vector<std::pair<std::string, std::string>> texts;  // kind, text
  std::map<std::int64_t, Metadata> metadata;
  std::map<std::int64_t, std::size_t> by_code, columns_by_code, time_of;
  std::map<std::string, ColumnOrigin> origins;
  // The version 2 metadata of each field name (trimmed), piece by piece: its count and text.
  std::map<std::string, std::map<std::int64_t, std::pair<std::int64_t, std::string>>> pieces;
  // The pairs of the field names whose metadata came before them, placed by their own step and
  // level rather than by sets.
  struct KeptPair {
    std::int64_t index = 0, offset = 0, step = 0, level = 0, ilg = 0, jlat = 0;
  };
  std::map<std::string, std::vector<KeptPair>> kept_pairs;
  bool any_metadata = false;  // of either version
};

// The pairs whose values decide whether a set's last column repeats its first, when they are not
// decoded as read: they are read again at their offsets once the labels are known.
struct Recheck {
  std::size_t var = 0;
  std::vector<std::int64_t> offsets;
  std::array<std::int64_t, 8> first{};
};

// A label of a column as pillar writes them: "ZONL", one value a level, and word 7 naming the
// grid of ILG x JLAT points (ILG * 1000 + JLAT) the point came from.
bool column_shape(const std::array<std::int64_t, 8>& label) {
  const std::int64_t w7 = label[6];
  return label[0] == NC4TO8("ZONL") && label[5] == 1 && w7 >= 1001 && w7 % 1000 != 0;
}

void start_set(OpenSet& s, const Seen& p) {
  s.number = p.set;
  s.first_pair = p.index;
  s.first_offset = p.offset;
  s.first = p.label;
  s.name = p.name;
  s.levels.clear();
  s.offsets.clear();
  const std::int64_t w7 = p.label[6];
  s.column = column_shape(p.label);
  s.cyclic = p.label[4] % 2 == 1 && p.label[4] > 1;
  s.column_cyclic = s.column && grid_ilg(w7) % 2 == 1 && grid_ilg(w7) > 1;
  s.row_first.clear();
}

// Whether two values are equal, compared by their bits: a comparison of doubles raises an invalid
// operation at a signaling NaN, which a damaged field may hold. Two values other than NaN are
// equal when their bits are, or when both are zeros; NaN equals nothing.
bool same_value(double a, double b) {
  const auto x = std::bit_cast<std::uint64_t>(a), y = std::bit_cast<std::uint64_t>(b);
  const bool nan = (x << 1) > (std::uint64_t{0x7ff0000000000000} << 1);
  return !nan && (x == y || ((x | y) << 1) == 0);
}

// Whether the values of level or point `k` keep the set's last column a repeat of its first.
void check_values(OpenSet& s, std::int64_t k, const std::array<std::int64_t, 8>& L,
                  std::span<const double> values) {
  if (s.column && s.column_cyclic) {
    const std::int64_t ilg = grid_ilg(L[6]), nlev = L[4];
    const std::size_t row = static_cast<std::size_t>(k / ilg * nlev),
                      n = static_cast<std::size_t>(nlev);
    if (k / ilg >= grid_jlat(L[6])) {
      s.column_cyclic = false;
    } else if (k % ilg == 0) {
      s.row_first.resize(row + n);
      std::copy(values.begin(), values.end(),
                s.row_first.begin() + static_cast<std::ptrdiff_t>(row));
    } else if (k % ilg == ilg - 1) {
      s.column_cyclic =
          std::equal(values.begin(), values.end(),
                     s.row_first.begin() + static_cast<std::ptrdiff_t>(row), same_value);
    }
  }
  if (s.cyclic) {
    const std::int64_t ilg = L[4];
    for (std::int64_t j = 0; j < L[5] && s.cyclic; ++j)
      s.cyclic = same_value(values[static_cast<std::size_t>(j * ilg)],
                            values[static_cast<std::size_t>(j * ilg + ilg - 1)]);
  }
}

std::optional<Refusal> add_level(OpenSet& s, const Seen& p, const std::string& in, bool decoded) {
  const auto& L = p.label;
  if (!placeable(L[0]))
    return refusal(
        p.offset,
        "%s: pair %" PRId64
        ": a %s field (%s) cannot be placed on a grid; export takes GRID and ZONL fields",
        in.c_str(), p.index, code_string(L[0]).c_str(), code_string(L[2]).c_str());
  if (L[4] < 1 || L[5] < 1)
    return refusal(p.offset,
                   "%s: pair %" PRId64 ": level %" PRId64 " of %s holds %" PRId64 " x %" PRId64
                   " values; a field on a grid has at least 1 x 1",
                   in.c_str(), p.index, L[3], code_string(L[2]).c_str(), L[4], L[5]);
  if (L[4] != s.first[4] || L[5] != s.first[5])
    return refusal(p.offset,
                   "%s: pair %" PRId64 ": level %" PRId64 " of %s holds %" PRId64 " x %" PRId64
                   " values; the set's first level (pair %" PRId64 ") holds %" PRId64 " x %" PRId64,
                   in.c_str(), p.index, L[3], code_string(L[2]).c_str(), L[4], L[5], s.first_pair,
                   s.first[4], s.first[5]);
  s.step = L[1];
  const auto k = static_cast<std::int64_t>(s.levels.size());
  s.levels.push_back(L[3]);
  s.offsets.push_back(p.offset);
  if (s.column && (L[0] != NC4TO8("ZONL") || L[6] != s.first[6] || L[3] != k + 1)) s.column = false;
  if (decoded) check_values(s, k, L, p.values);
  return std::nullopt;
}

std::optional<Refusal> end_set(OpenSet& s, Layout& layout, const std::string& in, bool decoded,
                               std::vector<Recheck>& rechecks) {
  const std::string name = code_string(s.first[2]);
  const auto nlev = static_cast<std::int64_t>(s.levels.size());
  SetPlace plan;
  if (s.step > (std::int64_t{1} << 53) || s.step < -(std::int64_t{1} << 53))
    return refusal(s.first_offset,
                   "%s: pair %" PRId64 ": step %" PRId64
                   " is beyond what a netCDF double holds exactly",
                   in.c_str(), s.first_pair, s.step);
  auto [t, fresh_time] = layout.time_of.try_emplace(s.step, layout.steps.size());
  if (fresh_time) layout.steps.push_back(s.step);
  plan.time = t->second;
  auto& by_code = s.column ? layout.columns_by_code : layout.by_code;
  auto [it, fresh] = by_code.try_emplace(s.first[2], layout.vars.size());
  if (fresh) {
    Var v;
    v.code = s.first[2], v.kind = s.first[0], v.word7 = s.first[6], v.npack = s.first[7];
    v.name = s.name;
    v.column = s.column;
    v.ilg = s.column ? nlev : s.first[4];
    v.jlat = s.column ? s.first[4] : s.first[5];
    if (!s.column) v.levels = s.levels;
    v.first_pair = s.first_pair;
    v.first_offset = s.first_offset;
    v.cyclic = s.column ? s.column_cyclic : s.cyclic;
    layout.vars.push_back(std::move(v));
  }
  Var& v = layout.vars[it->second];
  if (s.column) {
    if (v.ilg != nlev || v.jlat != s.first[4] || v.word7 != s.first[6])
      return refusal(s.first_offset,
                     "%s: pair %" PRId64 ": %s appears as %" PRId64 " columns of %" PRId64
                     " levels from grid %" PRId64 " here but as %" PRId64 " columns of %" PRId64
                     " levels from grid %" PRId64 " at pair %" PRId64
                     "; one variable takes one shape",
                     in.c_str(), s.first_pair, name.c_str(), nlev, s.first[4], s.first[6], v.ilg,
                     v.jlat, v.word7, v.first_pair);
  } else if (v.ilg != s.first[4] || v.jlat != s.first[5] || v.levels != s.levels ||
             v.kind != s.first[0]) {
    return refusal(s.first_offset,
                   "%s: pair %" PRId64 ": %s appears as %" PRId64 " level%s of %s %" PRId64
                   " x %" PRId64 " here but as %zu level%s of %s %" PRId64 " x %" PRId64
                   " at pair %" PRId64 "; one variable takes one shape",
                   in.c_str(), s.first_pair, name.c_str(), nlev, nlev == 1 ? "" : "s",
                   code_string(s.first[0]).c_str(), s.first[4], s.first[5], v.levels.size(),
                   v.levels.size() == 1 ? "" : "s", code_string(v.kind).c_str(), v.ilg, v.jlat,
                   v.first_pair);
  }
  if (v.at_time.size() <= plan.time) v.at_time.resize(plan.time + 1, false);
  if (v.at_time[plan.time])
    return refusal(s.first_offset, "%s: pair %" PRId64 ": a second %sset of %s at step %" PRId64,
                   in.c_str(), s.first_pair, s.column ? "column " : "", name.c_str(), s.step);
  v.at_time[plan.time] = true;
  if (s.column) v.steps.push_back(s.step);
  if (v.offsets.size() <= plan.time) v.offsets.resize(plan.time + 1);
  v.offsets[plan.time] = s.offsets;
  const bool cyclic = s.column ? s.column_cyclic : s.cyclic;
  if (decoded || !cyclic)
    v.cyclic = v.cyclic && cyclic;
  else
    rechecks.push_back({it->second, s.offsets, s.first});
  plan.variable = it->second;
  layout.sets.push_back(plan);
  return std::nullopt;
}

// A netCDF name for a code: letters, digits and underscores, a letter first, unique.
std::string unique_name(std::string base, std::vector<std::string>& taken) {
  for (char& c : base)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  // "2T" becomes "v2T", and a name that starts with an underscore gets the letter too. An empty
  // name becomes "v".
  if (base.empty() || !std::isalpha(static_cast<unsigned char>(base[0]))) base = "v" + base;
  std::string name = base;
  // The numbers start at 2, so a second "lat" is "lat_2" and a third "lat_3". The name is compared
  // after its characters were replaced, since two codes can become the same name.
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
    name = base + "_" + std::to_string(n);
  taken.push_back(name);
  return name;
}

// A netCDF name as the metadata pair keeps it, when it is one export writes and not yet taken.
std::string restored_name(const std::string& name, std::vector<std::string>& taken) {
  const bool plain =
      !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
      std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
      });
  if (!plain || std::find(taken.begin(), taken.end(), name) != taken.end())
    return unique_name(name, taken);
  taken.push_back(name);
  return name;
}

Attribute text_att(std::string name, std::string text) {
  return {std::move(name), Attribute::Type::text, std::move(text), {}};
}

// A label word as export stores it: an int where it fits, else a double.
Attribute word_att(std::string name, std::int64_t w) {
  const bool fits = w >= std::numeric_limits<std::int32_t>::min() &&
                    w <= std::numeric_limits<std::int32_t>::max();
  return {std::move(name),
          fits ? Attribute::Type::int32 : Attribute::Type::float64,
          {},
          {static_cast<double>(w)}};
}

// Sets an attribute, in place when it is there already.
void set_att(std::vector<Attribute>& atts, Attribute a) {
  // Whoever sets a name last wins, while the attribute keeps its first position. define relies on
  // this to put its own attributes over those taken from an origin.
  for (Attribute& b : atts)
    if (b.name == a.name) {
      b = std::move(a);
      return;
    }
  atts.push_back(std::move(a));
}

void set_atts(std::vector<Attribute>& atts, const TextAttributes& text) {
  for (const auto& [k, v] : text) set_att(atts, text_att(k, v));
}

std::vector<double> counting(std::int64_t n, double from) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k)
    v[static_cast<std::size_t>(k)] = from + static_cast<double>(k);
  return v;
}

std::vector<double> latitudes(GridKind grid, std::int64_t n, bool north_first) {
  std::vector<double> lat(static_cast<std::size_t>(n));
  if (grid == GridKind::gaussian) lat = gaussian_latitudes(static_cast<int>(n));
  for (std::int64_t j = 0; j < n; ++j) {
    if (grid == GridKind::index) lat[static_cast<std::size_t>(j)] = static_cast<double>(j);
    if (grid == GridKind::regular)
      lat[static_cast<std::size_t>(j)] =
          -90.0 + (static_cast<double>(j) + 0.5) * 180.0 / static_cast<double>(n);
  }
  if (north_first && grid != GridKind::index) std::reverse(lat.begin(), lat.end());
  return lat;
}

std::vector<double> longitudes(GridKind grid, std::int64_t n, double start) {
  std::vector<double> lon(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    lon[static_cast<std::size_t>(i)] =
        grid == GridKind::index ? static_cast<double>(i)
                                : start + 360.0 * static_cast<double>(i) / static_cast<double>(n);
  return lon;
}

const char* grid_name(GridKind grid) {
  return grid == GridKind::index ? "index" : grid == GridKind::gaussian ? "gaussian" : "regular";
}

// The grid of `v`: the option when given, else its metadata pair's, else the index grid.
GridKind grid_of(const Var& v, const DatasetOptions& o) {
  if (o.grid || !v.meta) return o.grid.value_or(GridKind::index);
  return v.meta->grid == "gaussian"  ? GridKind::gaussian
         : v.meta->grid == "regular" ? GridKind::regular
                                     : GridKind::index;
}

// Each grid variable's metadata pair, read with the labels.
void link_metadata(Layout& layout) {
  for (Var& v : layout.vars)
    if (const auto m = layout.metadata.find(v.code); !v.column && m != layout.metadata.end())
      v.meta = &m->second;
}

// The time Gaussian latitudes take grows with the square of the rows: a grid of more rows than
// any model's is refused, not left to compute for minutes.
std::optional<Refusal> gaussian_rows(const Layout& layout, const DatasetOptions& o,
                                     const std::string& in) {
  for (const Var& v : layout.vars) {
    if (v.column) continue;
    if (grid_of(v, o) == GridKind::gaussian && v.jlat > kMaxGaussianRows)
      return refusal(v.first_offset,
                     "%s: %s has %" PRId64 " rows, more than a Gaussian grid of at most %" PRId64
                     " rows can place; read it on the index grid",
                     in.c_str(), code_string(v.code).c_str(), v.jlat, kMaxGaussianRows);
  }
  return std::nullopt;
}

// Every field of sets has a place for each step of the file and each of its levels or points.
std::optional<Refusal> too_many_places(const Layout& layout, const std::string& in) {
  const auto steps = static_cast<std::int64_t>(layout.steps.size());
  for (const Var& v : layout.vars) {
    const std::int64_t slots = v.column ? v.ilg : static_cast<std::int64_t>(v.levels.size());
    if (slots > kMaxPlaces / std::max<std::int64_t>(steps, 1))
      return refusal(v.first_offset,
                     "%s: pair %" PRId64 ": %s has %" PRId64 " %s at each of the file's %" PRId64
                     " steps, more than the %" PRId64 " places a field can take",
                     in.c_str(), v.first_pair, code_string(v.code).c_str(), slots,
                     v.column ? "points" : "levels", steps, kMaxPlaces);
  }
  return std::nullopt;
}

// A grid the metadata pair names: its longitudes make a whole circle, with no column repeated.
bool grid_from_pair(const Var& v, GridKind grid) {
  return grid != GridKind::index && v.meta &&
         v.meta->grid == (grid == GridKind::gaussian ? "gaussian" : "regular");
}

LevelAxis level_axis(const Metadata* m, const std::vector<std::int64_t>& levels,
                     const DatasetOptions& o) {
  return pillar::level_axis(m, levels, o.level_units, o.level_scale);
}

// Builds the dataset's dimensions and variables in the order they are defined.
class Builder {
 public:
  explicit Builder(Dataset& d) : d_(d) {}
  // Names of dimensions and variables alike. Points and define add to the same list, which keeps a
  // name unique over the whole dataset.
  std::vector<std::string> taken;

  std::size_t dimension(const std::string& name, std::int64_t size) {
    d_.dimensions.push_back({name, size});
    return d_.dimensions.size() - 1;
  }
  const std::string& dimension_name(std::size_t dim) const { return d_.dimensions[dim].name; }
  std::size_t variable(const std::string& name, std::vector<std::size_t> dims) {
    Variable v;
    v.name = name;
    v.dims = std::move(dims);
    d_.variables.push_back(std::move(v));
    return d_.variables.size() - 1;
  }
  Variable& operator[](std::size_t k) { return d_.variables[k]; }

  // The coordinate of `base` holding `values`, shared by every variable of the same values and
  // attributes; `codes`, when given, are the label words the values stand for.
  std::size_t coordinate(const std::string& base, const std::vector<double>& values,
                         const TextAttributes& atts, const std::vector<double>& codes = {}) {
    for (const Coord& c : coords_)
      if (c.base == base && c.values == values && c.atts == atts && c.codes == codes) return c.var;
    const std::string name = unique_name(base, taken);
    const std::size_t dim = dimension(name, static_cast<std::int64_t>(values.size()));
    const std::size_t var = variable(name, {dim});
    Variable& v = d_.variables[var];
    set_atts(v.attributes, atts);
    if (!codes.empty())
      v.attributes.push_back({"label_word4", Attribute::Type::float64, {}, codes});
    v.values = values;
    coords_.push_back({base, values, atts, codes, var});
    return var;
  }

 private:
  struct Coord {
    std::string base;
    std::vector<double> values;
    TextAttributes atts;
    std::vector<double> codes;
    std::size_t var;
  };
  Dataset& d_;
  std::vector<Coord> coords_;
};

const TextAttributes kLatAtts = {
    {"standard_name", "latitude"}, {"long_name", "latitude"}, {"units", "degrees_north"}};
const TextAttributes kLonAtts = {
    {"standard_name", "longitude"}, {"long_name", "longitude"}, {"units", "degrees_east"}};

// The point dimension of column variables and the latitude and longitude of each point: point k
// (1, 2, ... as label word 4 counts them) lies in row (k - 1) / ILG and column (k - 1) % ILG of
// the grid in word 7, as pillar takes them from the data record.
class Points {
 public:
  Points(Builder& b, const DatasetOptions& o, std::vector<std::string>& notes)
      : b_(b), o_(o), notes_(notes) {}
  // The point variable of `v`, shared by the variables whose points lie at the same places.
  std::size_t get(const Var& v) {
    if (v.origin && v.origin->kept && grid_ilg(v.word7) * grid_jlat(v.word7) == v.ilg &&
        !v.origin->points.empty())
      return kept(v);
    PointGrid g;
    g.points = v.ilg;
    const std::int64_t ilg = grid_ilg(v.word7), jlat = grid_jlat(v.word7);
    const GridKind grid = o_.grid.value_or(GridKind::index);
    g.located = ilg * jlat == v.ilg;
    if (g.located) {
      const bool degrees = grid != GridKind::index;
      g.lat_atts =
          degrees ? kLatAtts
                  : TextAttributes{{"long_name", "row of the field (label word 7 counts them)"},
                                   {"units", "1"}};
      g.lon_atts =
          degrees ? kLonAtts
                  : TextAttributes{{"long_name", "column of the field (label word 7 counts them)"},
                                   {"units", "1"}};
      std::vector<double> rows = latitudes(grid, jlat, o_.north_first), columns;
      // A grid given wins over a metadata pair's, as for the variables of a grid.
      const bool from_origin = v.origin && !(o_.grid && !v.origin->grid.empty());
      if (from_origin && !v.origin->lat.empty())
        rows = v.origin->lat, g.lat_atts = v.origin->lat_atts;
      if (from_origin && !v.origin->lon.empty()) {
        columns = v.origin->lon;
        g.lon_atts = v.origin->lon_atts;
      } else {
        // The cyclic repeat keeps its points, at 360 degrees, the meridian of the first column.
        const bool repeat = degrees && v.cyclic && !o_.keep_cyclic;
        columns = longitudes(grid, repeat ? ilg - 1 : ilg, 0.0);
        if (repeat) columns.push_back(360.0);
      }
      g.lat.resize(static_cast<std::size_t>(v.ilg));
      g.lon.resize(static_cast<std::size_t>(v.ilg));
      for (std::int64_t k = 0; k < v.ilg; ++k) {
        g.lat[static_cast<std::size_t>(k)] = rows[static_cast<std::size_t>(k / ilg)];
        g.lon[static_cast<std::size_t>(k)] = columns[static_cast<std::size_t>(k % ilg)];
      }
    } else {
      char text[512];
      std::snprintf(text, sizeof text,
                    "%s has %" PRId64 " points, not the %" PRId64 " x %" PRId64
                    " of label word 7 (%" PRId64 "); its points have no latitude or longitude",
                    code_string(v.code).c_str(), v.ilg, ilg, jlat, v.word7);
      notes_.push_back(text);
    }
    for (const PointGrid& other : grids_)
      if (other.points == g.points && other.located == g.located && other.lat == g.lat &&
          other.lon == g.lon && other.lat_atts == g.lat_atts && other.lon_atts == g.lon_atts)
        return other.point_var;
    const std::string name = unique_name("point", b_.taken);
    const std::size_t dim = b_.dimension(name, v.ilg);
    g.point_var = b_.variable(name, {dim});
    b_[g.point_var].attributes.push_back(
        text_att("long_name", "column: the point of the set (label word 4)"));
    b_[g.point_var].values = counting(g.points, 1);
    if (g.located) {
      g.lat_name = unique_name("lat", b_.taken);
      g.lon_name = unique_name("lon", b_.taken);
      const std::size_t lat = b_.variable(g.lat_name, {dim});
      const std::size_t lon = b_.variable(g.lon_name, {dim});
      set_atts(b_[lat].attributes, g.lat_atts);
      set_atts(b_[lon].attributes, g.lon_atts);
      b_[lat].values = g.lat;
      b_[lon].values = g.lon;
    }
    grids_.push_back(std::move(g));
    return grids_.back().point_var;
  }
  // The coordinates attribute of a variable on the points of `point_var`: its latitude and
  // longitude.
  std::string coordinates(std::size_t point_var) const {
    for (const PointGrid& g : grids_)
      if (g.point_var == point_var && g.located) return g.lat_name + " " + g.lon_name;
    for (const KeptGrid& g : kept_)
      if (g.point_var == point_var) return g.coordinates;
    return "";
  }

 private:
  // The points of columns whose origin keeps the coordinates of each point as its file had them.
  struct KeptGrid {
    const std::vector<ColumnOrigin::PointCoordinate>* points;
    std::size_t point_var = 0;
    std::string coordinates;
  };
  std::size_t kept(const Var& v) {
    const auto same = [](const std::vector<ColumnOrigin::PointCoordinate>& a,
                         const std::vector<ColumnOrigin::PointCoordinate>& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name == y.name && x.values == y.values && x.atts == y.atts && x.type == y.type;
      });
    };
    for (const KeptGrid& g : kept_)
      if (same(*g.points, v.origin->points)) return g.point_var;
    KeptGrid g{&v.origin->points, 0, {}};
    const std::size_t dim = b_.dimension(unique_name("point", b_.taken), v.ilg);
    g.point_var = b_.variable(d_point_name(dim), {dim});
    b_[g.point_var].attributes.push_back(
        text_att("long_name", "column: the point of the set (label word 4)"));
    b_[g.point_var].values = counting(v.ilg, 1);
    for (const ColumnOrigin::PointCoordinate& c : v.origin->points) {
      const std::string name = unique_name(c.name, b_.taken);
      const std::size_t var = b_.variable(name, {dim});
      b_[var].attributes = c.atts;
      b_[var].type = c.type;
      b_[var].values = c.values;
      g.coordinates += (g.coordinates.empty() ? "" : " ") + name;
    }
    kept_.push_back(std::move(g));
    return kept_.back().point_var;
  }
  std::string d_point_name(std::size_t dim) { return b_.dimension_name(dim); }
  std::vector<KeptGrid> kept_;

  struct PointGrid {
    std::int64_t points = 0;
    bool located = false;
    TextAttributes lat_atts, lon_atts;
    std::size_t point_var = 0;
    std::string lat_name, lon_name;
    std::vector<double> lat, lon;
  };
  Builder& b_;
  const DatasetOptions& o_;
  std::vector<std::string>& notes_;
  std::vector<PointGrid> grids_;
};

// Each column name's origin, checked against the columns.
std::optional<Refusal> find_origins(Layout& layout, const std::string& in,
                                    const std::string& from) {
  for (Var& v : layout.vars) {
    if (!v.column) continue;
    const std::string code = code_string(v.code);
    const auto it = layout.origins.find(v.name);
    if (it == layout.origins.end())
      return refusal(v.first_offset,
                     "%s and %s do not match: %s holds columns of %s, which %s does not hold",
                     in.c_str(), from.c_str(), in.c_str(), code.c_str(), from.c_str());
    const ColumnOrigin& origin = it->second;
    const std::int64_t ilg = grid_ilg(v.word7), jlat = grid_jlat(v.word7);
    if (origin.ilg != ilg || origin.jlat != jlat)
      return refusal(v.first_offset,
                     "%s and %s do not match: the columns of %s come from a grid of %" PRId64
                     " x %" PRId64 " points, but %s in %s has %" PRId64 " x %" PRId64,
                     in.c_str(), from.c_str(), code.c_str(), ilg, jlat, origin.name.c_str(),
                     from.c_str(), origin.ilg, origin.jlat);
    if (static_cast<std::int64_t>(origin.lev.size()) != v.jlat)
      return refusal(v.first_offset,
                     "%s and %s do not match: the columns of %s hold %" PRId64
                     " levels, but %s in %s has %zu",
                     in.c_str(), from.c_str(), code.c_str(), v.jlat, origin.name.c_str(),
                     from.c_str(), origin.lev.size());
    std::vector<std::int64_t> indexes(origin.steps.size());
    for (std::size_t k = 0; k < indexes.size(); ++k) indexes[k] = static_cast<std::int64_t>(k);
    if (v.steps != origin.steps && v.steps != indexes)
      return refusal(v.first_offset,
                     "%s and %s do not match: %s has columns at %zu steps (%" PRId64 " ... %" PRId64
                     "), but %s in %s has %zu (%" PRId64 " ... %" PRId64 ")",
                     in.c_str(), from.c_str(), code.c_str(), v.steps.size(), v.steps.front(),
                     v.steps.back(), origin.name.c_str(), from.c_str(), origin.steps.size(),
                     origin.steps.empty() ? 0 : origin.steps.front(),
                     origin.steps.empty() ? 0 : origin.steps.back());
    v.origin = &origin;
  }
  return std::nullopt;
}

// Numbers as text, so that attributes of numbers tell coordinates apart as text attributes do.
std::string number_key(const std::vector<double>& numbers) {
  std::string out;
  for (const double x : numbers) out += " " + std::to_string(x);
  return out;
}

// The time coordinate's value for each step: the origin's time of that step, else the step.
std::vector<double> time_values(const Layout& layout) {
  std::map<std::int64_t, double> time_of;
  for (const Var& v : layout.vars)
    if (v.origin)
      for (std::size_t k = 0; k < v.steps.size(); ++k)
        time_of.try_emplace(v.steps[k], v.origin->times[k]);
  std::vector<double> times(layout.steps.begin(), layout.steps.end());
  for (std::size_t t = 0; t < times.size(); ++t)
    if (const auto it = time_of.find(layout.steps[t]); it != time_of.end()) times[t] = it->second;
  return times;
}

// The version 2 metadata of the file joined and read, checked against the pairs it stands for and
// against the options, which may not contradict it.
// The version 2 metadata of each name of `pieces`, joined and read into `m`.
std::optional<Refusal> join_pieces(const decltype(Layout::pieces)& all, const std::string& in,
                                   CfMetadata& m) {
  for (const auto& [code, pieces] : all) {
    const std::int64_t n = pieces.begin()->second.first;
    if (n < 1)
      return refusal(0,
                     "%s: the metadata of %s gives %" PRId64
                     " as the number of its pairs (label word 7); a damaged label, or a pair "
                     "made by another program",
                     in.c_str(), code.c_str(), n);
    bool whole = static_cast<std::int64_t>(pieces.size()) == n && pieces.begin()->first == 1 &&
                 pieces.rbegin()->first == n;
    std::string text;
    for (const auto& [k, piece] : pieces) {
      whole = whole && piece.first == n;
      text += piece.second;
    }
    if (!whole)
      return refusal(0,
                     "%s: the metadata of %s is not whole: %zu of its %" PRId64
                     " pairs are there (was the file cut or "
                     "pairs selected from it?)",
                     in.c_str(), code.c_str(), pieces.size(), n);
    add_metadata(m, code, text);
    if (!m.fields.contains(code)) return refusal(0, "%s: %s", in.c_str(), m.notes.back().c_str());
  }
  return std::nullopt;
}

// A column file that carries the metadata of the variables its columns were made from (pillar
// --metadata): each column name with metadata and no pair of its own kept whole takes its origin
// from it, unless the options give the origins; the metadata is then the origin's alone.
std::optional<Refusal> carried_origins(Layout& layout, const DatasetOptions& o,
                                       const std::string& in, bool& carried) {
  decltype(Layout::pieces) of_columns;
  for (auto it = layout.pieces.begin(); it != layout.pieces.end();) {
    const bool columns = std::any_of(layout.vars.begin(), layout.vars.end(), [&](const Var& v) {
      return v.column && code_string(v.code) == it->first;
    });
    if (columns && !layout.kept_pairs.contains(it->first)) {
      of_columns.insert(layout.pieces.extract(it++));
    } else {
      ++it;
    }
  }
  carried = !of_columns.empty() && !o.origins;
  if (!carried) return std::nullopt;
  CfMetadata m;
  if (const auto r = join_pieces(of_columns, in, m)) return r;
  for (auto& [key, origin] : cf_origins(m))
    layout.origins.insert_or_assign(word_code(code_word(key)), std::move(origin));
  return std::nullopt;
}

std::optional<Refusal> read_kept(Layout& layout, const DatasetOptions& o, const std::string& in,
                                 CfMetadata& m) {
  if (const auto r = join_pieces(layout.pieces, in, m)) return r;
  if (o.north_first && layout.any_metadata)
    return refusal(0,
                   "%s: --north-first contradicts the file: its metadata says its rows are stored "
                   "south first, as "
                   "import stores them; leave --north-first out",
                   in.c_str());
  if (!m.fields.empty()) {
    const std::string& any = m.fields.begin()->second.name;
    const char* given = o.grid                   ? "--grid"
                        : !o.time_units.empty()  ? "--time-units"
                        : !o.level_units.empty() ? "--level-units"
                        : o.level_scale          ? "--level-scale"
                                                 : nullptr;
    if (given)
      return refusal(0,
                     "%s: %s contradicts the file: it keeps the coordinates, times and levels of "
                     "%s%s as the file "
                     "import read had them; leave %s out",
                     in.c_str(), given, any.c_str(),
                     m.fields.size() > 1 ? " and the other variables" : "", given);
  }
  if (o.grid)
    for (const auto& [code, meta] : layout.metadata)
      if (!meta.grid.empty() && meta.grid != grid_name(*o.grid))
        return refusal(0,
                       "%s: --grid %s contradicts the file: the metadata of %s says its grid is "
                       "%s; leave --grid out",
                       in.c_str(), grid_name(*o.grid), code_string(code).c_str(),
                       meta.grid.c_str());
  for (const CfVariable& v : m.dataset.variables)
    for (const std::string& dim : v.dims)
      if (!m.dataset.dimension(dim))
        return refusal(0, "%s: the metadata names dimension %s of %s, which none of it defines",
                       in.c_str(), dim.c_str(), v.name.c_str());
  // Every field holds the pairs of one field name, as many distinct steps and levels as its
  // dimensions of time and level, and one index of each other dimension; every variable kept
  // whole holds as many values as its dimensions take.
  std::map<std::string, std::string> field_names;
  for (const auto& [code, k] : m.fields) {
    if (const auto [other, fresh] = field_names.try_emplace(k.name, code); !fresh)
      return refusal(0, "%s: the metadata of %s and of %s both give their pairs as variable %s",
                     in.c_str(), other->second.c_str(), code.c_str(), k.name.c_str());
    const CfVariable& v = *m.dataset.variable(k.name);
    const auto size = [&](int axis) {
      return m.dataset.size_of(v.dims[static_cast<std::size_t>(axis)]);
    };
    if ((k.t >= 0 && size(k.t) != static_cast<std::int64_t>(k.steps.size())) ||
        (k.z >= 0 && size(k.z) != static_cast<std::int64_t>(k.levels.size())))
      return refusal(
          0, "%s: the metadata of %s gives %s other steps or levels than its dimensions hold",
          in.c_str(), code.c_str(), k.name.c_str());
    const std::int64_t nt = k.t >= 0 ? std::max<std::int64_t>(size(k.t), 1) : 1,
                       nz = k.z >= 0 ? size(k.z) : 1;
    if (nz > kMaxPlaces / nt)
      return refusal(0,
                     "%s: the metadata of %s gives %s %" PRId64 " steps of %" PRId64
                     " levels, more than the %" PRId64 " places a field can take",
                     in.c_str(), code.c_str(), k.name.c_str(), nt, nz, kMaxPlaces);
    // A pair finds its time and level index by its step and level: each names one.
    for (const auto* words : {&k.steps, &k.levels}) {
      if ((words == &k.steps ? k.t : k.z) < 0) continue;
      std::vector<std::int64_t> sorted = *words;
      std::sort(sorted.begin(), sorted.end());
      if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
          twice != sorted.end())
        return refusal(0,
                       "%s: the metadata of %s gives %s %s %" PRId64
                       " at two indexes; its pairs cannot tell them apart",
                       in.c_str(), code.c_str(), k.name.c_str(),
                       words == &k.steps ? "step" : "level", *twice);
    }
    for (int axis = 0; axis < static_cast<int>(v.dims.size()); ++axis)
      if (axis != k.t && axis != k.z && axis != k.y && axis != k.x && size(axis) != 1)
        return refusal(0,
                       "%s: the metadata of %s gives %s dimension %s of %" PRId64
                       ", which its pairs do not hold (only time, level, latitude and longitude "
                       "have more than one index)",
                       in.c_str(), code.c_str(), k.name.c_str(),
                       v.dims[static_cast<std::size_t>(axis)].c_str(), size(axis));
    if (is_text(v.type))
      return refusal(0, "%s: the metadata of %s gives %s type %s, which holds no field's values",
                     in.c_str(), code.c_str(), k.name.c_str(), type_name(v.type));
  }
  for (const CfVariable& v : m.dataset.variables) {
    if (field_names.contains(v.name)) continue;
    std::uint64_t n = 1;
    for (const std::string& dim : v.dims)
      if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(m.dataset.size_of(dim)), &n))
        n = UINT64_MAX;
    const std::uint64_t held =
        v.type == Attribute::Type::string
            ? static_cast<std::uint64_t>(std::count(v.text.begin(), v.text.end(), '\0'))
        : is_text(v.type) ? v.text.size()
                          : v.values.size();
    if (!v.has_values || held != n)
      return refusal(0, "%s: the metadata keeps %llu values of %s, whose dimensions hold %llu",
                     in.c_str(), static_cast<unsigned long long>(held), v.name.c_str(),
                     static_cast<unsigned long long>(n));
  }
  // The variables in the order of the file they came from.
  std::stable_sort(m.dataset.variables.begin(), m.dataset.variables.end(),
                   [&](const CfVariable& a, const CfVariable& b) {
                     const auto at = [&](const std::string& name) {
                       return std::find(m.order.begin(), m.order.end(), name) - m.order.begin();
                     };
                     return at(a.name) < at(b.name);
                   });
  for (const auto& [code, pairs] : layout.kept_pairs) {
    const CfKept& k = m.fields.at(code);
    const CfVariable& v = *m.dataset.variable(k.name);
    const auto size = [&](int axis) {
      return axis < 0 ? std::int64_t{1} : m.dataset.size_of(v.dims[static_cast<std::size_t>(axis)]);
    };
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    for (const Layout::KeptPair& p : pairs) {
      if (p.ilg != size(k.x) || p.jlat != size(k.y))
        return refusal(p.offset,
                       "%s: pair %" PRId64 ": %s holds %" PRId64 " x %" PRId64
                       " values; its metadata says %s has %" PRId64 " x %" PRId64,
                       in.c_str(), p.index, code.c_str(), p.ilg, p.jlat, k.name.c_str(), size(k.x),
                       size(k.y));
      if (k.t >= 0 && std::find(k.steps.begin(), k.steps.end(), p.step) == k.steps.end())
        return refusal(p.offset,
                       "%s: pair %" PRId64 ": step %" PRId64
                       " of %s is none of the %zu steps its metadata keeps",
                       in.c_str(), p.index, p.step, code.c_str(), k.steps.size());
      if (k.z >= 0 && std::find(k.levels.begin(), k.levels.end(), p.level) == k.levels.end())
        return refusal(p.offset,
                       "%s: pair %" PRId64 ": level %" PRId64
                       " of %s is none of the %zu levels its metadata keeps",
                       in.c_str(), p.index, p.level, code.c_str(), k.levels.size());
      if (!seen.emplace(k.t >= 0 ? p.step : 0, k.z >= 0 ? p.level : 0).second)
        return refusal(p.offset,
                       "%s: pair %" PRId64 ": a second pair of %s at step %" PRId64
                       " and level %" PRId64,
                       in.c_str(), p.index, code.c_str(), p.step, p.level);
    }
  }
  return std::nullopt;
}

// The variables the metadata keeps, as the file import read had them.
void define_kept(Dataset& d, Layout& layout, const CfMetadata& m, std::vector<std::string>& taken) {
  const CfDataset& cf = m.dataset;
  d.attributes = cf.attributes;
  // A text pair's attribute takes a name the metadata's attributes leave free.
  for (std::size_t k = 0; k < layout.texts.size(); ++k) {
    const std::string base = layout.texts[k].first + "_" + std::to_string(k + 1);
    std::string name = base;
    for (int n = 2; std::any_of(d.attributes.begin(), d.attributes.end(),
                                [&](const Attribute& a) { return a.name == name; });
         ++n)
      name = base + "_" + std::to_string(n);
    d.attributes.push_back(text_att(name, layout.texts[k].second));
  }
  std::map<std::string, std::size_t> dim_of;
  for (const CfDimension& dim : cf.dimensions) {
    dim_of[dim.name] = d.dimensions.size();
    d.dimensions.push_back({dim.name, dim.size, dim.unlimited});
    taken.push_back(dim.name);
  }
  std::set<std::pair<std::string, std::int64_t>> sets;
  std::map<std::string, std::vector<std::int64_t>> level_codes;
  for (const CfVariable& cv : cf.variables) {
    Variable v;
    v.name = cv.name;
    taken.push_back(v.name);
    for (const std::string& dim : cv.dims) v.dims.push_back(dim_of.at(dim));
    v.attributes = cv.attributes;
    v.type = cv.type;
    v.as_float = cv.type == Attribute::Type::float32;
    const auto field = std::find_if(m.fields.begin(), m.fields.end(),
                                    [&](const auto& f) { return f.second.name == cv.name; });
    if (field == m.fields.end()) {
      v.values = cv.values;
      v.text = cv.text;
      d.variables.push_back(std::move(v));
      continue;
    }
    const CfKept& k = field->second;
    v.field = v.kept = true;
    v.code = field->first;
    v.kind = "GRID";
    v.t_axis = k.t, v.z_axis = k.z, v.y_axis = k.y, v.x_axis = k.x;
    v.north_first = k.north_first;
    v.steps = k.steps;
    v.levels = k.levels;
    const auto size = [&](int axis) {
      return axis < 0 ? std::int64_t{1} : cf.size_of(cv.dims[static_cast<std::size_t>(axis)]);
    };
    v.ilg = v.nlon = size(k.x);
    if (const Attribute* a = cv.attribute("scale_factor"); a && !a->numbers.empty())
      v.scale = a->numbers[0];
    if (const Attribute* a = cv.attribute("add_offset"); a && !a->numbers.empty())
      v.offset = a->numbers[0];
    v.fill = fill_of(cv);
    const std::int64_t nt = size(k.t), nz = size(k.z);
    v.offsets.assign(static_cast<std::size_t>(nt * nz), -1);
    for (const Layout::KeptPair& p : layout.kept_pairs[field->first]) {
      const auto t =
          k.t < 0 ? 0 : std::find(k.steps.begin(), k.steps.end(), p.step) - k.steps.begin();
      const auto z =
          k.z < 0 ? 0 : std::find(k.levels.begin(), k.levels.end(), p.level) - k.levels.begin();
      v.offsets[static_cast<std::size_t>(t * nz + z)] = p.offset;
      sets.emplace(v.code, p.step);
    }
    ++d.fields;
    d.variables.push_back(std::move(v));
    // Codes chosen with --level-scale, not those import chooses for these values, are kept on the
    // level coordinate as an export of a field file keeps them, so that import gives them again.
    if (const CfVariable* z =
            k.z >= 0 ? cf.variable(cv.dims[static_cast<std::size_t>(k.z)]) : nullptr;
        z && z->dims.size() == 1 && z->has_values && !is_text(z->type) &&
        detail::automatic_codes(z->values) != k.levels)
      level_codes[z->name] = k.levels;
  }
  for (Variable& v : d.variables)
    if (const auto codes = level_codes.find(v.name); codes != level_codes.end() && !v.field)
      set_att(v.attributes, {"label_word4",
                             Attribute::Type::float64,
                             {},
                             {codes->second.begin(), codes->second.end()}});
  d.kept_sets = static_cast<std::int64_t>(sets.size());
  for (const auto& [code, k] : m.fields)
    if (const CfVariable* cv = cf.variable(k.name); cv && k.t >= 0)
      d.steps = std::max(d.steps, cf.size_of(cv->dims[static_cast<std::size_t>(k.t)]));
}

void define(Dataset& d, Layout& layout, const DatasetOptions& o, const std::string& in,
            const CfMetadata& kept) {
  std::vector<std::string> taken;
  if (!kept.fields.empty()) {
    define_kept(d, layout, kept, taken);
    if (layout.vars.empty()) return;
  }
  std::string time_units = o.time_units, calendar;
  const Var* first_grid = nullptr;
  for (Var& v : layout.vars) {
    if (v.column) continue;
    if (!first_grid) first_grid = &v;
    if (v.meta && time_units.empty()) time_units = v.meta->time_units;
    if (v.meta && calendar.empty()) calendar = v.meta->time_calendar;
  }
  if (kept.fields.empty()) {
    d.attributes.push_back(text_att("Conventions", "CF-1.8"));
    d.attributes.push_back(text_att("source", "fieldfile export of " + in));
    d.attributes.push_back(text_att(
        "grid",
        grid_name(first_grid ? grid_of(*first_grid, o) : o.grid.value_or(GridKind::index))));
    for (std::size_t k = 0; k < layout.texts.size(); ++k)
      d.attributes.push_back(
          text_att(layout.texts[k].first + "_" + std::to_string(k + 1), layout.texts[k].second));
  }

  Builder b(d);
  b.taken = std::move(taken);
  Points points(b, o, d.notes);
  std::size_t time_dim = 0;
  const ColumnOrigin* kept_time = nullptr;
  for (const Var& v : layout.vars)
    if (!kept_time && v.origin && v.origin->kept && v.origin->has_time) kept_time = v.origin;
  if (!layout.vars.empty()) {
    const std::string time_name = unique_name(kept_time ? kept_time->time_name : "time", b.taken);
    time_dim = b.dimension(time_name, static_cast<std::int64_t>(layout.steps.size()));
    d.dimensions[time_dim].unlimited = true;
    const std::size_t time_var = b.variable(time_name, {time_dim});
    std::vector<Attribute>& atts = b[time_var].attributes;
    atts.push_back(text_att("long_name", "model step (label word 2)"));
    atts.push_back(text_att("axis", "T"));
    bool origin_units = false;
    for (const Var& v : layout.vars)
      if (v.origin && !v.origin->time_atts.empty()) {
        set_att(atts, text_att("long_name", "time"));
        for (const auto& [k, text] : v.origin->time_atts) {
          set_att(atts, text_att(k, text));
          origin_units = origin_units || k == "units";
        }
        break;
      }
    if (!time_units.empty()) set_att(atts, text_att("units", time_units));
    if (!calendar.empty()) set_att(atts, text_att("calendar", calendar));
    d.time_without_units = time_units.empty() && !origin_units;
    b[time_var].values = time_values(layout);
    if (kept_time) {
      b[time_var].attributes = kept_time->kept_time_atts;
      b[time_var].type = kept_time->time_type;
      d.time_without_units =
          std::none_of(kept_time->kept_time_atts.begin(), kept_time->kept_time_atts.end(),
                       [](const Attribute& a) { return a.name == "units"; });
    }
  }
  for (Var& v : layout.vars) {
    if (v.column) {
      v.point_grid = v.lat_var = points.get(v);
      if (v.origin && v.origin->kept) {
        TextAttributes key;
        for (const Attribute& a : v.origin->kept_lev_atts)
          key.emplace_back(a.name, a.text + number_key(a.numbers));
        v.lev_var = b.coordinate(v.origin->lev_name, v.origin->lev, key);
        b[v.lev_var].attributes = v.origin->kept_lev_atts;
        b[v.lev_var].type = v.origin->lev_type;
      } else if (v.origin) {
        v.lev_var = b.coordinate(v.origin->lev_name, v.origin->lev, v.origin->lev_atts);
      } else {
        v.lev_var = b.coordinate(
            "lev", counting(v.jlat, 1),
            {{"long_name", "column: the level of the column, in the order read"}, {"axis", "Z"}});
        char text[512];
        std::snprintf(text, sizeof text,
                      "the levels of %s are unknown; lev holds 1 ... %" PRId64
                      " (give --grid-from the file the columns were made from)",
                      code_string(v.code).c_str(), v.jlat);
        d.notes.push_back(text);
      }
      continue;
    }
    const LevelAxis lev = level_axis(v.meta, v.levels, o);
    v.lev_var = b.coordinate(lev.name, lev.values, lev.atts, lev.codes);
    if (!lev.has_units && d.level_without_units.empty())
      d.level_without_units = b[v.lev_var].name + " has no units (give --level-units" +
                              (lev.codes.empty() ? " and --level-scale)" : ")");
    const GridKind grid = grid_of(v, o);
    const bool located = grid != GridKind::index, restored = grid_from_pair(v, grid);
    const TextAttributes lat_atts =
        located ? TextAttributes{{"standard_name", "latitude"},
                                 {"long_name", "latitude"},
                                 {"units", "degrees_north"},
                                 {"axis", "Y"}}
                : TextAttributes{{"long_name", "row of the field (label word 6 counts them)"},
                                 {"units", "1"},
                                 {"axis", "Y"}};
    const TextAttributes lon_atts =
        located ? TextAttributes{{"standard_name", "longitude"},
                                 {"long_name", "longitude"},
                                 {"units", "degrees_east"},
                                 {"axis", "X"}}
                : TextAttributes{{"long_name", "column of the field (label word 5 counts them)"},
                                 {"units", "1"},
                                 {"axis", "X"}};
    v.lat_var = b.coordinate("lat", latitudes(grid, v.jlat, o.north_first), lat_atts);
    v.nlon = located && !restored && v.cyclic && !o.keep_cyclic ? v.ilg - 1 : v.ilg;
    v.lon_var = b.coordinate(
        "lon", longitudes(grid, v.nlon, restored && v.meta->lon_start ? *v.meta->lon_start : 0.0),
        lon_atts);
  }
  const auto dim_of = [&](std::size_t var) { return b[var].dims[0]; };
  std::vector<std::size_t> field_of(layout.vars.size());
  for (std::size_t k = 0; k < layout.vars.size(); ++k) {
    Var& v = layout.vars[k];
    const std::string code = code_string(v.code);
    const std::string name = v.meta && !v.meta->name.empty()
                                 ? restored_name(v.meta->name, b.taken)
                                 : unique_name(v.origin ? v.origin->name : code, b.taken);
    const bool timeless = v.column && v.origin && v.origin->kept && !v.origin->has_time;
    const std::size_t id =
        timeless ? b.variable(name, {dim_of(v.point_grid), dim_of(v.lev_var)})
        : v.column
            ? b.variable(name, {time_dim, dim_of(v.point_grid), dim_of(v.lev_var)})
            : b.variable(name, {time_dim, dim_of(v.lev_var), dim_of(v.lat_var), dim_of(v.lon_var)});
    field_of[k] = id;
    Variable& f = b[id];
    if (timeless) f.t_axis = -1;
    std::vector<Attribute>& atts = f.attributes;
    if (v.column) {
      if (v.origin && v.origin->kept) {
        atts = v.origin->kept_atts;
        f.type = v.origin->type;
        f.scale = v.origin->scale, f.offset = v.origin->offset, f.fill = v.origin->fill;
      } else if (v.origin)
        set_atts(atts, v.origin->atts);
      else
        atts.push_back(text_att("long_name", code + " columns"));
      if (const std::string c = points.coordinates(v.point_grid); !c.empty())
        set_att(atts, text_att("coordinates", c));
      set_att(atts, word_att("grid_ilg", grid_ilg(v.word7)));
      set_att(atts, word_att("grid_jlat", grid_jlat(v.word7)));
    } else {
      const Metadata none;
      const Metadata& m = v.meta ? *v.meta : none;
      atts.push_back(text_att("long_name", m.long_name.empty() ? code : m.long_name));
      if (!m.standard_name.empty()) atts.push_back(text_att("standard_name", m.standard_name));
      if (!m.units.empty()) atts.push_back(text_att("units", m.units));
      // Import takes the grid of a file export wrote for the field file's own only when it is.
      if (const GridKind grid = grid_of(v, o); grid_from_pair(v, grid))
        atts.push_back(text_att("field_grid", grid_name(grid)));
    }
    set_att(atts, text_att("field_name", code));
    set_att(atts, text_att("field_kind", code_string(v.kind)));
    if (!f.type)
      set_att(atts, o.as_float
                        ? Attribute{"_FillValue",
                                    Attribute::Type::float32,
                                    {},
                                    {static_cast<double>(kFloatFill)}}
                        : Attribute{"_FillValue", Attribute::Type::float64, {}, {kDoubleFill}});
    if (!v.column) {
      std::vector<bool> present = v.at_time;
      present.resize(layout.steps.size(), false);
      set_att(atts, text_att(kAbsentFields, absent_text(present)));
    }
    set_att(atts, word_att("label_word7", v.word7));
    set_att(atts, word_att("packing_density", v.npack));
    f.as_float = o.as_float;
    f.field = true;
    f.column = v.column;
    f.code = code;
    f.kind = code_string(v.kind);
    f.ilg = v.column ? 0 : v.ilg;
    f.nlon = v.column ? 0 : v.nlon;
    const std::size_t slots =
        static_cast<std::size_t>(v.column ? v.ilg : static_cast<std::int64_t>(v.levels.size()));
    f.offsets.assign(layout.steps.size() * slots, -1);
    for (std::size_t t = 0; t < v.offsets.size(); ++t)
      std::copy(v.offsets[t].begin(), v.offsets[t].end(),
                f.offsets.begin() + static_cast<std::ptrdiff_t>(t * slots));
    // A variable without time has its one set of columns at whatever step it was written.
    if (timeless) {
      std::vector<std::int64_t> one(slots, -1);
      for (std::size_t t = 0; t < v.offsets.size(); ++t)
        if (!v.offsets[t].empty()) std::copy(v.offsets[t].begin(), v.offsets[t].end(), one.begin());
      f.offsets = std::move(one);
    }
  }
  d.sets = layout.sets;
  for (SetPlace& s : d.sets) s.variable = field_of[s.variable];
  d.steps = static_cast<std::int64_t>(layout.steps.size());
  d.fields += static_cast<std::int64_t>(layout.vars.size());
}

void layout_text(Layout& layout, const std::array<std::int64_t, 8>& label, std::string_view text) {
  const bool is_char = label[0] == NC4TO8("CHAR");
  if (const auto body = is_char ? metadata_body(text) : std::nullopt) {
    layout.pieces[code_string(label[2])].try_emplace(label[3], label[6], std::string(*body));
    layout.any_metadata = true;
  } else if (const auto meta = is_char ? parse_metadata(text) : std::nullopt) {
    layout.metadata.try_emplace(label[2], *meta);
    layout.any_metadata = true;
  } else {
    layout.texts.emplace_back(code_string(label[0]), std::string(text));
  }
}

// Whether the sets read without their values repeat their first column in their last, where that
// decides the variable's longitudes: their pairs read again, decoded.
bool recheck(const std::string& path, const DatasetOptions& o, Layout& layout,
             const std::vector<Recheck>& rechecks, Reader& reader, bool& opened, Fault& fault) {
  for (const Recheck& r : rechecks) {
    Var& v = layout.vars[r.var];
    if (!v.cyclic || o.keep_cyclic) continue;
    if (v.column) {
      if (o.grid.value_or(GridKind::index) == GridKind::index) continue;
    } else {
      const auto m = layout.metadata.find(v.code);
      v.meta = m == layout.metadata.end() ? nullptr : &m->second;
      const GridKind grid = grid_of(v, o);
      const bool matters = grid != GridKind::index && !grid_from_pair(v, grid);
      v.meta = nullptr;
      if (!matters) continue;
    }
    if (!opened && !reader.open(path, {.order = o.order})) {
      fault = reader.fault();
      return false;
    }
    opened = true;
    OpenSet s;
    Seen first;
    first.label = r.first;
    start_set(s, first);
    for (std::size_t k = 0; k < r.offsets.size() && (s.column ? s.column_cyclic : s.cyclic); ++k) {
      Pair pair;
      if (reader.read_at(r.offsets[k], pair) != Outcome::pair) {
        fault = reader.fault();
        return false;
      }
      const Label& L = pair.label;
      const std::array<std::int64_t, 8> label{NC4TO8(L.kind), L.step, NC4TO8(L.name), L.level,
                                              L.ilg,          L.jlat, L.word7,        L.density};
      check_values(s, static_cast<std::int64_t>(k), label, pair.values);
    }
    v.cyclic = v.cyclic && (s.column ? s.column_cyclic : s.cyclic);
  }
  return true;
}

// Returns false so that a caller can report the refusal and leave in one statement.
bool refuse(Fault& fault, const std::string& in, const Refusal& r) {
  fault = {};
  fault.kind = Fault::Kind::layout;
  fault.file = in;
  fault.offset = r.offset;
  // The line names its pair, not a record: it is the whole message and its last part too.
  fault.message = r.line;
  fault.what = r.line;
  return false;
}

}  // namespace

LevelAxis level_axis(const Metadata* m, const std::vector<std::int64_t>& levels,
                     const std::string& units, std::optional<double> scale) {
  LevelAxis a;
  a.name = m && !m->lev_name.empty() ? m->lev_name : "lev";
  a.values.assign(levels.begin(), levels.end());
  if (scale) {
    for (double& v : a.values) v /= *scale;
  } else if (m) {
    std::vector<double> known;
    for (const std::int64_t code : levels) {
      const auto at = std::find_if(m->lev_values.begin(), m->lev_values.end(),
                                   [&](const LevelValue& l) { return l.code == code; });
      if (at == m->lev_values.end()) break;
      known.push_back(at->value);
    }
    if (known.size() == levels.size()) a.values = std::move(known);
  }
  const bool coded =
      std::equal(a.values.begin(), a.values.end(), levels.begin(),
                 [](double v, std::int64_t code) { return v == static_cast<double>(code); });
  if (coded)
    a.atts.emplace_back("long_name", "level code (label word 4)");
  else
    a.codes.assign(levels.begin(), levels.end());
  const std::string unit = !units.empty() ? units : m ? m->lev_units : "";
  if (!unit.empty()) a.atts.emplace_back("units", unit);
  if (m && !m->lev_positive.empty()) a.atts.emplace_back("positive", m->lev_positive);
  a.atts.emplace_back("axis", "Z");
  a.has_units = !unit.empty();
  return a;
}

double packed_value(const Variable& v, double x) {
  if (std::isnan(x)) return v.fill;
  if (v.scale != 1.0 || v.offset != 0.0) x = (x - v.offset) / v.scale;
  const bool integer =
      v.type && *v.type != Attribute::Type::float32 && *v.type != Attribute::Type::float64;
  return integer ? std::round(x) : x;
}

void kept_values(const Variable& v, std::span<const double> pair, std::span<double> out) {
  const std::size_t nx = static_cast<std::size_t>(v.ilg), ny = nx == 0 ? 0 : pair.size() / nx;
  const bool rows = v.y_axis < v.x_axis;
  // Reals neither scaled nor offset, row by row, are the values as they are but NaN: one loop the
  // compiler makes vector code of.
  const bool as_they_are =
      rows && v.scale == 1.0 && v.offset == 0.0 &&
      (!v.type || *v.type == Attribute::Type::float32 || *v.type == Attribute::Type::float64);
  const double fill = v.fill;  // held here, as `out` might be where v lies
  for (std::size_t j = 0; j < ny; ++j) {
    const std::size_t row = v.north_first ? ny - 1 - j : j;
    const double* from = pair.data() + j * nx;
    if (as_they_are) {
      double* to = out.data() + row * nx;
      for (std::size_t i = 0; i < nx; ++i) to[i] = std::isnan(from[i]) ? fill : from[i];
      continue;
    }
    for (std::size_t i = 0; i < nx; ++i)
      out[rows ? row * nx + i : i * ny + row] = packed_value(v, from[i]);
  }
}

bool describe(const std::string& path, const DatasetOptions& options, Dataset& dataset,
              Fault& fault) {
  dataset = {};
  fault = {};
  Reader reader;
  if (!reader.open(path,
                   {.order = options.order, .decode = options.decode, .skim = !options.decode})) {
    fault = reader.fault();
    return false;
  }
  dataset.opened = true;
  Layout layout;
  std::vector<Recheck> rechecks;
  // Without decoding, the pairs that decide a repeated column are read again here.
  Reader again;
  bool opened = false;
  Pair pair;
  Seen p;
  OpenSet open;
  bool in_set = false;
  for (;;) {
    const Outcome next = reader.next(pair);
    if (next == Outcome::end) break;
    if (next == Outcome::fault) {
      fault = reader.fault();
      return false;
    }
    if (options.progress) options.progress(pair.offset);
    const Label& L = pair.label;
    ++p.index;
    p.set = pair.set;
    p.offset = pair.offset;
    p.label = {NC4TO8(L.kind), L.step, NC4TO8(L.name), L.level, L.ilg, L.jlat, L.word7, L.density};
    p.text = fld::detail::holds_text(p.label[0]);
    p.values = pair.values;
    p.text_bytes = pair.text;
    p.name = L.name;
    dataset.pairs = p.index;
    if (in_set && (p.text || p.set != open.number)) {
      if (const auto r = end_set(open, layout, path, options.decode, rechecks))
        return refuse(fault, path, *r);
      in_set = false;
    }
    if (p.text) {
      layout_text(layout, p.label, p.text_bytes);
      continue;
    }
    // The columns of a name whose metadata came before them are its columns still: the metadata
    // tells where they come from.
    if (const std::string code = code_string(p.label[2]);
        layout.pieces.contains(code) && !column_shape(p.label)) {
      if (in_set)
        if (const auto r = end_set(open, layout, path, options.decode, rechecks))
          return refuse(fault, path, *r);
      in_set = false;
      layout.kept_pairs[code].push_back({p.index, p.offset, L.step, L.level, L.ilg, L.jlat});
      continue;
    }
    if (!in_set) start_set(open, p);
    in_set = true;
    if (const auto r = add_level(open, p, path, options.decode)) return refuse(fault, path, *r);
  }
  if (in_set)
    if (const auto r = end_set(open, layout, path, options.decode, rechecks))
      return refuse(fault, path, *r);
  if (!recheck(path, options, layout, rechecks, again, opened, fault)) return false;
  bool carried = false;
  if (const auto r = carried_origins(layout, options, path, carried))
    return refuse(fault, path, *r);
  if (options.origins && !options.origins(layout.origins, fault)) return false;
  if (options.origins || carried) {
    const std::string in = fld::detail::shown_name(path);
    if (const auto r =
            find_origins(layout, in, carried ? in : fld::detail::shown_name(options.origin_file)))
      return refuse(fault, path, *r);
  }
  CfMetadata kept;
  if (const auto r = read_kept(layout, options, path, kept)) return refuse(fault, path, *r);
  link_metadata(layout);
  if (const auto r = gaussian_rows(layout, options, path)) return refuse(fault, path, *r);
  if (const auto r = too_many_places(layout, path)) return refuse(fault, path, *r);
  define(dataset, layout, options, path, kept);
  return true;
}

}  // namespace pillar
