// export --grid-from: the grid, levels, times, names and units of the file columns were made from.
#include "fieldfile/origins.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>

#include <pillar/cf.h>
#include <pillar/dataset.h>
#include <pillar/metadata.h>
#include "fieldfile/classic_overrun.h"
#include "fieldfile/fieldfile.h"
#include "fieldfile/netcdf_cf.h"
#include "fieldfile/netcdf_file.h"

namespace fld::tool {
namespace {

bool is_netcdf(const char* file) {
  char head[8] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(head, sizeof head);
  if (in.gcount() >= 4 && std::memcmp(head, "CDF", 3) == 0 &&
      (head[3] == 1 || head[3] == 2 || head[3] == 5))
    return true;
  return in.gcount() == 8 && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0;
}

const pillar::TextAttributes kLatAtts = {
    {"standard_name", "latitude"}, {"long_name", "latitude"}, {"units", "degrees_north"}};
const pillar::TextAttributes kLonAtts = {
    {"standard_name", "longitude"}, {"long_name", "longitude"}, {"units", "degrees_east"}};

// What a name's metadata pair adds to its labels and levels: the variable's name, units,
// standard_name and long_name, the time's units and calendar, and a Gaussian or regular grid of
// whole circles of longitude, its rows as import stores them.
void add_metadata(pillar::ColumnOrigin& o, const pillar::Metadata& m, bool north_first) {
  if (!m.name.empty()) o.name = m.name;
  for (const auto& [key, text] : {std::pair{"units", m.units},
                                  {"standard_name", m.standard_name},
                                  {"long_name", m.long_name}})
    if (!text.empty()) o.atts.emplace_back(key, text);
  if (!m.time_units.empty()) o.time_atts.emplace_back("units", m.time_units);
  if (!m.time_calendar.empty()) o.time_atts.emplace_back("calendar", m.time_calendar);
  if (m.grid != "gaussian" && m.grid != "regular") return;
  // No columns can come from so many rows (label word 7 places them on grids of under 1000).
  if (m.grid == "gaussian" && o.jlat > pillar::kMaxGaussianRows) return;
  o.grid = m.grid;
  if (m.grid == "gaussian") {
    o.lat = pillar::gaussian_latitudes(static_cast<int>(o.jlat));
  } else {
    for (std::int64_t j = 0; j < o.jlat; ++j)
      o.lat.push_back(-90.0 + (static_cast<double>(j) + 0.5) * 180.0 / static_cast<double>(o.jlat));
  }
  if (north_first) std::reverse(o.lat.begin(), o.lat.end());
  for (std::int64_t i = 0; i < o.ilg; ++i)
    o.lon.push_back(m.lon_start.value_or(0.0) +
                    360.0 * static_cast<double>(i) / static_cast<double>(o.ilg));
  o.lat_atts = kLatAtts;
  o.lon_atts = kLonAtts;
}

// From the labels: the grid's size, the level codes and the steps of each name; from its metadata
// pair, when import wrote one, what the labels cannot hold.
Result<std::map<std::int64_t, pillar::ColumnOrigin>> from_field_file(const char* file,
                                                                     bool north_first) {
  pillar::Reader reader;
  if (!open_file(reader, file, false)) return Failure{};
  std::map<std::int64_t, pillar::ColumnOrigin> origins;
  std::map<std::int64_t, std::int64_t> first_set;           // of each name
  std::map<std::int64_t, std::vector<std::int64_t>> codes;  // the levels of each name's first set
  std::map<std::int64_t, pillar::Metadata> metadata;        // the first pair of each name
  // The pieces of the metadata that keeps variables whole, by field name and piece.
  std::map<std::string, std::map<std::int64_t, std::string>> pieces;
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
      if (L.kind != "CHAR") continue;
      if (const auto body = pillar::metadata_body(pair.text))
        pieces[L.name.substr(0, L.name.find_last_not_of(' ') + 1)].try_emplace(L.level, *body);
      else if (const auto m = pillar::parse_metadata(pair.text))
        metadata.try_emplace(pillar::code_word(L.name), *m);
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
  pillar::CfMetadata kept;
  for (const auto& [code, parts] : pieces) {
    std::string text;
    for (const auto& [k, body] : parts) text += body;
    pillar::add_metadata(kept, code, text);
  }
  for (auto& [key, origin] : pillar::cf_origins(kept))
    origins[pillar::code_word(key)] = std::move(origin);
  return origins;
}

// The origins of the variables import would write, as the metadata it would write keeps them.
Result<std::map<std::int64_t, pillar::ColumnOrigin>> from_netcdf(const char* file) {
  Result<NcFile> opened = NcFile::open(file, [&](int fd) -> Status {
    Result<std::uint64_t> size = checked_size(fd, file);
    if (!size) return size.failure();
    return {};
  });
  if (!opened) return opened.failure();
  const NcFile nc = std::move(*opened);
  pillar::CfOptions o;
  o.in = file;
  o.only_mappable = true;
  Result<NcHeader> header = read_header(nc, o);
  if (!header) return header.failure();
  pillar::CfPlan plan;
  std::string error;
  if (!pillar::cf_plan(header->dataset, o, plan, error)) return failure("%s", error.c_str());
  pillar::CfMetadata kept;
  for (const pillar::CfField& f : plan.fields) pillar::add_metadata(kept, f.code, f.metadata);
  std::map<std::int64_t, pillar::ColumnOrigin> origins;
  for (auto& [key, origin] : pillar::cf_origins(kept))
    origins.emplace(pillar::code_word(key), std::move(origin));
  return origins;
}

}  // namespace

Result<std::map<std::string, pillar::ColumnOrigin>> read_origins(const char* file,
                                                                 bool north_first) {
  Result<std::map<std::int64_t, pillar::ColumnOrigin>> read =
      is_netcdf(file) ? from_netcdf(file) : from_field_file(file, north_first);
  if (!read) return read.failure();
  std::map<std::string, pillar::ColumnOrigin> origins;
  for (auto& [code, origin] : *read) origins.emplace(pillar::word_code(code), std::move(origin));
  return origins;
}

}  // namespace fld::tool
