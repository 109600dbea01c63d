// The dataset a field file reads as, turned around: from each pair to the coordinates of its
// variable at its time and level index, found from the pair offsets the dataset keeps.
#include "fieldfile/coordinates.h"

#include <algorithm>
#include <string_view>

#include <pillar/dataset.h>

namespace fld::tool {
namespace {

std::string text_of(const pillar::Variable& v, std::string_view name) {
  for (const pillar::Attribute& a : v.attributes)
    if (a.name == name && pillar::is_text(a.type)) return a.text;
  return {};
}

// The coordinate variable of dimension `dim`: the variable of its name along it alone.
const pillar::Variable* coordinate(const pillar::Dataset& d, std::size_t dim) {
  for (const pillar::Variable& v : d.variables)
    if (!v.field && v.dims.size() == 1 && v.dims[0] == dim && v.name == d.dimensions[dim].name &&
        v.text.empty())
      return &v;
  return nullptr;
}

const pillar::Variable* axis(const pillar::Dataset& d, const pillar::Variable& v, int at) {
  return at >= 0 && static_cast<std::size_t>(at) < v.dims.size()
             ? coordinate(d, v.dims[static_cast<std::size_t>(at)])
             : nullptr;
}

// Latitudes and longitudes in degrees, not the row and column numbers of a grid of no kind.
bool in_degrees(const pillar::Variable* c, std::string_view standard, std::string_view units) {
  return c && (text_of(*c, "standard_name") == standard || text_of(*c, "units").starts_with(units));
}

}  // namespace

const PairPlace* Coordinates::place(std::int64_t offset) const {
  const auto it = at.find(offset);
  return it == at.end() ? nullptr : &it->second;
}

const FieldAxes* Coordinates::of(const std::string& code) const {
  const auto it = by_code.find(code.substr(0, code.find_last_not_of(' ') + 1));
  return it == by_code.end() ? nullptr : &fields[it->second];
}

bool read_coordinates(const char* file, Coordinates& c, pillar::Fault& fault) {
  pillar::DatasetOptions options;
  options.decode = false;
  pillar::Dataset d;
  if (!pillar::describe(file, options, d, fault)) return false;
  for (const pillar::Variable& v : d.variables) {
    if (!v.field) continue;
    FieldAxes f;
    f.name = v.name;
    f.units = text_of(v, "units");
    f.column = v.column;
    const int t_axis = v.kept || v.column ? v.t_axis : 0;
    f.has_time = t_axis >= 0;
    if (const pillar::Variable* t = axis(d, v, t_axis)) {
      f.times = t->values;
      f.time_units = text_of(*t, "units");
      f.calendar = text_of(*t, "calendar");
    }
    // A column pair holds every level of its column; its label word 4 counts points.
    if (v.column) {
      const auto last = static_cast<int>(v.dims.size()) - 1;
      if (const pillar::Variable* z = last >= 1 ? axis(d, v, last) : nullptr) {
        f.level_name = z->name;
        f.levels = z->values;
        f.level_units = text_of(*z, "units");
      }
      if (last >= 1) f.points = d.dimensions[v.dims[static_cast<std::size_t>(last - 1)]].size;
    } else {
      if (const pillar::Variable* z = axis(d, v, v.z_axis)) {
        f.level_name = z->name;
        f.levels = z->values;
        f.level_units = text_of(*z, "units");
      }
      const pillar::Variable* y = axis(d, v, v.y_axis);
      const pillar::Variable* x = axis(d, v, v.x_axis);
      if (in_degrees(y, "latitude", "degree") && in_degrees(x, "longitude", "degree")) {
        f.lat = y->values;
        if (v.north_first) std::reverse(f.lat.begin(), f.lat.end());
        f.lon = x->values;
      }
    }
    const std::size_t steps =
        f.has_time && t_axis >= 0
            ? static_cast<std::size_t>(d.dimensions[v.dims[static_cast<std::size_t>(t_axis)]].size)
            : 1;
    const std::size_t slots = steps == 0 ? 0 : v.offsets.size() / steps;
    const std::size_t id = c.fields.size();
    for (std::size_t k = 0; slots > 0 && k < v.offsets.size(); ++k)
      if (v.offsets[k] >= 0) c.at[v.offsets[k]] = {id, k / slots, v.column ? 0 : k % slots};
    c.by_code.try_emplace(v.code, id);
    c.fields.push_back(std::move(f));
  }
  return true;
}

}  // namespace fld::tool
