// Where each field pair of a file lies in the dataset it reads as (pillar/dataset.h): the time,
// level, latitudes and longitudes its metadata gives, so that select and diff speak of dates,
// level values in their units and places on the globe instead of label words and points.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <pillar/fieldfile.h>

namespace fld::tool {

// One field variable's coordinates; a list is empty where the dataset has no such axis, or
// only the row and column numbers.
struct FieldAxes {
  std::string name, units;  // the variable's, as the dataset gives them
  bool column = false;      // columns of (time, point, level), with `points` points
  std::int64_t points = 0;
  std::vector<double> times;
  std::string time_units, calendar;
  bool has_time = false;  // a variable without time holds the same field at every step
  std::string level_name, level_units;
  std::vector<double> levels;  // a column's are those of every column
  std::vector<double> lat;     // by stored row, south first as the pairs hold them
  std::vector<double> lon;     // by column
};

// A field pair's variable and its indexes of time and level.
struct PairPlace {
  std::size_t field = 0;  // into Coordinates::fields
  std::size_t time = 0, level = 0;
};

struct Coordinates {
  std::vector<FieldAxes> fields;
  std::map<std::int64_t, PairPlace> at;  // by the offset of the pair's label record
  // The place of the pair at `offset`; null for one the dataset has no place for.
  const PairPlace* place(std::int64_t offset) const;
  // The axes of field name `code` (label word 3), null when it has none.
  const FieldAxes* of(const std::string& code) const;
  std::map<std::string, std::size_t> by_code;  // label word 3, without its blank fill
};

// The coordinates of `file` as pillar::describe reads it, labels only; false with `fault` when
// the file makes no dataset.
bool read_coordinates(const char* file, Coordinates& c, pillar::Fault& fault);

}  // namespace fld::tool
