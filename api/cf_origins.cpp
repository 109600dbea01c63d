// The places, times, levels and attributes of the columns made from variables kept whole.
#include <algorithm>

#include <pillar/cf.h>

#include "api/cf_internal.h"

namespace pillar {
namespace {

// The values must be numeric and present, because the callers copy or index them at once.
const CfVariable* coordinate_of(const CfDataset& d, const std::string& dim) {
  const CfVariable* v = d.variable(dim);
  return v && v->dims.size() == 1 && v->dims[0] == dim && !is_text(v->type) && v->has_values
             ? v
             : nullptr;
}

// A field's attributes that name variables beside it on its grid, which the column file does not
// hold.
bool of_the_grid(const std::string& name) {
  return name == "coordinates" || name == "grid_mapping" || name == "cell_measures" ||
         name == "ancillary_variables";
}

// The points below get coordinate values but no bounds, so a bounds attribute would name something
// the origin does not carry.
std::vector<Attribute> without_bounds(std::vector<Attribute> atts) {
  std::erase_if(atts, [](const Attribute& a) { return a.name == "bounds"; });
  return atts;
}

}  // namespace

// Makes one origin for a field whose variable is in the dataset and passes over a field whose
// variable is not. Level and time values come from coordinate variables where these can be read,
// else from the codes and steps kept with the field.
std::map<std::string, ColumnOrigin> cf_origins(const CfMetadata& m) {
  const CfDataset& d = m.dataset;
  std::map<std::string, ColumnOrigin> origins;
  for (const auto& field : m.fields) {
    const std::string& code = field.first;
    const CfKept& k = field.second;
    const CfVariable* v = d.variable(k.name);
    if (!v) continue;
    // Indexes the variable's dimensions directly, so the axis must not be negative: level and time
    // are tested before use, while latitude and longitude are taken as present.
    const auto dim = [&](int axis) { return v->dims[static_cast<std::size_t>(axis)]; };
    ColumnOrigin o;
    o.kept = true;
    o.name = v->name;
    for (const Attribute& a : v->attributes)
      if (!of_the_grid(a.name)) o.kept_atts.push_back(a);
    // The columns are written as the variable was, packed as it was packed.
    o.type = v->type;
    if (const Attribute* a = v->attribute("scale_factor"); a && !a->numbers.empty())
      o.scale = a->numbers[0];
    if (const Attribute* a = v->attribute("add_offset"); a && !a->numbers.empty())
      o.offset = a->numbers[0];
    o.fill = fill_of(*v);
    o.jlat = d.size_of(dim(k.y));
    o.ilg = d.size_of(dim(k.x));
    // A variable without a level axis counts as one level, which makes the fallback loop below
    // yield a single value.
    const std::int64_t nz = k.z >= 0 ? d.size_of(dim(k.z)) : 1;
    const CfVariable* z = k.z >= 0 ? coordinate_of(d, dim(k.z)) : nullptr;
    // A variable without levels has columns of one, on a level dimension of its own.
    o.lev_name = k.z >= 0 ? dim(k.z) : "lev_" + v->name;
    if (z) {
      o.lev = z->values;
      o.kept_lev_atts = z->attributes;
      o.lev_type = z->type;
    } else {
      // Level codes stand in for the values, or 1, 2, 3 and so on when none were kept. A list of
      // codes that is not empty must hold at least nz of them.
      for (std::int64_t n = 0; n < nz; ++n)
        o.lev.push_back(
            static_cast<double>(k.levels.empty() ? n + 1 : k.levels[static_cast<std::size_t>(n)]));
      o.kept_lev_atts = {{"long_name", Attribute::Type::text, "level code (label word 4)", {}},
                         {"axis", Attribute::Type::text, "Z", {}}};
    }
    o.has_time = k.t >= 0;
    if (o.has_time) {
      o.steps = k.steps;
      o.time_name = dim(k.t);
      if (const CfVariable* t = coordinate_of(d, dim(k.t))) {
        o.times = t->values;
        o.kept_time_atts = t->attributes;
        o.time_type = t->type;
      } else {
        // Without a readable time coordinate the step numbers themselves serve as times.
        o.times.assign(k.steps.begin(), k.steps.end());
      }
    } else {
      o.steps = {0};
      o.times = {0.0};
    }
    // The coordinates of each point: 2-D latitudes and longitudes the variable names, then the
    // coordinates of its rows and columns.
    const auto n = static_cast<std::size_t>(o.ilg * o.jlat);
    // Points count along a row first, and north_first turns the row about. With ilg 4 and jlat 3,
    // point 1 is in row 0, which becomes row 2 when the variable's rows start in the north.
    const auto row_of = [&](std::size_t point) {
      const std::size_t j = point / static_cast<std::size_t>(o.ilg);
      return k.north_first ? static_cast<std::size_t>(o.jlat) - 1 - j : j;
    };
    for (const std::string& name : detail::named_in(v->text_attribute("coordinates"))) {
      const CfVariable* aux = d.variable(name);
      if (!aux || !aux->has_values || is_text(aux->type) || aux->dims.size() != 2) continue;
      const bool yx = aux->dims[0] == dim(k.y) && aux->dims[1] == dim(k.x);
      const bool xy = aux->dims[0] == dim(k.x) && aux->dims[1] == dim(k.y);
      if (!yx && !xy) continue;
      ColumnOrigin::PointCoordinate c{aux->name, std::vector<double>(n),
                                      without_bounds(aux->attributes), aux->type};
      for (std::size_t p = 0; p < n; ++p) {
        const std::size_t j = row_of(p), i = p % static_cast<std::size_t>(o.ilg);
        // The element depends on which dimension varies fastest. With ilg 4 and jlat 3, point 6
        // has j 1 and i 2, so it reads element 1*4+2 = 6 of a row-first array and 2*3+1 = 7 of a
        // column-first one.
        c.values[p] = aux->values[yx ? j * static_cast<std::size_t>(o.ilg) + i
                                     : i * static_cast<std::size_t>(o.jlat) + j];
      }
      o.points.push_back(std::move(c));
    }
    for (const int axis : {k.y, k.x}) {
      const CfVariable* c = coordinate_of(d, dim(axis));
      // The loop below indexes these values by row or column, so a coordinate of another length is
      // left out.
      if (!c || static_cast<std::int64_t>(c->values.size()) != (axis == k.y ? o.jlat : o.ilg))
        continue;
      ColumnOrigin::PointCoordinate pc{c->name, std::vector<double>(n),
                                       without_bounds(c->attributes), c->type};
      for (std::size_t p = 0; p < n; ++p)
        pc.values[p] = c->values[axis == k.y ? row_of(p) : p % static_cast<std::size_t>(o.ilg)];
      o.points.push_back(std::move(pc));
    }
    std::string key = code;
    // Pads a short code with blanks, "T" becoming "T" and three blanks, and cuts a longer one.
    // Should two codes end up equal, emplace keeps the first origin.
    key.resize(4, ' ');
    origins.emplace(key, std::move(o));
  }
  return origins;
}

}  // namespace pillar
