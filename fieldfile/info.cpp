// fieldfile info FILE [--json]: one line per variable, then one of totals.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile info FILE [--json]\n"
    "\n"
    "One line per variable of the field file FILE (the fields of one name, kind and grid):\n"
    "its name, kind and grid ILG x JLAT; its number of levels with the first and the last;\n"
    "its number of steps with the first and the last (first and last as the file brings\n"
    "them); the packing densities it is stored at; the minimum, mean and maximum of its\n"
    "finite values and the count of NaN. A line of totals follows.\n"
    "\n"
    "--json  the same as one JSON object, for scripts\n";

// Distinct values, the first and the last new one as the file brings them. A column file has a
// level per point: a hundred thousand of them in one variable.
struct Seen {
  std::unordered_set<std::int64_t> values;
  std::int64_t first = 0, last = 0;
  void add(std::int64_t v) {
    if (!values.insert(v).second) return;
    if (values.size() == 1) first = v;
    last = v;
  }
};

struct Variable {
  std::string name, kind;
  std::int64_t ilg = 0, jlat = 0;
  Seen levels, steps;
  std::vector<std::int64_t> densities;
  std::int64_t pairs = 0, values = 0, finite = 0, nans = 0;
  double lo = 0.0, hi = 0.0, sum = 0.0;
};

using Key = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;

Variable& variable_of(std::vector<Variable>& vars, std::map<Key, std::size_t>& index,
                      const pillar::Label& L) {
  const auto [at, added] = index.try_emplace(Key{L.name, L.kind, L.ilg, L.jlat}, vars.size());
  if (!added) return vars[at->second];
  Variable& v = vars.emplace_back();
  v.name = L.name;
  v.kind = L.kind;
  v.ilg = L.ilg;
  v.jlat = L.jlat;
  return v;
}

void add_values(Variable& v, std::span<const double> values) {
  for (const double x : values) {
    if (std::isnan(x)) {
      ++v.nans;
      continue;
    }
    if (!std::isfinite(x)) continue;
    v.lo = v.finite == 0 ? x : std::min(v.lo, x);
    v.hi = v.finite == 0 ? x : std::max(v.hi, x);
    v.sum += x;
    ++v.finite;
  }
  v.values += static_cast<std::int64_t>(values.size());
}

std::string densities_text(const std::vector<std::int64_t>& d) {
  std::string s;
  for (const std::int64_t k : d) {
    if (!s.empty()) s += ',';
    s += std::to_string(k);
  }
  return s;
}

std::string code(const std::string& c) {
  char out[4];
  const auto shown = shown_code(c);
  return std::string(printable({shown.data(), 4}, out));
}

// A JSON string of printable ASCII: only quotes and backslashes need escaping.
std::string json_string(const std::string& text) {
  std::string s = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string json_number(double x) {
  std::array<char, 32> buf;
  return std::string(shortest(x, buf));
}

std::string plural(std::int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void print_table(const std::vector<Variable>& vars, Listing& out) {
  out.format("%-4s %-4s %13s %6s %10s %10s %6s %10s %10s %5s %14s %14s %14s %8s", "NAME", "KIND",
             "GRID", "LEVELS", "FIRST", "LAST", "STEPS", "FIRST", "LAST", "PACK", "MIN", "MEAN",
             "MAX", "NAN");
  for (const Variable& v : vars) {
    char grid[48], stats[64];
    std::snprintf(grid, sizeof grid, "%" PRId64 " x %" PRId64, v.ilg, v.jlat);
    if (v.finite == 0)
      std::snprintf(stats, sizeof stats, "%14s %14s %14s", "-", "-", "-");
    else
      std::snprintf(stats, sizeof stats, "%14.7g %14.7g %14.7g", v.lo,
                    v.sum / static_cast<double>(v.finite), v.hi);
    out.format("%-4s %-4s %13s %6zu %10" PRId64 " %10" PRId64 " %6zu %10" PRId64 " %10" PRId64
               " %5s %s %8" PRId64,
               code(v.name).c_str(), code(v.kind).c_str(), grid, v.levels.values.size(),
               v.levels.first, v.levels.last, v.steps.values.size(), v.steps.first, v.steps.last,
               densities_text(v.densities).c_str(), stats, v.nans);
  }
}

void print_json(const char* file, const std::vector<Variable>& vars, std::int64_t pairs,
                std::int64_t texts, std::int64_t values, std::int64_t nans, Listing& out) {
  std::string name(std::string_view(file).size(), ' ');
  out.line("{");
  out.line("  \"file\": " + json_string(std::string(printable(file, name))) + ",");
  out.line("  \"variables\": [");
  for (std::size_t k = 0; k < vars.size(); ++k) {
    const Variable& v = vars[k];
    const auto range = [](const Seen& s) {
      return "{\"count\": " + std::to_string(s.values.size()) +
             ", \"first\": " + std::to_string(s.first) + ", \"last\": " + std::to_string(s.last) +
             "}";
    };
    const auto stat = [&](double x) {
      return v.finite == 0 ? std::string("null") : json_number(x);
    };
    out.line("    {\"name\": " + json_string(code(v.name)) +
             ", \"kind\": " + json_string(code(v.kind)) + ", \"ilg\": " + std::to_string(v.ilg) +
             ", \"jlat\": " + std::to_string(v.jlat) + ", \"pairs\": " + std::to_string(v.pairs) +
             ",");
    out.line("     \"levels\": " + range(v.levels) + ",");
    out.line("     \"steps\": " + range(v.steps) + ",");
    out.line("     \"densities\": [" + densities_text(v.densities) +
             "], \"values\": " + std::to_string(v.values) + ", \"min\": " + stat(v.lo) +
             ", \"mean\": " + stat(v.sum / static_cast<double>(v.finite)) +
             ", \"max\": " + stat(v.hi) + ", \"nan\": " + std::to_string(v.nans) + "}" +
             (k + 1 < vars.size() ? "," : ""));
  }
  out.line("  ],");
  out.line("  \"totals\": {\"variables\": " + std::to_string(vars.size()) +
           ", \"pairs\": " + std::to_string(pairs) + ", \"text_pairs\": " + std::to_string(texts) +
           ", \"values\": " + std::to_string(values) + ", \"nan\": " + std::to_string(nans) + "}");
  out.line("}");
}

}  // namespace

int info(std::span<char* const> args) {
  Listing out;
  const char* file = nullptr;
  bool json = false;
  for (const char* arg : args) {
    const std::string_view a = arg;
    if (a == "--help") {
      print_help(kUsage);
      return kFine;
    }
    if (a == "--json") {
      json = true;
    } else if (a.starts_with("--") || file) {
      complain("info: unexpected argument '%s' (fieldfile info --help)", arg);
      return kBadUsage;
    } else {
      file = arg;
    }
  }
  if (!file) {
    complain("info takes a FILE (fieldfile info --help)");
    return kBadUsage;
  }
  pillar::Reader reader;
  if (!open_file(reader, file, false)) return kFaulty;
  std::vector<Variable> vars;
  std::map<Key, std::size_t> index;
  pillar::Pair pair;
  std::int64_t pairs = 0, texts = 0;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::end) break;
    if (next == pillar::Outcome::fault) {
      report(reader.fault(), file, pairs + 1);
      return kFaulty;
    }
    ++pairs;
    if (pair.label.holds_text()) {
      ++texts;
      continue;
    }
    Variable& v = variable_of(vars, index, pair.label);
    ++v.pairs;
    v.levels.add(pair.label.level);
    v.steps.add(pair.label.step);
    if (std::find(v.densities.begin(), v.densities.end(), pair.label.density) == v.densities.end())
      v.densities.push_back(pair.label.density);
    add_values(v, pair.values);
  }
  std::int64_t values = 0, nans = 0;
  for (const Variable& v : vars) {
    values += v.values;
    nans += v.nans;
  }
  if (json) {
    print_json(file, vars, pairs, texts, values, nans, out);
  } else {
    print_table(vars, out);
    out.line(plural(static_cast<std::int64_t>(vars.size()), "variable") + ", " +
             plural(pairs, "pair") + " (" + std::to_string(texts) + " text), " +
             plural(values, "value") + ", " + std::to_string(nans) + " NaN");
  }
  out.flush();
  return kFine;
}

}  // namespace fld::tool
