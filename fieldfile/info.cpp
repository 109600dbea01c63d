// fieldfile info FILE [--stats] [--json]: one line per variable, then one of totals.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "fieldfile/coordinates.h"
#include "fieldfile/dates.h"
#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

// Summarises a field file in two readings. The first goes through its pairs once, gathering them
// into one record per name, kind and grid, with the distinct levels and steps and, on request,
// statistics of the values. The second takes the coordinates from the metadata. The two are joined
// by pair offsets: the offset of the pair that brought the first or last level or step leads to
// its value or date. Output starts after both, so a fault in the pairs gives no partial listing.
constexpr const char* kUsage =
    "Usage: fieldfile info FILE [--stats] [--json]\n"
    "\n"
    "One line per variable of the field file FILE (the fields of one name, kind and grid),\n"
    "from its labels and metadata alone: its name (the variable's, where the metadata\n"
    "gives it, and its code), kind and grid ILG x JLAT (for columns: the points and the\n"
    "grid they came from); its levels, their number with the first and the last, as\n"
    "values in their units where the metadata gives them, else as codes; its steps,\n"
    "their number with the first and the last, as dates where the metadata gives them;\n"
    "its units and the packing densities it is stored at. A line of totals follows.\n"
    "\n"
    "--stats  also reads every value: the minimum, mean and maximum of the finite\n"
    "         values and the count of NaN\n"
    "--json   the same as one JSON object, for scripts\n";

// Distinct values, the first and the last new one as the file brings them. A column file has a
// level per point: a hundred thousand of them in one variable.
struct Seen {
  std::unordered_set<std::int64_t> values;
  std::int64_t first = 0, last = 0;
  // The pair that brought each of the two, for what the metadata says of it.
  std::int64_t first_offset = -1, last_offset = -1;
  // Insertion tells whether v is new, and a repeat changes nothing: levels 1, 2, 3, 1, 2, 3 over
  // two steps leave count 3, first 1 and last 3. last is thus the latest new value, not the latest
  // one read.
  void add(std::int64_t v, std::int64_t offset) {
    if (!values.insert(v).second) return;
    if (values.size() == 1) {
      first = v;
      first_offset = offset;
    }
    last = v;
    last_offset = offset;
  }
};

// The grid and word7 come from the first pair of the variable. values counts points by the labels,
// while finite and nans count values read, so they stay 0 without --stats; lo and hi mean
// something just when finite is above 0.
struct Variable {
  std::string name, kind;
  std::int64_t ilg = 0, jlat = 0, word7 = 0;
  Seen levels, steps;
  std::vector<std::int64_t> densities;
  std::int64_t pairs = 0, values = 0, finite = 0, nans = 0;
  double lo = 0.0, hi = 0.0, sum = 0.0;
};

using Key = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;

// index holds positions, not pointers, because vars moves its elements as it grows; for the same
// reason the reference returned is good until the next new variable. The vector keeps the order in
// which the file brings the variables. One name on two grids makes two entries.
Variable& variable_of(std::vector<Variable>& vars, std::map<Key, std::size_t>& index,
                      const pillar::Label& L) {
  const auto [at, added] = index.try_emplace(Key{L.name, L.kind, L.ilg, L.jlat}, vars.size());
  if (!added) return vars[at->second];
  Variable& v = vars.emplace_back();
  v.name = L.name;
  v.kind = L.kind;
  v.ilg = L.ilg;
  v.jlat = L.jlat;
  v.word7 = L.word7;
  return v;
}

// The first finite value sets both bounds, as the initial 0 would be a wrong minimum for positive
// data. From 5, NaN, infinity and 7 come lo 5, hi 7, sum 12, finite 2 and nans 1; the infinity is
// in none of them.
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
}

std::string densities_text(const std::vector<std::int64_t>& d) {
  std::string s;
  for (const std::int64_t k : d) {
    if (!s.empty()) s += ',';
    s += std::to_string(k);
  }
  return s;
}

// The result is copied into a string because out, the buffer handed to printable, ends with this
// function.
std::string code(const std::string& c) {
  char out[4];
  const auto shown = shown_code(c);
  return std::string(printable({shown.data(), 4}, out));
}

std::string shown_text(const std::string& text) {
  std::string out(text.size(), ' ');
  return std::string(printable(text, out));
}

// A coordinate value as a user writes it: whole numbers in full (100000, not 1e+05), others in
// the shortest text that reads back as the same value.
std::string number(double x) {
  // Below 1e15 a double holds every whole number exactly, so no digits are invented and the text
  // fits the buffer. 100000 gives 100000, while 0.5 and NaN fail the first test and infinity the
  // second, and go to shortest.
  if (x == std::floor(x) && std::fabs(x) < 1e15) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", x);
    return text;
  }
  std::array<char, 32> buf;
  return std::string(shortest(x, buf));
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

std::string plural(std::int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// What the metadata says of one variable: null members where it says nothing.
struct Described {
  // axes points into the Coordinates given to described, so that object must outlive this one. The
  // levels and dates may be half filled when their flag is false and are to be read just when it
  // is true.
  const FieldAxes* axes = nullptr;
  bool level_values = false;  // the first and last level as values in their units
  double first_level = 0, last_level = 0;
  bool dates = false;
  std::string first_date, last_date;
};

Described described(const Variable& v, const Coordinates& c) {
  Described d;
  d.axes = c.of(v.name);
  if (!d.axes) return d;
  const FieldAxes& a = *d.axes;
  const auto level_at = [&](std::int64_t offset, double& value) {
    const PairPlace* p = c.place(offset);
    if (!p || p->level >= a.levels.size()) return false;
    value = a.levels[p->level];
    return true;
  };
  // Both ends must be found, or the listing falls back to codes. Each offset leads to a place,
  // whose level index is checked against the axis before use.
  d.level_values = !a.column && !a.level_units.empty() &&
                   level_at(v.levels.first_offset, d.first_level) &&
                   level_at(v.levels.last_offset, d.last_level);
  // In a column file the label's level tells points apart, so the first and last level come from
  // the axis itself.
  if (a.column && !a.level_units.empty() && !a.levels.empty()) {
    d.level_values = true;
    d.first_level = a.levels.front();
    d.last_level = a.levels.back();
  }
  TimeAxis axis;
  std::string why;
  // A time unit or calendar that time_axis does not accept is no error: why is dropped and the
  // steps are shown as numbers.
  if (a.has_time && !a.time_units.empty() && time_axis(a.time_units, a.calendar, axis, why)) {
    const auto date_at = [&](std::int64_t offset, std::string& text) {
      const PairPlace* p = c.place(offset);
      DateTime when;
      if (!p || p->time >= a.times.size() || !date_of(axis, a.times[p->time], when)) return false;
      text = date_text(when);
      return true;
    };
    d.dates =
        date_at(v.steps.first_offset, d.first_date) && date_at(v.steps.last_offset, d.last_date);
  }
  return d;
}

// The text of each column of one variable's line.
std::vector<std::string> cells(const Variable& v, const Described& d, bool stats) {
  const FieldAxes* a = d.axes;
  const bool column = a && a->column;
  std::vector<std::string> row;
  row.push_back(a && !a->name.empty() ? shown_text(a->name) : code(v.name));
  row.push_back(code(v.name));
  row.push_back(code(v.kind));
  // For columns word7 packs the grid as ILG times 1000 plus JLAT: 128064 gives 128 x 64.
  row.push_back(column ? std::to_string(a->points) + " points of " +
                             std::to_string(v.word7 / 1000) + " x " + std::to_string(v.word7 % 1000)
                       : std::to_string(v.ilg) + " x " + std::to_string(v.jlat));
  std::string levels =
      column ? std::to_string(v.ilg) + " per column" : std::to_string(v.levels.values.size());
  // level_values is true just when described found axes, so a is not null here. A column shows its
  // range even if both ends are equal.
  if (d.level_values) {
    levels += (column ? ", " : " ") + shown_text(a->level_name) + " " + number(d.first_level);
    if (d.last_level != d.first_level || column) levels += " ... " + number(d.last_level);
    levels += " " + shown_text(a->level_units);
  } else if (!column) {
    levels += " " + std::to_string(v.levels.first);
    if (v.levels.values.size() > 1) levels += " ... " + std::to_string(v.levels.last);
  }
  row.push_back(levels);
  row.push_back(std::to_string(v.steps.values.size()));
  row.push_back(d.dates ? d.first_date : std::to_string(v.steps.first));
  row.push_back(d.dates ? d.last_date : std::to_string(v.steps.last));
  row.push_back(a && !a->units.empty() ? shown_text(a->units) : "-");
  row.push_back(densities_text(v.densities));
  if (stats) {
    char text[3][32];
    // Without a finite value the mean would be 0 / 0, so dashes stand in; the NaN count is still
    // given.
    if (v.finite == 0) {
      row.insert(row.end(), {"-", "-", "-"});
    } else {
      std::snprintf(text[0], sizeof text[0], "%.7g", v.lo);
      std::snprintf(text[1], sizeof text[1], "%.7g", v.sum / static_cast<double>(v.finite));
      std::snprintf(text[2], sizeof text[2], "%.7g", v.hi);
      row.insert(row.end(), {text[0], text[1], text[2]});
    }
    row.push_back(std::to_string(v.nans));
  }
  return row;
}

// The lines of a table, each column as wide as its widest cell: text to the left, numbers to
// the right.
void print_table(const std::vector<std::vector<std::string>>& rows, Listing& out) {
  // Widths are found in a first pass over all rows, so the padding below never has a negative
  // length. Column 5 holds the step count and columns from 10 on the statistics, which are
  // numbers.
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    width.resize(std::max(width.size(), row.size()));
    for (std::size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
  }
  // NAME CODE KIND GRID LEVELS to the left, the steps and dates to the left, UNITS PACK too.
  const auto right = [](std::size_t k) { return k == 5 || k >= 10; };
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::string pad(width[k] - row[k].size(), ' ');
      if (k > 0) line += "  ";
      // Left-aligned text in the last column gets no padding, which avoids blanks at the end of
      // the line.
      line += right(k) ? pad + row[k] : row[k] + (k + 1 < row.size() ? pad : "");
    }
    out.line(line);
  }
}

void print_json(const char* file, const std::vector<Variable>& vars,
                const std::vector<Described>& about, std::int64_t pairs, std::int64_t texts,
                std::int64_t values, std::int64_t nans, bool stats, Listing& out) {
  std::string name(std::string_view(file).size(), ' ');
  out.line("{");
  out.line("  \"file\": " + json_string(std::string(printable(file, name))) + ",");
  out.line("  \"variables\": [");
  for (std::size_t k = 0; k < vars.size(); ++k) {
    const Variable& v = vars[k];
    const Described& d = about[k];
    const FieldAxes* a = d.axes;
    const auto range = [](const Seen& s) {
      return "{\"count\": " + std::to_string(s.values.size()) +
             ", \"first\": " + std::to_string(s.first) + ", \"last\": " + std::to_string(s.last) +
             "}";
    };
    // JSON has no NaN, so a variable without finite values gets null. The mean's 0 / 0 is still
    // computed for the argument, but its result is dropped here.
    const auto stat = [&](double x) { return v.finite == 0 ? std::string("null") : number(x); };
    out.line("    {\"name\": " + json_string(code(v.name)) +
             ", \"kind\": " + json_string(code(v.kind)) + ", \"ilg\": " + std::to_string(v.ilg) +
             ", \"jlat\": " + std::to_string(v.jlat) + ", \"pairs\": " + std::to_string(v.pairs) +
             ",");
    // The optional members each end in a comma, which is right because levels, steps and densities
    // always follow them.
    if (a) {
      std::string line = "     \"variable\": " + json_string(shown_text(a->name)) +
                         ", \"units\": " + json_string(shown_text(a->units)) + ",";
      if (a->column)
        line += " \"column\": {\"points\": " + std::to_string(a->points) + ", \"grid\": [" +
                std::to_string(v.word7 / 1000) + ", " + std::to_string(v.word7 % 1000) + "]},";
      out.line(line);
    }
    if (d.level_values)
      out.line("     \"level_values\": {\"name\": " + json_string(shown_text(a->level_name)) +
               ", \"units\": " + json_string(shown_text(a->level_units)) + ", \"first\": " +
               number(d.first_level) + ", \"last\": " + number(d.last_level) + "},");
    if (d.dates)
      out.line("     \"dates\": {\"first\": " + json_string(d.first_date) +
               ", \"last\": " + json_string(d.last_date) + "},");
    out.line("     \"levels\": " + range(v.levels) + ",");
    out.line("     \"steps\": " + range(v.steps) + ",");
    std::string last = "     \"densities\": [" + densities_text(v.densities) +
                       "], \"values\": " + std::to_string(v.values);
    if (stats)
      last += ", \"min\": " + stat(v.lo) +
              ", \"mean\": " + stat(v.sum / static_cast<double>(v.finite)) +
              ", \"max\": " + stat(v.hi) + ", \"nan\": " + std::to_string(v.nans);
    out.line(last + "}" + (k + 1 < vars.size() ? "," : ""));
  }
  out.line("  ],");
  out.line("  \"totals\": {\"variables\": " + std::to_string(vars.size()) +
           ", \"pairs\": " + std::to_string(pairs) + ", \"text_pairs\": " + std::to_string(texts) +
           ", \"values\": " + std::to_string(values) +
           (stats ? ", \"nan\": " + std::to_string(nans) : std::string()) + "}");
  out.line("}");
}

}  // namespace

int info(std::span<char* const> args) {
  Listing out;
  const char* file = nullptr;
  bool json = false, stats = false;
  for (const char* arg : args) {
    const std::string_view a = arg;
    if (a == "--help") {
      print_help(kUsage);
      return kFine;
    }
    if (a == "--json") {
      json = true;
    } else if (a == "--stats") {
      stats = true;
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
  if (!open_file(reader, file, false, stats, !stats)) return kFaulty;
  std::vector<Variable> vars;
  std::map<Key, std::size_t> index;
  pillar::Pair pair;
  std::int64_t pairs = 0, texts = 0, values = 0;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::end) break;
    if (next == pillar::Outcome::fault) {
      // pairs counts the ones read whole, so the faulty one is pairs + 1, counting from 1.
      report(reader.fault(), file, pairs + 1);
      return kFaulty;
    }
    ++pairs;
    // Text pairs count in the totals but make no variable.
    if (pair.label.holds_text()) {
      ++texts;
      continue;
    }
    Variable& v = variable_of(vars, index, pair.label);
    ++v.pairs;
    v.levels.add(pair.label.level, pair.offset);
    v.steps.add(pair.label.step, pair.offset);
    if (std::find(v.densities.begin(), v.densities.end(), pair.label.density) == v.densities.end())
      v.densities.push_back(pair.label.density);
    // The division tests for overflow before multiplying: 96 x 48 gives 4608, while a size of 0 or
    // below, or a product beyond 64 bits, counts as 0.
    const std::int64_t n =
        pair.label.ilg > 0 && pair.label.jlat > 0 && pair.label.ilg <= INT64_MAX / pair.label.jlat
            ? pair.label.ilg * pair.label.jlat
            : 0;
    v.values += n;
    values += n;
    if (stats) add_values(v, pair.values);
  }
  // A file whose sets make no dataset is still listed, from its labels alone.
  Coordinates c;
  pillar::Fault fault;
  // A failed read may leave c partly filled, so it is emptied and no half-read coordinates reach
  // the listing.
  if (!read_coordinates(file, c, fault)) c = {};
  // about[k] describes vars[k], and both forms of output rely on that.
  std::vector<Described> about;
  for (const Variable& v : vars) about.push_back(described(v, c));
  std::int64_t nans = 0;
  for (const Variable& v : vars) nans += v.nans;
  if (json) {
    print_json(file, vars, about, pairs, texts, values, nans, stats, out);
  } else {
    std::vector<std::vector<std::string>> rows = {
        {"NAME", "CODE", "KIND", "GRID", "LEVELS", "STEPS", "FIRST", "LAST", "UNITS", "PACK"}};
    // The added titles must match the four cells that cells appends with stats, in number and
    // order.
    if (stats) rows[0].insert(rows[0].end(), {"MIN", "MEAN", "MAX", "NAN"});
    for (std::size_t k = 0; k < vars.size(); ++k) rows.push_back(cells(vars[k], about[k], stats));
    print_table(rows, out);
    out.line(plural(static_cast<std::int64_t>(vars.size()), "variable") + ", " +
             plural(pairs, "pair") + " (" + std::to_string(texts) + " text), " +
             plural(values, "value") + (stats ? ", " + std::to_string(nans) + " NaN" : ""));
  }
  out.flush();
  return kFine;
}

}  // namespace fld::tool
