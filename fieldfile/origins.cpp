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

// From the labels alone: the grid's size, the level codes and the steps of each name. Import's
// text pair of a variable's metadata, written before its first set, is where its real levels,
// units and names would come in.
std::map<std::int64_t, Origin> from_field_file(const char* file) {
  pillar::Reader reader;
  if (!open_file(reader, file, false)) throw Failure("");
  std::map<std::int64_t, Origin> origins;
  std::map<std::int64_t, std::int64_t> first_level;  // of each name's first set
  pillar::Pair pair;
  std::int64_t set = 0, pairs = 0, code = 0;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::end) break;
    if (next == pillar::Outcome::fault) {
      report(reader.fault(), file, pairs + 1);
      throw Failure("");
    }
    ++pairs;
    const pillar::Label& L = pair.label;
    if (L.holds_text()) continue;
    const bool fresh_set = pair.set != set;
    set = pair.set;
    if (fresh_set) code = pillar::code_word(L.name);
    auto [it, fresh] = origins.try_emplace(code);
    Origin& o = it->second;
    if (fresh) {
      o.name = L.name.substr(0, L.name.find_last_not_of(' ') + 1);
      o.ilg = L.ilg, o.jlat = L.jlat;
      o.lev_name = "lev";
      o.lev_atts = {{"long_name", "level code (label word 4)"}, {"axis", "Z"}};
      first_level[code] = pair.set;
    }
    if (first_level[code] == pair.set) o.lev.push_back(static_cast<double>(L.level));
    if (fresh_set) {
      o.steps.push_back(L.step);
      o.times.push_back(static_cast<double>(L.step));
    }
  }
  return origins;
}

std::vector<double> values_of(const NcFile& nc, int var, std::size_t n, const std::string& what) {
  std::vector<double> v(n);
  if (n > 0) nc.check(nc_get_var_double(nc.id(), var, v.data()), "reading " + what);
  return v;
}

Attributes texts(const NcFile& nc, int var, std::initializer_list<const char*> names) {
  Attributes atts;
  for (const char* name : names)
    if (std::string t = nc.get_text(var, name); !t.empty()) atts.emplace_back(name, std::move(t));
  return atts;
}

// A variable's field name, as import gives it without --name: its first 4 characters, upper case.
std::int64_t code_of(const NcFile& nc, int var) {
  std::string code = nc.get_text(var, "field_name");
  if (code.empty()) code = nc.var_name(var).substr(0, 4);
  if (code.empty() || code.size() > 4) return 0;
  for (char& c : code) {
    if (c <= ' ' || c > '~') return 0;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return pillar::code_word(code);
}

std::map<std::int64_t, Origin> from_netcdf(const char* file, bool north_first) {
  NcFile nc = NcFile::open(file, [&](int fd) { checked_size(fd, file); });
  std::map<std::int64_t, Origin> origins;
  for (int var = 0; var < nc.nvars(); ++var) {
    const std::vector<int> dims = nc.var_dims(var);
    if (dims.size() < 2 || dims.size() > 4) continue;
    int t = -1, z = -1, y = -1, x = -1;
    for (const int dim : dims) {
      const char r = role(nc, dim);
      int* slot = r == 'T' ? &t : r == 'Z' ? &z : r == 'Y' ? &y : r == 'X' ? &x : nullptr;
      if (slot) *slot = dim;
    }
    const std::int64_t code = code_of(nc, var);
    if (y < 0 || x < 0 || code == 0 || origins.contains(code)) continue;
    Origin o;
    o.name = nc.var_name(var);
    o.atts = texts(nc, var, {"units", "standard_name", "long_name"});
    o.jlat = static_cast<std::int64_t>(nc.dim_len(y));
    o.ilg = static_cast<std::int64_t>(nc.dim_len(x));
    if (const int c = coordinate(nc, y); c >= 0) {
      o.lat = values_of(nc, c, nc.dim_len(y), "the latitudes");
      o.lat_atts = texts(nc, c, {"standard_name", "long_name", "units"});
      // Rows are stored south first (north first with --north-first), whatever order the file has.
      if (north_first)
        std::sort(o.lat.begin(), o.lat.end(), std::greater<>());
      else
        std::sort(o.lat.begin(), o.lat.end());
    }
    if (const int c = coordinate(nc, x); c >= 0) {
      o.lon = values_of(nc, c, nc.dim_len(x), "the longitudes");
      o.lon_atts = texts(nc, c, {"standard_name", "long_name", "units"});
    }
    o.lev_name = z >= 0 ? nc.dim_name(z) : "lev";
    if (const int c = z >= 0 ? coordinate(nc, z) : -1; c >= 0) {
      o.lev = values_of(nc, c, nc.dim_len(z), "the levels");
      o.lev_atts = texts(nc, c, {"standard_name", "long_name", "units", "positive", "axis"});
    } else {
      const std::size_t n = z >= 0 ? nc.dim_len(z) : 1;
      for (std::size_t k = 0; k < n; ++k) o.lev.push_back(static_cast<double>(k + 1));
      o.lev_atts = {{"long_name", "level code (label word 4)"}, {"axis", "Z"}};
    }
    const std::size_t nt = t >= 0 ? nc.dim_len(t) : 1;
    const int tc = t >= 0 ? coordinate(nc, t) : -1;
    if (tc >= 0) {
      o.times = values_of(nc, tc, nt, "the times");
      o.time_atts = texts(nc, tc, {"standard_name", "long_name", "units", "calendar"});
    }
    // The steps import gives: the time values when they are whole numbers, else the indexes.
    const bool whole = tc >= 0 && std::all_of(o.times.begin(), o.times.end(), [](double v) {
      return std::fabs(v) < 0x1p53 && v == std::round(v);
    });
    for (std::size_t k = 0; k < nt; ++k)
      o.steps.push_back(whole ? static_cast<std::int64_t>(o.times[k]) : static_cast<std::int64_t>(k));
    if (tc < 0) o.times.assign(o.steps.begin(), o.steps.end());
    origins.emplace(code, std::move(o));
  }
  return origins;
}

}  // namespace

std::map<std::int64_t, Origin> read_origins(const char* file, bool north_first) {
  return is_netcdf(file) ? from_netcdf(file, north_first) : from_field_file(file);
}

}  // namespace fld::tool
