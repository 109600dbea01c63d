// The mapping from a CF dataset to field names: which variables hold fields, what their
// dimensions stand for, their steps, level codes and row order, and what each one's metadata
// keeps.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include <pillar/cf.h>
#include <pillar/metadata.h>

#include "api/cf_internal.h"

namespace pillar {
namespace {

using Type = Attribute::Type;

// The most values of one variable kept whole in the metadata: a 1442 x 1021 grid of four
// corners a point (its bounds) fits.
constexpr std::int64_t kKeptValues = std::int64_t{1} << 23;
// The most points of one field.
constexpr std::int64_t kFieldPoints = std::int64_t{1} << 40;

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char beyond ASCII may have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool integer_type(Type t) {
  return t == Type::int8 || t == Type::uint8 || t == Type::int16 || t == Type::uint16 ||
         t == Type::int32 || t == Type::uint32 || t == Type::int64 || t == Type::uint64;
}

// What a netCDF file holds where nothing was written and no _FillValue is declared. Bytes have
// none, as every byte value is common data.
std::optional<double> default_fill(Type t) {
  switch (t) {
    case Type::int16: return -32767.0;
    case Type::int32: return -2147483647.0;
    case Type::uint16: return 65535.0;
    case Type::uint32: return 4294967295.0;
    case Type::int64: return -9223372036854775806.0;
    case Type::uint64: return 18446744073709551614.0;
    // Rounded to float first, so that it equals a float32 value from the file once that is widened
    // to double; the double literal in the next case is a slightly different number.
    case Type::float32: return static_cast<double>(9.96920996838686905e+36f);
    case Type::float64: return 9.96920996838686905e+36;
    default: return std::nullopt;
  }
}

// The variable that is the coordinate of `dim`: of its name, on that dimension alone.
const CfVariable* coordinate(const CfDataset& d, const std::string& dim) {
  const CfVariable* v = d.variable(dim);
  return v && v->dims.size() == 1 && v->dims[0] == dim ? v : nullptr;
}

// Asks the attributes in a fixed order, axis, standard_name, units, positive, and the first that
// decides wins: a variable with axis "Z" and units "days since 2000-01-01" is a level. Returns
// '\0' when none of them tells, and role() then goes by the dimension's name.
char role_of_coordinate(const CfVariable& v) {
  const std::string axis = lower(v.text_attribute("axis"));
  if (axis == "t" || axis == "z" || axis == "y" || axis == "x")
    return static_cast<char>(std::toupper(axis[0]));
  const std::string sn = lower(v.text_attribute("standard_name"));
  if (sn == "time") return 'T';
  if (sn == "latitude" || sn == "grid_latitude" || sn == "projection_y_coordinate") return 'Y';
  if (sn == "longitude" || sn == "grid_longitude" || sn == "projection_x_coordinate") return 'X';
  static const char* kVertical[] = {"air_pressure",
                                    "altitude",
                                    "height",
                                    "depth",
                                    "model_level_number",
                                    "atmosphere_sigma_coordinate",
                                    "atmosphere_hybrid_sigma_pressure_coordinate",
                                    "atmosphere_hybrid_height_coordinate",
                                    "atmosphere_ln_pressure_coordinate",
                                    "ocean_sigma_coordinate",
                                    "ocean_s_coordinate",
                                    "ocean_s_coordinate_g1",
                                    "ocean_s_coordinate_g2",
                                    "ocean_sigma_z_coordinate",
                                    "ocean_double_sigma_coordinate",
                                    "sea_water_pressure",
                                    "height_above_geopotential_datum"};
  for (const char* z : kVertical)
    if (sn == z) return 'Z';
  const std::string u = lower(v.text_attribute("units"));
  if (u == "degrees_north" || u == "degree_north" || u == "degrees_n" || u == "degree_n")
    return 'Y';
  if (u == "degrees_east" || u == "degree_east" || u == "degrees_e" || u == "degree_e") return 'X';
  if (u.find(" since ") != std::string::npos) return 'T';
  if (!v.text_attribute("positive").empty()) return 'Z';
  return '\0';
}

// What the coordinate variable says about itself outranks the name of the dimension, which is used
// only when there is no such variable or its attributes tell nothing.
char role(const CfDataset& d, const std::string& dim) {
  if (const CfVariable* c = coordinate(d, dim))
    if (const char r = role_of_coordinate(*c)) return r;
  const std::string name = lower(dim);
  // A name matches whole or as a prefix ended by an underscore: "lev" and "lev_2" are levels,
  // "lev2" is not.
  const auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (name == n || name.starts_with(std::string(n) + "_")) return true;
    return false;
  };
  if (is({"time", "t", "step"})) return 'T';
  if (is({"lev", "level", "levels", "plev", "z", "height", "depth", "pressure", "sigma"}))
    return 'Z';
  if (is({"lat", "latitude", "y", "rlat"})) return 'Y';
  if (is({"lon", "longitude", "x", "rlon"})) return 'X';
  return '\0';
}

constexpr const char* kReferences[] = {"coordinates",  "bounds",        "climatology",
                                       "grid_mapping", "formula_terms", "ancillary_variables",
                                       "cell_measures"};

// Lists the indexes of the variables that `v` depends on directly: the coordinates of its
// dimensions first, then those its attributes name, without repeats. Names that match no variable
// are dropped. A coordinate variable lists itself, as it lies on the dimension of its own name, so
// callers that follow references must expect that.
std::vector<std::size_t> references(const CfDataset& d, const CfVariable& v) {
  std::vector<std::size_t> refs;
  const auto add = [&](const std::string& name) {
    for (std::size_t k = 0; k < d.variables.size(); ++k)
      if (d.variables[k].name == name && std::find(refs.begin(), refs.end(), k) == refs.end())
        refs.push_back(k);
  };
  for (const std::string& dim : v.dims)
    if (coordinate(d, dim)) add(dim);
  for (const char* att : kReferences)
    for (const std::string& name : detail::named_in(v.text_attribute(att))) add(name);
  return refs;
}

// Attributes a file fieldfile export wrote gives its variables for the field file's sake: they
// are the labels' business, not the variable's.
bool bookkeeping(const std::string& name) {
  return name == "field_name" || name == "field_kind" || name == "label_word7" ||
         name == "packing_density" || name == kAbsentFields || name == "field_grid" ||
         name == "label_word4" || name == "grid_ilg" || name == "grid_jlat";
}

// Counts the values by the dimension lengths alone. A scalar has 1, and a dimension the dataset
// does not know counts as length 0.
std::int64_t values_of(const CfDataset& d, const CfVariable& v) {
  std::int64_t n = 1;
  for (const std::string& dim : v.dims) {
    const std::int64_t len = d.size_of(dim);
    // Dividing the limit avoids an overflowing product. The result stops at the largest integer,
    // which still compares as too many against kKeptValues.
    if (len != 0 && n > std::numeric_limits<std::int64_t>::max() / len)
      return std::numeric_limits<std::int64_t>::max();
    n *= len;
  }
  return n;
}

std::string number_text(double v) {
  char text[32];
  // 17 significant digits identify a double exactly, so a message shows the value that failed: 0.1
  // appears as 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// What the variables are: the fields, the variables any other names (coordinates and their
// bounds, grid mappings, formula terms), and the rest.
struct Classes {
  // Both run parallel to the dataset's variables. A referenced variable is not also marked as a
  // field, and a coordinate of its own dimension may be marked as neither.
  std::vector<bool> referenced, field;
};

// Decides from names, dimensions and attributes without looking at values, so it gives the same
// answer before and after the data are read. cf_support and cf_plan rely on that to agree on which
// variables are fields.
Classes classify(const CfDataset& d) {
  Classes c;
  c.referenced.assign(d.variables.size(), false);
  c.field.assign(d.variables.size(), false);
  // Named as coordinates, bounds or a grid mapping, a variable describes another; named in
  // formula terms or as a cell measure it may hold fields of its own (surface pressure).
  for (const CfVariable& v : d.variables)
    for (const char* att : {"coordinates", "bounds", "climatology", "grid_mapping"})
      for (const std::string& name : detail::named_in(v.text_attribute(att)))
        for (std::size_t k = 0; k < d.variables.size(); ++k)
          if (d.variables[k].name == name && name != v.name) c.referenced[k] = true;
  // This needs the finished `referenced` flags, since a variable may be named by one that comes
  // after it in the file.
  for (std::size_t k = 0; k < d.variables.size(); ++k) {
    const CfVariable& v = d.variables[k];
    if (c.referenced[k] || coordinate(d, v.name) == &v) continue;
    bool y = false, x = false;
    for (const std::string& dim : v.dims) {
      const char r = role(d, dim);
      y = y || r == 'Y';
      x = x || r == 'X';
    }
    // A field whose horizontal dimensions are told by 2-D latitudes and longitudes alone.
    if (!(y && x))
      for (const std::string& name : detail::named_in(v.text_attribute("coordinates")))
        if (const CfVariable* aux = d.variable(name);
            aux && aux->dims.size() == 2 &&
            lower(aux->text_attribute("standard_name")) == "latitude" &&
            std::all_of(aux->dims.begin(), aux->dims.end(), [&](const std::string& dim) {
              // Both dimensions of the 2-D latitude must belong to the variable; otherwise the
              // latitude describes some other grid.
              return std::find(v.dims.begin(), v.dims.end(), dim) != v.dims.end();
            }))
          y = x = true;
    // Horizontal dimensions are enough here. A further dimension without a role is left for
    // Mapper::map to judge, which can give the reason for a refusal.
    c.field[k] = y && x;
  }
  return c;
}

// Units of time and the finer units a value in them may be given in, exactly.
struct Finer {
  // How many of `unit` make one of the coordinate's own units: 24 for hours when the coordinate
  // counts days.
  double factor;
  const char* unit;
};
// Runs from the coordinate's own unit, with factor 1, to finer ones, so that steps() stops at the
// coarsest unit in which all times are whole. Units it does not know get the single entry of
// factor 1 and are not refined.
std::vector<Finer> finer_units(const std::string& units) {
  const std::string u = lower(units.substr(0, units.find(" since ")));
  if (u == "days" || u == "day" || u == "d")
    return {{1, "days"}, {24, "hours"}, {1440, "minutes"}, {86400, "seconds"}};
  if (u == "hours" || u == "hour" || u == "hrs" || u == "hr" || u == "h")
    return {{1, "hours"}, {60, "minutes"}, {3600, "seconds"}};
  if (u == "minutes" || u == "minute" || u == "mins" || u == "min")
    return {{1, "minutes"}, {60, "seconds"}};
  return {{1, u.empty() ? "its units" : "seconds"}};
}

// Works on a copy, because sorting the caller's list would break its match with the levels or
// times it came from.
bool distinct(std::vector<std::int64_t> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) == v.end();
}

using Reason = std::optional<std::string>;

// Fills a CfField from one variable. Its methods return nothing on success, otherwise a text the
// caller puts after "variable NAME: ". The calls within map() are ordered: the axes and lengths
// must be set before steps, levels and rows read them. Notes go into a set, so the same remark
// from several variables is told once.
struct Mapper {
  // Only references are held: the dataset, options, notes and warnings must outlive the mapper.
  const CfDataset& d;
  const CfOptions& o;
  std::set<std::string>& notes;
  std::vector<std::string>& warnings;

  // Finds a whole-number step for each time: the coordinate's values if they are whole, then the
  // values in a finer unit, then plain indexes. Two times must not share a step, so a list with
  // repeats counts as unusable.
  Reason steps(CfField& f, const CfVariable& v) {
    f.steps.resize(static_cast<std::size_t>(f.nt));
    // Indexes are written first, so that the returns below which find nothing better leave a
    // usable list.
    for (std::int64_t k = 0; k < f.nt; ++k) f.steps[static_cast<std::size_t>(k)] = k;
    if (f.t < 0) {
      // A variable without a time dimension has the single step 0.
      f.steps = {0};
      return std::nullopt;
    }
    const std::string& dim = v.dims[static_cast<std::size_t>(f.t)];
    const CfVariable* c = coordinate(d, dim);
    const bool numeric = c && !is_text(c->type) && c->has_values &&
                         static_cast<std::int64_t>(c->values.size()) == f.nt;
    if (o.step_from == CfOptions::StepFrom::value && !numeric)
      return "--step-from value needs a time coordinate; dimension " + dim + " has none";
    if (!numeric || o.step_from == CfOptions::StepFrom::index || f.nt == 0) {
      // The note is given only where the file had usable times that were not taken; without a
      // numeric coordinate indexes are the sole choice.
      if (numeric && f.nt > 0) notes.insert("steps: time indexes");
      return std::nullopt;
    }
    // Times 0, 0.25 and 0.5 in days fail at factor 1, as 0.25 is not whole; at factor 24 they
    // become 0, 6 and 12, and the note says hours.
    for (const Finer& unit : finer_units(c->text_attribute("units"))) {
      std::vector<std::int64_t> s;
      for (const double t : c->values) {
        const double x = t * unit.factor;
        // Below 2^53 a double holds whole numbers exactly, and dividing back must return the very
        // time, so the step loses nothing. The first test is negated so that NaN, which fails any
        // comparison, ends the loop too.
        if (!(std::fabs(x) < 0x1p53) || x != std::round(x) || x / unit.factor != t) break;
        s.push_back(static_cast<std::int64_t>(x));
      }
      if (s.size() != c->values.size() || !distinct(s)) {
        // When values are demanded, a finer unit would not be the coordinate's value, so the first
        // failure is final; otherwise the next unit is tried.
        if (o.step_from == CfOptions::StepFrom::value)
          return "time " + number_text(c->values[s.size() < c->values.size() ? s.size() : 0]) +
                 " is not a whole number; leave --step-from out to take steps in a finer unit or "
                 "as indexes";
        continue;
      }
      f.steps = std::move(s);
      if (unit.factor != 1) notes.insert(std::string("steps: time in ") + unit.unit);
      return std::nullopt;
    }
    notes.insert("steps: time indexes");
    return std::nullopt;
  }

  // Finds a code for each level. Codes kept in label_word4 come first, unless a level scale is
  // given; then the given scale, then an automatic power of 10, and at last the numbers 1 to nz.
  // Only the given scale can fail with a reason, the other sources fall through to the next.
  Reason levels(CfField& f, const CfVariable& v) {
    f.levels.resize(static_cast<std::size_t>(f.nz));
    // The numbering is the fallback for the returns below, including a level dimension without
    // numeric values.
    for (std::int64_t k = 0; k < f.nz; ++k) f.levels[static_cast<std::size_t>(k)] = k + 1;
    if (f.z < 0) return std::nullopt;
    const std::string& dim = v.dims[static_cast<std::size_t>(f.z)];
    const CfVariable* c = coordinate(d, dim);
    if (!c || is_text(c->type) || !c->has_values ||
        static_cast<std::int64_t>(c->values.size()) != f.nz)
      return std::nullopt;
    // Codes a file of fieldfile export keeps where the values are not the codes.
    if (const Attribute* codes = c->attribute("label_word4");
        codes && !o.level_scale && !is_text(codes->type) &&
        static_cast<std::int64_t>(codes->numbers.size()) == f.nz) {
      std::vector<std::int64_t> l;
      for (const double x : codes->numbers)
        if (x == std::round(x) && std::fabs(x) <= std::numeric_limits<std::int32_t>::max())
          l.push_back(static_cast<std::int64_t>(x));
      // The kept codes are taken all or not at all: one that is fractional or too large was not
      // added above, which makes the sizes differ.
      if (l.size() == codes->numbers.size() && distinct(l)) {
        f.levels = std::move(l);
        return std::nullopt;
      }
    }
    // Rounds the scaled values to codes within the 32-bit range. On false the list is only partly
    // filled and must not be used; NaN gives false as well, through the negated comparison.
    const auto coded = [&](double scale, std::vector<std::int64_t>& l) {
      l.clear();
      for (const double x : c->values) {
        const double code = std::round(x * scale);
        if (!(std::fabs(code) <= std::numeric_limits<std::int32_t>::max())) return false;
        l.push_back(static_cast<std::int64_t>(code));
      }
      return true;
    };
    std::vector<std::int64_t> l;
    if (o.level_scale) {
      if (!coded(*o.level_scale, l))
        return "a level of " + dim + " times --level-scale " + number_text(*o.level_scale) +
               " gives no level code (a whole number of at most 10 digits)";
      // Compares pairs instead of calling distinct(), so that the message can name both levels.
      // With scale 1, levels 0.5 and 1 clash, as both round to code 1.
      for (std::size_t a = 0; a < l.size(); ++a)
        for (std::size_t b = a + 1; b < l.size(); ++b)
          if (l[a] == l[b])
            return "--level-scale " + number_text(*o.level_scale) + " gives levels " +
                   number_text(c->values[a]) + " and " + number_text(c->values[b]) + " of " + dim +
                   " the same code " + std::to_string(l[a]) +
                   "; leave --level-scale out to have codes chosen";
      f.levels = std::move(l);
      return std::nullopt;
    }
    double scale = 1;
    if (auto automatic = detail::automatic_codes(c->values, &scale)) {
      f.levels = std::move(*automatic);
      if (scale != 1) notes.insert("levels of " + dim + ": the value times " + number_text(scale));
      return std::nullopt;
    }
    // Nothing is assigned here: f.levels still holds the numbering made at the top.
    notes.insert("levels of " + dim + ": numbered 1 ... " + std::to_string(f.nz));
    return std::nullopt;
  }

  // Checks that the latitudes run strictly one way and derives north_first from the direction.
  // With fewer than two rows or no numeric coordinate there is no direction to read, and
  // north_first keeps the value it came with.
  Reason rows(CfField& f, const CfVariable& v) {
    const std::string& dim = v.dims[static_cast<std::size_t>(f.y)];
    const CfVariable* c = coordinate(d, dim);
    if (!c || is_text(c->type) || !c->has_values || f.ny < 2 ||
        static_cast<std::int64_t>(c->values.size()) != f.ny)
      return std::nullopt;
    const std::vector<double>& lat = c->values;
    // The first pair fixes the direction the rest must follow. Equal neighbours and NaN fail both
    // comparisons and are reported as out of order.
    const bool rising = lat[1] > lat[0];
    for (std::size_t k = 1; k < lat.size(); ++k)
      if (!(rising ? lat[k] > lat[k - 1] : lat[k] < lat[k - 1]))
        return "latitudes " + dim + " are out of order at index " + std::to_string(k) + " (" +
               number_text(lat[k]) + " after " + number_text(lat[k - 1]) +
               "); import takes latitudes that only rise or only fall";
    // A packed coordinate with a negative scale runs the other way.
    const Attribute* scale = c->attribute("scale_factor");
    const bool negative = scale && !scale->numbers.empty() && scale->numbers[0] < 0;
    // True when exactly one of the two reversals holds. Stored values 90, 89, 88 without a scale
    // give false == false, so the first row is northern; stored values that rise under a negative
    // scale give true == true, the same answer.
    f.north_first = rising == negative;
    return std::nullopt;
  }

  // Reads a numeric attribute. A missing one leaves `into` empty and is no error, so map() must
  // test for empty before it takes the first number; text is refused.
  Reason numbers(const CfVariable& v, const char* name, std::vector<double>& into) {
    const Attribute* a = v.attribute(name);
    if (!a) return std::nullopt;
    if (is_text(a->type)) return std::string("attribute ") + name + " is text; it must be a number";
    into = a->numbers;
    return std::nullopt;
  }

  // Gives each dimension a role, then takes sizes, steps, levels, row order and packing from it.
  // When a reason is returned the field is only partly filled, and the callers drop it.
  Reason map(std::size_t var, CfField& f) {
    const CfVariable& v = d.variables[var];
    f.var = var;
    f.name = v.name;
    if (is_text(v.type)) return std::string("it holds text");
    // The dimensions of a 2-D latitude, row first, supply the horizontal roles where role() finds
    // none, as for dimensions named "nj" and "ni".
    std::vector<std::string> aux_dims;
    for (const std::string& name : detail::named_in(v.text_attribute("coordinates")))
      if (const CfVariable* aux = d.variable(name);
          aux && aux->dims.size() == 2 && lower(aux->text_attribute("standard_name")) == "latitude")
        aux_dims = aux->dims;
    for (std::size_t k = 0; k < v.dims.size(); ++k) {
      const std::string& dim = v.dims[k];
      char r = role(d, dim);
      if (!r && aux_dims.size() == 2)
        r = dim == aux_dims[0] ? 'Y' : dim == aux_dims[1] ? 'X' : '\0';
      // Points at the index to set in `f`. The later tests for >= 0 need these indexes to be
      // negative until a dimension claims them.
      int* slot = r == 'T' ? &f.t : r == 'Z' ? &f.z : r == 'Y' ? &f.y : r == 'X' ? &f.x : nullptr;
      const std::int64_t len = d.size_of(dim);
      if (!slot) {
        // A dimension of length 1 adds no values and does not shift the others, so it may go
        // without a role.
        if (len == 1) continue;
        return "dimension " + dim + " (length " + std::to_string(len) +
               ") is none of time, level, latitude and longitude";
      }
      if (*slot >= 0)
        return "dimensions " + v.dims[static_cast<std::size_t>(*slot)] + " and " + dim +
               " are both " +
               (r == 'T'   ? "time"
                : r == 'Z' ? "level"
                : r == 'Y' ? "latitude"
                           : "longitude");
      *slot = static_cast<int>(k);
    }
    if (f.y < 0 || f.x < 0)
      return std::string("it has no ") + (f.y < 0 ? "latitude" : "longitude") + " dimension";
    f.ny = d.size_of(v.dims[static_cast<std::size_t>(f.y)]);
    f.nx = d.size_of(v.dims[static_cast<std::size_t>(f.x)]);
    // The zero tests must stand before the division, and dividing the limit avoids an overflow
    // that nx * ny could cause.
    if (f.ny == 0 || f.nx == 0 || f.nx > kFieldPoints / f.ny)
      return "a field of " + std::to_string(f.nx) + " x " + std::to_string(f.ny) +
             " points is empty or too large to hold";
    if (f.t >= 0) f.nt = d.size_of(v.dims[static_cast<std::size_t>(f.t)]);
    if (f.z >= 0) f.nz = d.size_of(v.dims[static_cast<std::size_t>(f.z)]);
    if (Reason why = steps(f, v)) return why;
    if (Reason why = levels(f, v)) return why;
    if (Reason why = rows(f, v)) return why;
    std::vector<double> fill, missing, scale, offset;
    if (Reason why = numbers(v, "_FillValue", fill)) return why;
    if (Reason why = numbers(v, "missing_value", missing)) return why;
    if (Reason why = numbers(v, "scale_factor", scale)) return why;
    if (Reason why = numbers(v, "add_offset", offset)) return why;
    // The type's default counts as missing only when no _FillValue is declared. Values of
    // missing_value are then added to the list, so a variable with both attributes has both
    // treated as missing.
    if (!v.attribute("_FillValue"))
      if (const auto def = default_fill(v.type)) fill = {*def};
    f.missing = fill;
    f.missing.insert(f.missing.end(), missing.begin(), missing.end());
    if (!scale.empty()) f.scale = scale[0];
    if (!offset.empty()) f.offset = offset[0];
    f.integer = integer_type(v.type);
    // The mapper works on `src`, where this attribute is still present; cf_plan strips it from the
    // copy that becomes metadata.
    if (const Attribute* a = v.attribute(kAbsentFields); a && is_text(a->type)) {
      f.absent = absent_times(a->text, static_cast<std::size_t>(f.nt));
      if (!f.absent)
        warnings.push_back("variable " + shown_name(v.name) + ": attribute " + kAbsentFields +
                           " is no list of time indexes (as 1,4-7); a field of nothing but missing "
                           "values is taken for "
                           "one nobody wrote");
    }
    return std::nullopt;
  }
};

template <class T>
bool listed(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The field name a variable takes without --name: the one a file of fieldfile export keeps, else
// its name's first 4 characters, upper case; empty when that is no code.
std::string default_code(const CfVariable& v) {
  std::string code = v.text_attribute("field_name");
  // A kept name too long for a label is passed over in favour of the variable's own: "temperature"
  // becomes TEMP.
  if (code.empty() || code.size() > 4) code = v.name.substr(0, 4);
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool printable = !code.empty() && std::all_of(code.begin(), code.end(),
                                                      [](char c) { return c > ' ' && c <= '~'; });
  return printable ? code : std::string();
}

}  // namespace

namespace detail {

// Codes only have to tell the levels apart, so rounding is accepted. Levels 0.995 and 0.5 both
// round to 1 at scale 1, and at scale 10 they become 10 and 5, which is taken. An empty list
// succeeds at scale 1 with no codes.
std::optional<std::vector<std::int64_t>> automatic_codes(const std::vector<double>& values,
                                                         double* scale) {
  std::vector<std::int64_t> l;
  for (double s = 1; s <= 1e9; s *= 10) {
    l.clear();
    for (const double x : values) {
      const double code = std::round(x * s);
      // Leaving early makes the size test below fail, so a power that overflows a code, or a NaN,
      // is rejected there along with repeats.
      if (!(std::fabs(code) <= std::numeric_limits<std::int32_t>::max())) break;
      l.push_back(static_cast<std::int64_t>(code));
    }
    if (l.size() != values.size() || !distinct(l)) continue;
    if (scale) *scale = s;
    return l;
  }
  return std::nullopt;
}

}  // namespace detail

// Lists the variables whose values should be read before planning, going by the header's
// dimensions and attributes. Fields are left out, and so is anything larger than kKeptValues;
// cf_plan refuses or skips such a variable when it finds it without values.
std::vector<std::size_t> cf_support(const CfDataset& header, const CfOptions&) {
  const Classes c = classify(header);
  std::vector<std::size_t> support;
  for (std::size_t k = 0; k < header.variables.size(); ++k)
    if (!c.field[k] && values_of(header, header.variables[k]) <= kKeptValues) support.push_back(k);
  return support;
}

// Builds the label of one level at one time. `t` and `z` are positions in f.steps and f.levels,
// not step numbers or codes, and must lie within those lists; f.code must have been set by
// cf_plan.
Label cf_label(const CfField& f, std::size_t t, std::size_t z, std::string_view kind,
               std::int64_t density) {
  Label label;
  label.kind = std::string(kind);
  label.step = f.steps[t];
  label.name = f.code;
  label.level = f.levels[z];
  label.ilg = f.nx;
  label.jlat = f.ny;
  label.density = density;
  return label;
}

// A variable fieldfile export wrote from a field file without metadata.
bool exported_without_metadata(const CfDataset& d, const CfVariable& v) {
  // Both signs are needed: the file's source attribute and the variable's own field_name, so a
  // variable without field_name in an exported file is treated as an ordinary one. The dataset
  // passed must still have its bookkeeping attributes.
  const auto source = std::find_if(d.attributes.begin(), d.attributes.end(),
                                   [](const Attribute& a) { return a.name == "source"; });
  return source != d.attributes.end() && source->text.starts_with("fieldfile export of ") &&
         v.attribute("field_name");
}

// Chooses the variables, maps them to fields with unique codes, then writes metadata in which
// shared coordinates are divided among the fields. False, with `error` set, means that no plan can
// be made. Obstacles of single variables go to plan.refused while the result is still true, so the
// caller must look there too.
bool cf_plan(const CfDataset& src, const CfOptions& o, CfPlan& plan, std::string& error) {
  plan = {};
  // The variables as they are kept: without the attributes of the field file's own, which the
  // mapping reads from `src`.
  CfDataset d = src;
  // Only attributes are removed, so an index means the same variable in `d` and in `src`, which
  // the rest of the function uses side by side.
  for (CfVariable& v : d.variables)
    std::erase_if(v.attributes, [](const Attribute& a) { return bookkeeping(a.name); });
  const Classes c = classify(src);
  std::set<std::string> notes;
  Mapper mapper{src, o, notes, plan.warnings};
  std::vector<std::size_t> chosen;
  if (!o.vars.empty()) {
    for (const std::string& name : o.vars) {
      std::size_t k = 0;
      while (k < d.variables.size() && d.variables[k].name != name) ++k;
      if (k == d.variables.size()) {
        error = o.in + ": there is no variable " + shown_name(name);
        return false;
      }
      // Chosen variables keep the order of the request, since the codes in o.names are matched to
      // them by position.
      chosen.push_back(k);
    }
  } else {
    for (std::size_t k = 0; k < d.variables.size(); ++k)
      if (c.field[k]) chosen.push_back(k);
  }
  // Variables kept whole, each once; the dimensions each defines, each once.
  std::vector<bool> kept(d.variables.size(), false), dim_kept(d.dimensions.size(), false);
  std::vector<std::size_t> others;  // kept whole though no field names them
  for (std::size_t k = 0; k < d.variables.size(); ++k) {
    const CfVariable& v = d.variables[k];
    // A variable that is no field, is named by nobody and is not the coordinate of its own
    // dimension would be lost unless it is kept on purpose.
    const bool other = !c.field[k] && !c.referenced[k] && coordinate(d, v.name) != &v;
    // Fields --var does not choose are left out as asked, and named.
    if (c.field[k] && !o.vars.empty() && !listed(chosen, k)) plan.skipped.push_back(v.name);
    if (listed(chosen, k) || !other) continue;
    // Naming variables asks for those alone, so the unrelated ones are then dropped and only
    // listed as skipped.
    if (!o.vars.empty() || listed(o.skip, v.name)) {
      plan.skipped.push_back(v.name);
    } else if (!v.has_values) {
      const std::string why = "it has no latitude and longitude dimensions, and its " +
                              std::to_string(values_of(d, v)) +
                              " values are too many to keep beside the fields";
      if (o.only_mappable)
        plan.skipped.push_back(v.name + " (" + why + ")");
      else
        plan.refused.push_back("variable " + shown_name(v.name) + ": " + why);
    } else {
      others.push_back(k);
    }
  }
  for (std::size_t n = 0; n < chosen.size(); ++n) {
    const std::size_t k = chosen[n];
    const CfVariable& v = d.variables[k];
    // The skip list applies only to an automatic choice; a variable asked for by name is mapped
    // even when it is listed there.
    if (o.vars.empty() && listed(o.skip, v.name)) {
      plan.skipped.push_back(v.name);
      continue;
    }
    CfField f;
    if (Reason why = mapper.map(k, f)) {
      // Failing to map a variable the user named ends the plan. One chosen automatically is only
      // refused, or skipped when o.only_mappable is set, and the others go on.
      if (!o.vars.empty()) {
        error = o.in + ": variable " + shown_name(v.name) + ": " + *why;
        return false;
      }
      if (o.only_mappable)
        plan.skipped.push_back(v.name + " (" + *why + ")");
      else
        plan.refused.push_back("variable " + shown_name(v.name) + ": " + *why);
      continue;
    }
    // `n` counts the chosen variables, including those dropped above, so a code stays with its
    // variable when an earlier one does not map.
    f.code = n < o.names.size() ? o.names[n] : default_code(v);
    if (f.code.empty() || f.code.size() > 4 ||
        !std::all_of(f.code.begin(), f.code.end(), [](char ch) { return ch > ' ' && ch <= '~'; })) {
      error = o.in + ": variable " + shown_name(v.name) + ": " +
              (n < o.names.size()
                   ? "--name " + shown_name(f.code) + " is not a code of 1 to 4 characters"
                   : std::string(
                         "its name gives no field name of 4 printable characters; give --name"));
      return false;
    }
    // Labels identify a field by its code, so two variables under one code could not be told apart
    // afterwards.
    for (const CfField& other : plan.fields)
      if (other.code == f.code) {
        error = o.in + ": variables " + shown_name(other.name) + " and " + shown_name(v.name) +
                " would both be " + f.code +
                "; give --var with the variables and --name with a code for each, or --skip one of "
                "them";
        return false;
      }
    plan.fields.push_back(std::move(f));
  }
  if (plan.fields.empty() && plan.refused.empty()) {
    error = o.in + ": no variable maps to fields of latitude and longitude";
    // Maps the candidates once more only to collect their reasons for the message; the fields made
    // here are thrown away.
    for (std::size_t k = 0; k < d.variables.size(); ++k) {
      CfField f;
      if (c.referenced[k] || coordinate(d, d.variables[k].name) == &d.variables[k]) continue;
      if (Reason why = mapper.map(k, f))
        error += "; variable " + shown_name(d.variables[k].name) + ": " + *why;
    }
    return false;
  }
  // Each field's metadata: its own variable, then whatever it names that no field before it
  // kept, the first one also the variables no field names and the file's attributes. A field
  // export wrote from a field file without metadata is written without it; its metadata, whole
  // in itself, tells only where columns made of it lie.
  std::vector<std::size_t> rank(d.dimensions.size(), 0);
  {
    std::size_t next = 0;
    std::vector<bool> ranked(d.dimensions.size(), false);
    // Ranks a dimension by its first use, going through the variables in file order. A dimension
    // no variable uses stays at 0, but it does not reach the sort below, which sees only
    // dimensions of variables.
    for (const CfVariable& v : d.variables)
      for (const std::string& dim : v.dims)
        for (std::size_t m = 0; m < d.dimensions.size(); ++m)
          if (d.dimensions[m].name == dim && !ranked[m]) ranked[m] = true, rank[m] = next++;
  }
  std::size_t total = 0;
  bool first = true;
  // Fields that write metadata go first and settle what is kept. The exported ones come second:
  // they start from that state and do not change it, so two of them may both define the same
  // coordinate.
  for (const bool exported : {false, true}) {
    std::vector<bool> kept_here = kept, dims_here = dim_kept;
    for (std::size_t n = 0; n < plan.fields.size(); ++n) {
      CfField& f = plan.fields[n];
      if (exported_without_metadata(src, src.variables[f.var]) != exported) continue;
      // The plan's number of times is that of its longest field, where one without a time
      // dimension counts as 1.
      plan.times = std::max(plan.times, static_cast<std::size_t>(f.t >= 0 ? f.nt : 1));
      f.exported = exported;
      if (exported) {
        // Discards what the exported field before this one marked, as nothing it defined is
        // available to this one.
        kept_here = kept, dims_here = dim_kept;
        const bool steps_are_times =
            f.t >= 0 && o.step_from != CfOptions::StepFrom::index &&
            coordinate(src, src.variables[f.var].dims[static_cast<std::size_t>(f.t)]);
        // Reads from `src`, because cf_first_version looks for the field_grid attribute, which is
        // gone from `d`.
        if (const Metadata m = detail::cf_first_version(src, f, steps_are_times); !m.empty()) {
          std::string text = metadata_text(m);
          if (text.size() > kMetadataMaxBytes)
            plan.warnings.push_back(
                "variable " + shown_name(f.name) + ": what its labels cannot hold takes " +
                std::to_string(text.size()) + " bytes, more than a metadata pair's " +
                std::to_string(kMetadataMaxBytes) + "; it is left out");
          else
            f.first_version = std::move(text);
        }
      }
      std::vector<std::size_t> vars = {f.var};
      if (first && !exported) vars.insert(vars.end(), others.begin(), others.end());
      // The list grows while it is walked, which is why it goes by index: push_back may move the
      // elements. So references of references follow, such as a field's level coordinate and then
      // the variables of that coordinate's formula_terms. A variable already listed is not added
      // again, so circular references come to an end.
      for (std::size_t q = 0; q < vars.size(); ++q)
        for (const std::size_t r : references(d, d.variables[vars[q]])) {
          // A variable that is a field itself is defined by its own metadata, so another field
          // that names it must not define it a second time.
          const bool field = std::any_of(plan.fields.begin(), plan.fields.end(),
                                         [&](const CfField& g) { return g.var == r; });
          if (!field && !kept_here[r] && !listed(vars, r)) vars.push_back(r);
        }
      std::vector<std::size_t> defined;
      for (const std::size_t k : vars) {
        kept_here[k] = true;
        // The field's own values are not kept in its metadata and may be absent. A companion's
        // values must be there, because the metadata is their only place.
        if (k != f.var && !d.variables[k].has_values && !exported)
          plan.refused.push_back("variable " + shown_name(f.name) + ": " +
                                 shown_name(d.variables[k].name) + " (" +
                                 std::to_string(values_of(d, d.variables[k])) +
                                 " values) is too large to keep beside it");
        for (const std::string& dim : d.variables[k].dims)
          for (std::size_t m = 0; m < d.dimensions.size(); ++m)
            if (d.dimensions[m].name == dim && !dims_here[m]) {
              // Marked at once, so a dimension shared by several of these variables is defined by
              // the first.
              dims_here[m] = true;
              defined.push_back(m);
            }
      }
      // Dimensions in the order the variables first use them, as both doors see the variables.
      std::sort(defined.begin(), defined.end(),
                [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
      f.metadata = detail::cf_metadata_text(d, f, defined, vars, first && !exported);
      if (exported) continue;
      // Makes this field's marks final, so that later fields leave out what it defines. Order
      // therefore matters: a later field's metadata relies on that of the fields before it.
      kept = kept_here, dim_kept = dims_here;
      first = false;
      total += f.metadata.size();
      // The limit applies to the running sum, so once it is passed the fields that follow are
      // refused as well, however small their own part.
      if (total > kMetadataMaxTotal)
        plan.refused.push_back("variable " + shown_name(f.name) +
                               ": what the file keeps of its coordinates and of the " +
                               "fields before it exceeds " +
                               std::to_string(kMetadataMaxTotal >> 20) + " MiB");
    }
  }
  plan.notes.assign(notes.begin(), notes.end());
  // Where no field keeps metadata, the file's attributes are kept nowhere: the text pairs export
  // made attributes of come back as pairs, so that nothing of the field file is lost.
  if (!plan.fields.empty() && std::all_of(plan.fields.begin(), plan.fields.end(),
                                          [](const CfField& f) { return f.exported; })) {
    // Keyed by the number in the attribute's name, so the pairs come out in numeric order whatever
    // the order of the attributes: CHAR_2 before LABL_10.
    std::map<std::int64_t, std::pair<std::string, std::string>> texts;
    for (const Attribute& a : src.attributes) {
      for (const char* kind : {"LABL", "CHAR"}) {
        const std::string head = std::string(kind) + "_";
        if (a.type != Attribute::Type::text || !a.name.starts_with(head)) continue;
        const std::string digits = a.name.substr(head.size());
        // At most 9 digits keep stoll within range, and refusing a leading zero leaves each number
        // a single spelling.
        if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
          continue;
        // When LABL and CHAR carry the same number, the one met first in the file's attributes
        // stays.
        texts.try_emplace(std::stoll(digits), kind, a.text);
      }
    }
    for (auto& [n, text] : texts) plan.texts.push_back(std::move(text));
  }
  return true;
}

// The variables an attribute names: its words, leaving out the "term:" keys of formula_terms,
// cell_measures and the long form of grid_mapping.
std::vector<std::string> detail::named_in(const std::string& text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    // "a: A b: B ps: PS" yields A, B and PS. A text that is empty or all blanks yields no names,
    // so callers can pass a missing attribute's text without a test.
    if (end > at && text[end - 1] != ':') names.push_back(text.substr(at, end - at));
    at = end;
  }
  return names;
}

}  // namespace pillar
