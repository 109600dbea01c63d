// export --grid-from: the grid, levels, times, names and units of the file columns were made from.
#include "fieldfile/origins.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>

#include "fieldfile/classic_overrun.h"
#include "fieldfile/fieldfile.h"
#include <pillar/dataset.h>
#include <pillar/metadata.h>
#include "fieldfile/netcdf_file.h"
#include "fieldfile/roles.h"

namespace fld::tool {
namespace {

bool is_netcdf(const char* file) {
  char head[8] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(head, sizeof head);
  if (in.gcount() >= 4 && std::memcmp(head, "CDF", 3) == 0 && (head[3] == 1 || head[3] == 2 || head[3] == 5))
    return true;
  return in.gcount() == 8 && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0;
}

const pillar::TextAttributes kLatAtts = {{"standard_name", "latitude"}, {"long_name", "latitude"}, {"units", "degrees_north"}};
const pillar::TextAttributes kLonAtts = {{"standard_name", "longitude"}, {"long_name", "longitude"}, {"units", "degrees_east"}};

// What a name's metadata pair adds to its labels and levels: the variable's name, units,
// standard_name and long_name, the time's units and calendar, and a Gaussian or regular grid of
// whole circles of longitude, its rows as import stores them.
void add_metadata(pillar::ColumnOrigin& o, const pillar::Metadata& m, bool north_first) {
  if (!m.name.empty()) o.name = m.name;
  for (const auto& [key, text] : {std::pair{"units", m.units}, {"standard_name", m.standard_name}, {"long_name", m.long_name}})
    if (!text.empty()) o.atts.emplace_back(key, text);
  if (!m.time_units.empty()) o.time_atts.emplace_back("units", m.time_units);
  if (!m.time_calendar.empty()) o.time_atts.emplace_back("calendar", m.time_calendar);
  if (m.grid != "gaussian" && m.grid != "regular") return;
  o.grid = m.grid;
  if (m.grid == "gaussian") {
    o.lat = pillar::gaussian_latitudes(static_cast<int>(o.jlat));
  } else {
    for (std::int64_t j = 0; j < o.jlat; ++j)
      o.lat.push_back(-90.0 + (static_cast<double>(j) + 0.5) * 180.0 / static_cast<double>(o.jlat));
  }
  if (north_first) std::reverse(o.lat.begin(), o.lat.end());
  for (std::int64_t i = 0; i < o.ilg; ++i)
    o.lon.push_back(m.lon_start.value_or(0.0) + 360.0 * static_cast<double>(i) / static_cast<double>(o.ilg));
  o.lat_atts = kLatAtts;
  o.lon_atts = kLonAtts;
}

// From the labels: the grid's size, the level codes and the steps of each name; from its metadata
// pair, when import wrote one, what the labels cannot hold.
Result<std::map<std::int64_t, pillar::ColumnOrigin>> from_field_file(const char* file, bool north_first) {
  pillar::Reader reader;
  if (!open_file(reader, file, false)) return Failure{};
  std::map<std::int64_t, pillar::ColumnOrigin> origins;
  std::map<std::int64_t, std::int64_t> first_set;  // of each name
  std::map<std::int64_t, std::vector<std::int64_t>> codes;  // the levels of each name's first set
  std::map<std::int64_t, pillar::Metadata> metadata;  // the first pair of each name
  pillar::Pair pair;
  std::int64_t set = 0, pairs = 0, code = 0;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::end) break;
    if (next == pillar::Outcome::fault) {
      report(reader.fault(), file, pairs + 1);
      return Failure{};
    }
    ++pairs;
    const pillar::Label& L = pair.label;
    if (L.holds_text()) {
      if (L.kind == "CHAR")
        if (const auto m = pillar::parse_metadata(pair.text)) metadata.try_emplace(pillar::code_word(L.name), *m);
      continue;
    }
    const bool fresh_set = pair.set != set;
    set = pair.set;
    if (fresh_set) code = pillar::code_word(L.name);
    auto [it, fresh] = origins.try_emplace(code);
    pillar::ColumnOrigin& o = it->second;
    if (fresh) {
      o.name = L.name.substr(0, L.name.find_last_not_of(' ') + 1);
      o.ilg = L.ilg, o.jlat = L.jlat;
      first_set[code] = pair.set;
    }
    if (first_set[code] == pair.set) codes[code].push_back(L.level);
    if (fresh_set) {
      o.steps.push_back(L.step);
      o.times.push_back(static_cast<double>(L.step));
    }
  }
  for (auto& [c, o] : origins) {
    const auto m = metadata.find(c);
    const pillar::Metadata* meta = m != metadata.end() ? &m->second : nullptr;
    // The level values of the pair, when it has one for every code; else the codes.
    pillar::LevelAxis lev = pillar::level_axis(meta, codes[c], "", std::nullopt);
    o.lev_name = std::move(lev.name);
    o.lev = std::move(lev.values);
    o.lev_atts = std::move(lev.atts);
    if (meta) add_metadata(o, *meta, north_first);
  }
  return origins;
}

Result<std::vector<double>> values_of(const NcFile& nc, int var, std::size_t n, const std::string& what) {
  std::vector<double> v(n);
  if (n > 0)
    if (Status read = nc.check(nc_get_var_double(nc.id(), var, v.data()), "reading " + what); !read) return read.failure();
  return v;
}

Result<pillar::TextAttributes> texts(const NcFile& nc, int var, std::initializer_list<const char*> names) {
  pillar::TextAttributes atts;
  for (const char* name : names) {
    Result<std::string> t = nc.get_text(var, name);
    if (!t) return t.failure();
    if (!t->empty()) atts.emplace_back(name, std::move(*t));
  }
  return atts;
}

// A variable's field name, as import gives it without --name: its first 4 characters, upper case.
Result<std::int64_t> code_of(const NcFile& nc, int var) {
  Result<std::string> field_name = nc.get_text(var, "field_name");
  if (!field_name) return field_name.failure();
  std::string code = *field_name;
  if (code.empty()) {
    Result<std::string> name = nc.var_name(var);
    if (!name) return name.failure();
    code = name->substr(0, 4);
  }
  if (code.empty() || code.size() > 4) return std::int64_t{0};
  for (char& c : code) {
    if (c <= ' ' || c > '~') return std::int64_t{0};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return pillar::code_word(code);
}

// What the netCDF variable `var` tells of its field name, when it maps to one.
Status add_origin(const NcFile& nc, int var, bool north_first, std::map<std::int64_t, pillar::ColumnOrigin>& origins) {
  Result<std::vector<int>> var_dims = nc.var_dims(var);
  if (!var_dims) return var_dims.failure();
  const std::vector<int>& dims = *var_dims;
  if (dims.size() < 2 || dims.size() > 4) return {};
  int t = -1, z = -1, y = -1, x = -1;
  for (const int dim : dims) {
    Result<char> r = role(nc, dim);
    if (!r) return r.failure();
    int* slot = *r == 'T' ? &t : *r == 'Z' ? &z : *r == 'Y' ? &y : *r == 'X' ? &x : nullptr;
    if (slot) *slot = dim;
  }
  Result<std::int64_t> code = code_of(nc, var);
  if (!code) return code.failure();
  if (y < 0 || x < 0 || *code == 0 || origins.contains(*code)) return {};
  // Every call below gives a value or a failure, which ends the reading of the origin.
  Failure failed;
  bool ok = true;
  const auto take = [&](auto result, auto& into) {
    if (!ok) return;
    if (!result) {
      ok = false;
      failed = std::move(result.failure());
      return;
    }
    into = std::move(*result);
  };
  const auto len = [&](int dim) {
    std::size_t n = 0;
    take(nc.dim_len(dim), n);
    return n;
  };
  const auto coordinate_of = [&](int dim) {
    int c = -1;
    take(coordinate(nc, dim), c);
    return c;
  };
  pillar::ColumnOrigin o;
  take(nc.var_name(var), o.name);
  take(texts(nc, var, {"units", "standard_name", "long_name"}), o.atts);
  o.jlat = static_cast<std::int64_t>(len(y));
  o.ilg = static_cast<std::int64_t>(len(x));
  if (const int c = coordinate_of(y); ok && c >= 0) {
    take(values_of(nc, c, len(y), "the latitudes"), o.lat);
    take(texts(nc, c, {"standard_name", "long_name", "units"}), o.lat_atts);
    // Rows are stored south first (north first with --north-first), whatever order the file has.
    if (north_first)
      std::sort(o.lat.begin(), o.lat.end(), std::greater<>());
    else
      std::sort(o.lat.begin(), o.lat.end());
  }
  if (const int c = coordinate_of(x); ok && c >= 0) {
    take(values_of(nc, c, len(x), "the longitudes"), o.lon);
    take(texts(nc, c, {"standard_name", "long_name", "units"}), o.lon_atts);
  }
  o.lev_name = "lev";
  if (z >= 0) take(nc.dim_name(z), o.lev_name);
  if (const int c = z >= 0 ? coordinate_of(z) : -1; ok && c >= 0) {
    take(values_of(nc, c, len(z), "the levels"), o.lev);
    take(texts(nc, c, {"standard_name", "long_name", "units", "positive", "axis"}), o.lev_atts);
  } else if (ok) {
    const std::size_t n = z >= 0 ? len(z) : 1;
    for (std::size_t k = 0; ok && k < n; ++k) o.lev.push_back(static_cast<double>(k + 1));
    o.lev_atts = {{"long_name", "level code (label word 4)"}, {"axis", "Z"}};
  }
  const std::size_t nt = t >= 0 ? len(t) : 1;
  const int tc = t >= 0 ? coordinate_of(t) : -1;
  if (ok && tc >= 0) {
    take(values_of(nc, tc, nt, "the times"), o.times);
    take(texts(nc, tc, {"standard_name", "long_name", "units", "calendar"}), o.time_atts);
  }
  if (!ok) return failed;
  // The steps import gives: the time values when they are whole numbers, else the indexes.
  const bool whole = tc >= 0 && std::all_of(o.times.begin(), o.times.end(), [](double v) {
    return std::fabs(v) < 0x1p53 && v == std::round(v);
  });
  for (std::size_t k = 0; k < nt; ++k)
    o.steps.push_back(whole ? static_cast<std::int64_t>(o.times[k]) : static_cast<std::int64_t>(k));
  if (tc < 0) o.times.assign(o.steps.begin(), o.steps.end());
  origins.emplace(*code, std::move(o));
  return {};
}

Result<std::map<std::int64_t, pillar::ColumnOrigin>> from_netcdf(const char* file, bool north_first) {
  Result<NcFile> opened = NcFile::open(file, [&](int fd) -> Status {
    Result<std::uint64_t> size = checked_size(fd, file);
    if (!size) return size.failure();
    return {};
  });
  if (!opened) return opened.failure();
  const NcFile nc = std::move(*opened);
  Result<int> nvars = nc.nvars();
  if (!nvars) return nvars.failure();
  std::map<std::int64_t, pillar::ColumnOrigin> origins;
  for (int var = 0; var < *nvars; ++var)
    if (Status added = add_origin(nc, var, north_first, origins); !added) return added.failure();
  return origins;
}

}  // namespace

Result<std::map<std::string, pillar::ColumnOrigin>> read_origins(const char* file, bool north_first) {
  Result<std::map<std::int64_t, pillar::ColumnOrigin>> read =
      is_netcdf(file) ? from_netcdf(file, north_first) : from_field_file(file, north_first);
  if (!read) return read.failure();
  std::map<std::string, pillar::ColumnOrigin> origins;
  for (auto& [code, origin] : *read) origins.emplace(pillar::word_code(code), std::move(origin));
  return origins;
}

}  // namespace fld::tool
