// A CF netCDF dataset as a field file keeps it: the one mapping from netCDF variables to labels
// and metadata pairs, used by fieldfile import and by the Python module's to_fieldfile alike.
//
// A caller hands over the dataset's header (dimensions, variables, attributes) with the values
// of the variables the mapping asks for (`cf_support`), then plans it: every variable that holds
// fields of latitude and longitude becomes a field name with its steps and level codes, every
// other variable it needs (coordinates, bounds, grid mappings, formula terms) is kept whole, with
// its values, in the metadata of the first field name that uses it, and the global attributes in
// that of the first. A variable that cannot be carried is refused by name, with its reason.
//
// The metadata of a field name is text (version 2 of the metadata pair, docs/format.md), in one
// or more CHAR pairs written before the first set; describe() reads it back and gives the
// dataset as the netCDF file had it: names, types, dimensions in their order, every attribute,
// the coordinates' exact values and the original order of the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pillar/dataset.h>
#include <pillar/fieldfile.h>

namespace pillar {

inline constexpr std::string_view kMetadataHeader2 = "fieldfile-metadata 2";
// The most bytes of metadata text a file keeps, over all its pairs: a 1442 x 1021 curvilinear grid
// (two fields of 1.47 million doubles, about 60 MB of text) fits several times over.
inline constexpr std::size_t kMetadataMaxTotal = std::size_t{512} << 20;

struct CfDimension {
  std::string name;
  std::int64_t size = 0;
  bool unlimited = false;
  bool operator==(const CfDimension&) const = default;
};

struct CfVariable {
  std::string name;
  std::vector<std::string> dims;
  Attribute::Type type = Attribute::Type::float64;  // text for NC_CHAR
  std::vector<Attribute> attributes;
  // The values, for the variables the mapping keeps whole: numbers, or a char variable's text.
  bool has_values = false;
  std::vector<double> values;
  std::string text;

  PILLAR_API const Attribute* attribute(std::string_view name) const;
  PILLAR_API std::string text_attribute(
      std::string_view name) const;  // empty when absent or not text
};

struct CfDataset {
  std::vector<CfDimension> dimensions;
  std::vector<CfVariable> variables;
  std::vector<Attribute> attributes;  // global

  PILLAR_API const CfDimension* dimension(std::string_view name) const;
  PILLAR_API const CfVariable* variable(std::string_view name) const;
  PILLAR_API std::int64_t size_of(std::string_view dim) const;  // 0 when there is no such dimension
};

struct CfOptions {
  std::vector<std::string> vars;   // these only, in this order; empty: every variable that maps
  std::vector<std::string> names;  // the field name of each of vars
  std::vector<std::string> skip;   // left out on purpose (each still named, in CfPlan::skipped)
  bool only_mappable = false;      // leave out whatever does not map, naming each
  enum class StepFrom { automatic, index, value } step_from = StepFrom::automatic;
  std::optional<double> level_scale;  // the level code is the value times it, rounded
  std::string in;                     // the input as messages name it
};

// One variable as field pairs.
struct CfField {
  std::size_t var = 0;  // into CfDataset::variables
  std::string name;     // the netCDF name
  std::string code;     // label word 3
  // Positions in the variable's dims, -1 where it has no such dimension.
  int t = -1, z = -1, y = -1, x = -1;
  std::int64_t nt = 1, nz = 1, ny = 0, nx = 0;
  std::vector<std::int64_t> steps;   // label word 2 of each time index
  std::vector<std::int64_t> levels;  // label word 4 of each level index
  bool north_first = false;          // its rows are turned around to be stored south first
  double scale = 1.0, offset = 0.0;  // unpacking
  std::vector<double> missing;       // the declared missing values, as raw values
  bool integer = false;              // raw values are whole numbers of an integer type
  // The time indexes at which a field file had no set, from attribute absent_fields of a file
  // fieldfile export wrote; without it every field of nothing but missing values is one.
  std::optional<std::vector<bool>> absent;
  std::string metadata;  // the text of its metadata, pairs cut from it by metadata_pieces
  // A variable fieldfile export wrote from a field file without metadata comes back as its pairs
  // were: no metadata but, where export's own coordinates leave something out, the text of a
  // metadata pair of the first version, written just before its first pair.
  std::string first_version;
  bool exported = false;  // such a variable: its metadata is not written
};

struct CfPlan {
  std::vector<CfField> fields;
  std::vector<std::string> refused;  // "variable NAME: reason", each variable that is not carried
  std::vector<std::string> skipped;  // the variables --skip or --only-mappable left out
  // What the summary says of the steps and the levels chosen: "steps: time in hours", ...
  std::vector<std::string> notes;
  std::size_t times = 0;              // the most time indexes of any field
  std::vector<std::string> warnings;  // what is left out of a first version's metadata, and why
  // The text pairs of a field file that export wrote without metadata, as it wrote them (global
  // attributes LABL_1, CHAR_2, ...): kind and text, in their order, to be written first.
  std::vector<std::pair<std::string, std::string>> texts;
};

// The variables whose values the plan needs: those it keeps whole, and the coordinates of time,
// level and latitude it codes steps and levels and orders rows by.
PILLAR_API std::vector<std::size_t> cf_support(const CfDataset& header, const CfOptions& o);
// Plans `d` (its support variables holding their values); false with `error`, a whole line, when
// the options cannot be met (a --var that is not there, names that clash). Variables that do not
// map are in plan.refused: the caller refuses the input when any is.
[[nodiscard]] PILLAR_API bool cf_plan(const CfDataset& d, const CfOptions& o, CfPlan& plan,
                                      std::string& error);

// The text of a field's metadata cut into the texts of its pairs: at line ends, each at most
// kMetadataMaxBytes, blank-filled to whole words, each beginning with the header line.
PILLAR_API std::vector<std::string> metadata_pieces(const std::string& text);
// The label of piece k (0, 1, ...) of n of a field's metadata, at `step`.
PILLAR_API Label metadata_label(const CfField& f, std::size_t k, std::size_t n, std::int64_t step);

// The label of field `f`'s pair at time index t and level index z.
PILLAR_API Label cf_label(const CfField& f, std::size_t t, std::size_t z, std::string_view kind,
                          std::int64_t density);

// What became of one field's values.
struct CfValues {
  enum class Kind { data, absent, missing, infinite } kind = Kind::data;
  std::int64_t row = 0, column = 0;  // of the first value refused
};
// One field of raw values, in the order of the variable's dims (rows first when y comes before
// x, else columns first), as the values of its pair into `out` (ILG x JLAT, rows south first):
// unpacked, and every declared missing value and NaN as `fill` when given, else NaN. A field of
// nothing but missing values is `absent` when `absent_ok`; at `density` 2 and more a missing or
// infinite value is refused. `out` may be `raw` itself.
PILLAR_API CfValues cf_field_values(const CfField& f, std::span<const double> raw,
                                    std::span<double> out, std::optional<double> fill,
                                    std::int64_t density, bool absent_ok);

// The metadata of a file: every variable and attribute its version 2 pairs keep, and what each
// field name's pairs stand for.
struct CfKept {
  std::string name;  // the netCDF variable of the field name
  std::vector<std::int64_t> steps, levels;
  bool north_first = false;
  int t = -1, z = -1, y = -1, x = -1;  // positions in its dims
};
struct CfMetadata {
  CfDataset dataset;
  std::map<std::string, CfKept> fields;  // by field name as Label::name holds it
  std::vector<std::string> notes;        // pieces that are missing or do not parse
  std::vector<std::string> order;        // the variables in the order of the file they came from
};
// The value NaN is written as in variable `v`: its declared fill value, else its missing value,
// else the default fill of an integer type; a real variable keeps its NaN.
PILLAR_API double fill_of(const CfVariable& v);

// What metadata that keeps variables whole tells of the columns pillar makes of each field name,
// by field name as Label::name holds it.
PILLAR_API std::map<std::string, ColumnOrigin> cf_origins(const CfMetadata& m);

// Adds the metadata text of one field name (its pieces joined) to `m`.
PILLAR_API void add_metadata(CfMetadata& m, const std::string& code, std::string_view text);
// The text of one piece after its header line; nothing when it is no version 2 piece.
PILLAR_API std::optional<std::string_view> metadata_body(std::string_view piece);

}  // namespace pillar
