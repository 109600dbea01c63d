// A field file as a dataset of named arrays: its variables, dimensions, coordinates and
// attributes, the layout `fieldfile export` writes to netCDF and the Python module hands to
// xarray. One description serves both, so that a file reads the same either way.
//
// The sets of one field name make one variable of dimensions (time, lev, lat, lon): time holds
// one index per distinct step, lev the set's levels. Column sets (ZONL sets of one value per row
// whose label word 4 counts the points, as pillar writes them) make one variable of dimensions
// (time, point, lev), with the latitude and longitude of each point as lat(point) and lon(point)
// when label word 7 names the grid. A name's metadata pair gives back its variable's name and
// attributes, the time units, the level coordinate and the grid; other text pairs become global
// attributes. A name with no set at a step holds the fill value there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pillar/fieldfile.h>
#include <pillar/metadata.h>

namespace pillar {

enum class GridKind {
  index,     // latitudes and longitudes are the row and column numbers, 0 ... n-1
  gaussian,  // the Gaussian latitudes of JLAT, south to north; longitudes 360/ILG apart from 0
  regular,   // equally spaced latitudes, poles excluded; longitudes as for gaussian
};

// The most rows of a Gaussian grid (the finest grids in use have some 16,000): a label or a
// metadata pair that claims more is refused rather than left to compute for minutes.
inline constexpr std::int64_t kMaxGaussianRows = std::int64_t{1} << 16;

// The n Gaussian latitudes of a grid of n rows, in degrees, south to north: the roots of the
// Legendre polynomial P_n, to full double precision, the southern half mirroring the northern
// exactly; empty for n outside 0 ... kMaxGaussianRows. Import and export take a grid's latitudes
// from here.
PILLAR_API std::vector<double> gaussian_latitudes(int n);

struct Attribute {
  // netCDF's types: text is NC_CHAR, string NC_STRING (one string).
  enum class Type {
    text,
    int32,
    float32,
    float64,
    int8,
    uint8,
    int16,
    uint16,
    uint32,
    int64,
    uint64,
    string
  };
  std::string name;
  Type type = Type::text;
  std::string text;
  std::vector<double> numbers;  // of the numeric types, exactly representable in them
  bool operator==(const Attribute&) const = default;
};

// The name of a type as the metadata text and the Python module write it ("float32"), and back.
PILLAR_API const char* type_name(Attribute::Type type);
PILLAR_API std::optional<Attribute::Type> type_named(std::string_view name);
PILLAR_API bool is_text(Attribute::Type type);

using TextAttributes = std::vector<std::pair<std::string, std::string>>;

// The level coordinate of a grid name: the values the options give (`scale`: the level code
// divided by it) first, then those of its metadata pair (`m`, null without one) when it holds
// every code of `levels`, else the codes; the name, units (`units` first) and positive of the
// pair. The dataset and the origins of columns take their levels from here.
struct LevelAxis {
  std::string name;  // the coordinate's, made unique in a dataset
  std::vector<double> values;
  TextAttributes atts;
  std::vector<double> codes;  // for attribute label_word4, when the values are not the codes
  bool has_units = false;
};
PILLAR_API LevelAxis level_axis(const Metadata* m, const std::vector<std::int64_t>& levels,
                                const std::string& units, std::optional<double> scale);

// What the file a column file was made from tells of one field name. Lists left empty are not
// known there.
struct ColumnOrigin {
  std::string name;  // the variable's name
  TextAttributes atts;
  std::int64_t ilg = 0, jlat = 0;
  std::vector<double> lat;  // by row, in the order the rows are stored
  std::vector<double> lon;  // by column
  TextAttributes lat_atts, lon_atts;
  // "gaussian" or "regular" when lat and lon come from a metadata pair; a grid given in the
  // options then wins over them.
  std::string grid;
  std::string lev_name;
  std::vector<double> lev;  // in the order the levels are stored
  TextAttributes lev_atts;
  std::vector<std::int64_t> steps;  // as the columns' labels hold them, in order
  std::vector<double> times;        // the time coordinate's values, one a step
  TextAttributes time_atts;
  // From metadata that keeps the variable whole: its attributes, types and the coordinates of
  // each point as the file had them; the text members above are then left empty.
  struct PointCoordinate {
    std::string name;
    std::vector<double> values;  // by point, in the order pillar writes the columns
    std::vector<Attribute> atts;
    Attribute::Type type = Attribute::Type::float64;
  };
  bool kept = false;
  bool has_time = true;
  std::vector<Attribute> kept_atts, kept_time_atts, kept_lev_atts;
  Attribute::Type time_type = Attribute::Type::float64, lev_type = Attribute::Type::float64;
  std::string time_name = "time";
  std::vector<PointCoordinate> points;
  Attribute::Type type = Attribute::Type::float64;  // of the variable, with its packing
  double scale = 1.0, offset = 0.0, fill = 0.0;
};

struct DatasetOptions {
  ByteOrder order = ByteOrder::from_environment;
  // The grid of every variable; unset: a metadata pair's, else the index grid.
  std::optional<GridKind> grid;
  bool north_first = false;  // the rows run north to south (a file not written by import)
  bool keep_cyclic = false;  // keep the last column of an odd ILG that repeats the first
  bool as_float = false;     // the fields' values as 32-bit floats
  std::string time_units;    // "hours since 2020-01-01 00:00:00"
  std::string level_units;
  std::optional<double> level_scale;  // the level coordinate is the level code divided by it
  // False: labels are read without their values (the data records skimmed, ReaderOptions::skim),
  // and only the pairs that decide whether a grid's last column repeats its first are read again,
  // when that matters.
  bool decode = true;
  // The origins of column names, by field name as Label::name holds it, read after the labels;
  // `origin_file` names their file in a refusal. The function's false ends the description, which
  // gives false with the fault the function set.
  std::function<bool(std::map<std::string, ColumnOrigin>& origins, Fault& fault)> origins;
  std::string origin_file;
  // Told the byte offset of each pair as it is read.
  std::function<void(std::int64_t offset)> progress;
};

struct Dimension {
  std::string name;
  std::int64_t size = 0;
  bool unlimited = false;  // time's, which grows by one index a step (netCDF's unlimited)
};

struct Variable {
  std::string name;
  std::vector<std::size_t> dims;  // into Dataset::dimensions
  std::vector<Attribute> attributes;
  bool as_float = false;  // 32-bit floats; else doubles
  // The netCDF type, when kept from the file import read; else float32 or float64 by as_float.
  std::optional<Attribute::Type> type;
  std::vector<double> values;  // a coordinate's
  std::string text;            // a char variable's, kept from the file import read
  // A field's values come from pairs: the label offset of the pair of each (time, lev) of a grid,
  // each (time, point) of columns, time first; -1 where it has none (the fill value).
  bool field = false;
  bool column = false;
  std::string code;       // label word 3, without its blank fill
  std::string kind;       // label word 1, of the first set
  std::int64_t ilg = 0;   // a grid's values per row in its pairs
  std::int64_t nlon = 0;  // a grid's columns in the variable: ilg, or one less without the repeat
  std::vector<std::int64_t> offsets;
  // A field kept whole: where its time, level, latitude and longitude lie in dims (-1 where it
  // has none; the pairs of a time or level then fill index 0), and how the values of its pairs
  // become the values of the variable: rows turned back to north first, values packed into an
  // integer type as round((value - offset) / scale), NaN written as `fill`.
  bool kept = false;
  int t_axis = 0, z_axis = 1, y_axis = 2, x_axis = 3;
  bool north_first = false;
  double scale = 1.0, offset = 0.0;
  double fill = 0.0;
  std::vector<std::int64_t> steps, levels;  // label words 2 and 4 of each time and level index
};

// The set of each field pair: its variable and time index.
struct SetPlace {
  std::size_t variable = 0;  // into Dataset::variables
  std::size_t time = 0;
};

struct Dataset {
  std::vector<Attribute> attributes;  // global, in order
  std::vector<Dimension> dimensions;  // in the order they are defined
  // Each after the dimensions it uses: time, then each name's coordinates, then the fields.
  std::vector<Variable> variables;
  std::vector<SetPlace> sets;  // by set number - 1
  bool opened = false;         // the file was opened: a reader's fault is then that of a pair
  std::int64_t pairs = 0;      // read; at a fault, those read before it
  std::int64_t steps = 0;
  std::int64_t fields = 0;     // field variables
  std::int64_t kept_sets = 0;  // the sets of the variables kept whole, by name and step
  // What the dataset cannot say, each a sentence: a column name whose levels or points are not
  // known, in the order met.
  std::vector<std::string> notes;
  bool time_without_units = false;
  std::string level_without_units;  // the level coordinate's name and what would give its units
};

// The values of one pair of a field kept whole (Variable::kept), `pair` as the pair holds them
// (rows south first, ILG values a row), into `out` as the variable holds them: in the order of
// its latitude and longitude dimensions, rows in the file's order, packed values packed again
// and NaN as the variable's fill value.
PILLAR_API void kept_values(const Variable& v, std::span<const double> pair, std::span<double> out);
// One value as such a variable, or a column variable of its, holds it.
PILLAR_API double packed_value(const Variable& v, double x);

// The dataset `path` reads as; false with `fault` when the file cannot be read (a fault of the
// reader) or its sets make no dataset (a fault of kind `layout`, whose message is the whole line,
// naming the pair by its number in the file).
[[nodiscard]] PILLAR_API bool describe(const std::string& path, const DatasetOptions& options,
                                       Dataset& dataset, Fault& fault);

}  // namespace pillar
