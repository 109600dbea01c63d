// fieldfile select IN OUT [choices]: the chosen pairs of IN, copied byte for byte into OUT, the
// metadata narrowed to the steps and levels copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <pillar/cf.h>
#include <pillar/metadata.h>

#include "fieldfile/coordinates.h"
#include "fieldfile/dates.h"
#include "fieldfile/fieldfile.h"
#include "fieldfile/narrow.h"

namespace fld::tool {
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile select IN OUT [--name LIST] [--level LIST] [--step LIST]\n"
    "                        [--timestep LIST] [--date LIST] [--kind LIST]\n"
    "                        [--text-pairs drop|keep] [--list] [--force]\n"
    "\n"
    "Copies the chosen label and data record pairs of the field file IN into OUT, byte for\n"
    "byte and in their order: nothing is decoded or packed again; the metadata pairs alone\n"
    "are narrowed to the steps, levels and names copied. A field is chosen when it\n"
    "matches every choice given; each choice is a comma-separated list of which any entry\n"
    "may match. --level, --step and --timestep take numbers and ranges: 6-48 is 6 to 48,\n"
    "6-48/6 is 6, 12, ... 48 (a range may run downwards: 1000-500/250 is 1000, 750 and\n"
    "500). --kind\n"
    "takes codes of up to 4 characters (GRID, ZONL, SPEC, FOUR). --name takes field\n"
    "names (TA), or the netCDF variable names (ta) whose metadata the file keeps, in\n"
    "any case.\n"
    "--step takes label steps (word 2, often hours); --timestep takes time steps by their\n"
    "place, 1 for the first step the file's fields hold, as cdo seltimestep counts them.\n"
    "--date takes dates and periods on the time axis the metadata keeps, in its calendar:\n"
    "2020-01-01T06 (the hour), 2020-01-01 (the day), 2020-01 (the month), and ranges\n"
    "2020-01-01/2020-01-31 (from the start of the first to the end of the last).\n"
    "--level takes level codes (label word 4), or the level coordinate's values where no\n"
    "code matches: 85000 on a pressure axis in Pa; a value may carry its units (850hPa,\n"
    "85000Pa, 2m, 0.5km) and may be a real number (0.995).\n"
    "\n"
    "--text-pairs keep   LABL and CHAR pairs are copied whatever the choices (the default)\n"
    "--text-pairs drop   they are left out\n"
    "--list              prints the pairs that would be copied and writes nothing\n"
    "--force             replaces an existing OUT\n"
    "\n"
    "OUT is written under a temporary name beside it and renamed at the end, so it is whole\n"
    "or as it was. When no field is chosen nothing is written and the status is 1, and the\n"
    "message lists the fields the file holds with their levels and steps or dates.\n";

// A list of numbers and ranges, as given to --level or --step.
struct Range {
  // `from` above `to` is a range that runs downwards. `by` stays 1 unless a step is given.
  std::int64_t from = 0, to = 0, by = 1;
  bool holds(std::int64_t x) const {
    const std::int64_t lo = std::min(from, to), hi = std::max(from, to);
    if (x < lo || x > hi) return false;
    // Counted from `from`; unsigned, since a range may span more than an int64 holds.
    const std::uint64_t ux = static_cast<std::uint64_t>(x), uf = static_cast<std::uint64_t>(from);
    // For 1000-500/250, 750 lies 250 below `from` and is held, while 800 lies 200 below and is
    // not. `by` must be at least 1, as parse_range sees to, or this would divide by zero.
    return (from <= to ? ux - uf : uf - ux) % static_cast<std::uint64_t>(by) == 0;
  }
};

bool parse_number(std::string_view text, std::int64_t& n) {
  return whole_number(text, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max(), n);
}

// "A", "A-B" or "A-B/S"; A and B may be negative ("-5--1"), S is at least 1.
bool parse_range(std::string_view text, Range& r) {
  std::string_view step;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    step = text.substr(slash + 1);
    text = text.substr(0, slash);
    if (!whole_number(step, 1, std::numeric_limits<std::int64_t>::max(), r.by)) return false;
  }
  // The search starts at the second character, so a leading minus stays with its number: "-5--1"
  // splits at index 2 into -5 and -1.
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) {
    // A step needs a range to count through, so "6/2" is refused.
    if (!step.empty() || !parse_number(text, r.from)) return false;
    r.to = r.from;
    return true;
  }
  return parse_number(text.substr(0, dash), r.from) && parse_number(text.substr(dash + 1), r.to);
}

// Empty entries are kept: "A,,B" gives three parts and an empty list gives one empty part, which
// leaves it to the callers to refuse them. The parts are views into `list` and must not outlive
// it.
std::vector<std::string_view> split(std::string_view list) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = list.find(',');
    parts.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    list.remove_prefix(comma + 1);
  }
}

// A code as a label holds it: 4 characters, blank-filled.
std::string padded(std::string_view code) {
  std::string s(code);
  // Fills "U" up to "U" and three blanks. It would also cut a longer code, so parse_codes checks
  // the length first.
  s.resize(4, ' ');
  return s;
}

// A --level entry: level codes, or values of the level coordinate, in its units or in those
// given after the numbers.
struct LevelChoice {
  std::string text;
  bool codes = false;  // whole numbers without units: codes first, values where no code matches
  Range range;         // the codes
  double from = 0.0, to = 0.0;
  std::optional<double> by;
  std::string units;
};

// Names equal but for the case of their ASCII letters.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The units a level value may be given in, as multiples of the unit of their kind.
struct LevelUnit {
  const char* name;
  const char* kind;
  double scale;
};
constexpr LevelUnit kLevelUnits[] = {
    {"Pa", "pressure", 1.0},   {"hPa", "pressure", 100.0},      {"mbar", "pressure", 100.0},
    {"mb", "pressure", 100.0}, {"millibar", "pressure", 100.0}, {"millibars", "pressure", 100.0},
    {"kPa", "pressure", 1e3},  {"bar", "pressure", 1e5},        {"m", "height", 1.0},
    {"meter", "height", 1.0},  {"meters", "height", 1.0},       {"metre", "height", 1.0},
    {"metres", "height", 1.0}, {"km", "height", 1e3},           {"cm", "height", 0.01},
    {"K", "temperature", 1.0}};

const LevelUnit* level_unit(std::string_view name) {
  for (const LevelUnit& u : kLevelUnits)
    if (name == u.name) return &u;
  return nullptr;
}

// The factor that takes a value in `given` units to `axis` units; nothing when they are not of
// one kind.
std::optional<double> level_factor(std::string_view given, std::string_view axis) {
  if (given == axis) return 1.0;
  const LevelUnit *g = level_unit(given), *a = level_unit(axis);
  if (!g || !a || std::string_view(g->kind) != a->kind) return std::nullopt;
  return g->scale / a->scale;
}

// Two level values are one when they agree to a millionth: a coordinate stored as float32 holds
// 0.995 as 0.99500000477.
bool same_value(double a, double b) {
  return std::fabs(a - b) <= 1e-6 * std::max({std::fabs(a), std::fabs(b), 1e-300});
}

bool value_in(double x, double from, double to, const std::optional<double>& by) {
  const double lo = std::min(from, to), hi = std::max(from, to);
  if (!(x >= lo || same_value(x, lo)) || !(x <= hi || same_value(x, hi))) return false;
  if (!by) return true;
  const double q = (x - from) / *by;
  return std::fabs(q - std::round(q)) <= 1e-6;
}

bool parse_real(std::string_view text, double& x) {
  if (text.empty()) return false;
  const std::string s(text);
  char* end = nullptr;
  x = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(x);
}

// "850", "1000-500/250", "850hPa", "500-1000hPa", "0.995", "2m".
bool parse_level(std::string_view text, LevelChoice& c) {
  c.text = text;
  std::size_t unit_at = 0;
  while (unit_at < text.size() && !std::isalpha(static_cast<unsigned char>(text[unit_at])))
    ++unit_at;
  c.units = std::string(text.substr(unit_at));
  if (!std::all_of(c.units.begin(), c.units.end(),
                   [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }))
    return false;
  std::string_view numbers = text.substr(0, unit_at);
  while (!numbers.empty() && numbers.back() == ' ') numbers.remove_suffix(1);
  if (c.units.empty() && parse_range(numbers, c.range)) {
    c.codes = true;
    c.from = static_cast<double>(c.range.from);
    c.to = static_cast<double>(c.range.to);
    if (c.range.by != 1) c.by = static_cast<double>(c.range.by);
    return true;
  }
  if (const std::size_t slash = numbers.find('/'); slash != std::string_view::npos) {
    double by = 0.0;
    if (!parse_real(numbers.substr(slash + 1), by) || !(by > 0.0)) return false;
    c.by = by;
    numbers = numbers.substr(0, slash);
  }
  const std::size_t dash = numbers.find('-', 1);
  if (dash == std::string_view::npos) {
    if (c.by) return false;
    return parse_real(numbers, c.from) && ((c.to = c.from), true);
  }
  return parse_real(numbers.substr(0, dash), c.from) && parse_real(numbers.substr(dash + 1), c.to);
}

// A --date entry: one period, or a range from the start of one to the end of another.
struct DateChoice {
  std::string text;
  DatePeriod from, to;
};

bool parse_date(std::string_view text, DateChoice& c) {
  c.text = text;
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return parse_period(text, c.from) && ((c.to = c.from), true);
  return parse_period(text.substr(0, slash), c.from) && parse_period(text.substr(slash + 1), c.to);
}

std::string number_text(double x) {
  std::array<char, 32> buf;
  return std::string(shortest(x, buf));
}

// A label as the pass over the file saw it.
struct Seen {
  pillar::Label label;
  std::int64_t offset = 0;
};

// Writes all `n` bytes at `data`.
Status put_bytes(int out, const std::string& out_name, const char* data, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t put = ::write(out, data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return failure("%s: cannot write: %s", out_name.c_str(), std::strerror(errno));
    done += static_cast<std::size_t>(put);
  }
  return {};
}

struct Choice {
  std::vector<std::string> names, kinds;
  std::vector<Range> steps, timesteps;
  std::vector<LevelChoice> levels;
  std::vector<DateChoice> dates;
  bool keep_text = true;
  // The place of each step among the steps of the file's fields, 1, 2, ... in the order they
  // first appear.
  std::map<std::int64_t, std::int64_t> timestep_of;
  // The netCDF name of each field name whose metadata the file keeps, as it is read: the
  // metadata comes before the pairs it tells of.
  std::map<std::string, std::string> variable_of;
  // The level codes of each field name.
  std::map<std::string, std::set<std::int64_t>> codes_of;
  // The file's coordinates, when the choices need them.
  const Coordinates* coordinates = nullptr;
  // The time axis of each field of the coordinates, read when first asked for.
  std::map<std::size_t, std::optional<TimeAxis>> axes;
  // For each --level entry taken as codes, a level it chose whose value is not the code: the
  // field and that value, and the units of its axis.
  std::map<std::size_t, std::pair<std::string, std::string>> code_notes;
  // For each --level entry, whether its units fit a level axis of the fields it was asked of,
  // and whether it chose a field.
  std::vector<bool> fits, matched;
  std::vector<std::string> units_seen;  // the units of the first level axis each was asked of

  // Learns the variable a metadata pair names.
  void learn(const pillar::Pair& pair) {
    if (pair.label.kind != "CHAR") return;
    std::string_view text = pair.text;
    if (const auto body = pillar::metadata_body(text)) {
      text = *body;
      if (!text.starts_with("variable=")) return;
      text.remove_prefix(9);
    } else if (const auto m = pillar::parse_metadata(text); m && !m->name.empty()) {
      variable_of.try_emplace(padded(pair.label.name), m->name);
      return;
    } else {
      return;
    }
    variable_of.try_emplace(padded(pair.label.name), std::string(text.substr(0, text.find('\n'))));
  }

  void learn_label(const pillar::Label& L) {
    if (L.holds_text()) return;
    timestep_of.try_emplace(L.step, static_cast<std::int64_t>(timestep_of.size()) + 1);
    codes_of[padded(L.name)].insert(L.level);
  }

  // Whether the field `L` at `offset` lies on a chosen level. Marks the entries whose units
  // fit its level axis, and those that choose it.
  bool on_level(const pillar::Label& L, std::int64_t offset) {
    if (levels.empty()) return true;
    const PairPlace* p = coordinates ? coordinates->place(offset) : nullptr;
    const FieldAxes* f = p ? &coordinates->fields[p->field] : nullptr;
    const bool valued = f && p->level < f->levels.size();
    const double value = valued ? f->levels[p->level] : static_cast<double>(L.level);
    const std::string& units = valued ? f->level_units : std::string();
    fits.resize(levels.size());
    matched.resize(levels.size());
    units_seen.resize(levels.size());
    bool any = false;
    for (std::size_t k = 0; k < levels.size(); ++k) {
      if (valued && !units.empty() && units_seen[k].empty()) units_seen[k] = units;
      const LevelChoice& c = levels[k];
      bool hit = false;
      if (c.codes) {
        const std::set<std::int64_t>& codes = codes_of[padded(L.name)];
        if (std::any_of(codes.begin(), codes.end(),
                        [&](std::int64_t code) { return c.range.holds(code); })) {
          hit = c.range.holds(L.level);
          if (hit && valued && !same_value(value, static_cast<double>(L.level)) &&
              !code_notes.count(k))
            code_notes[k] = {field_text(L.name) + ", which is " + number_text(value) +
                                 (units.empty() ? "" : " " + units) +
                                 (f->level_name.empty() ? "" : " (" + f->level_name + ")"),
                             units};
        } else {
          hit = value_in(value, c.from, c.to, c.by);
        }
      } else {
        const std::optional<double> factor =
            c.units.empty() ? std::optional<double>(1.0) : level_factor(c.units, units);
        if (factor) {
          fits[k] = true;
          const std::optional<double> by =
              c.by ? std::optional<double>(*c.by * *factor) : std::nullopt;
          hit = value_in(value, c.from * *factor, c.to * *factor, by);
        }
      }
      if (hit) matched[k] = any = true;
    }
    return any;
  }

  // Whether the field at `offset` lies on a chosen date; a Failure when its time gives none.
  Result<bool> on_date(const pillar::Label& L, std::int64_t offset, const char* in) {
    if (dates.empty()) return true;
    const PairPlace* p = coordinates->place(offset);
    if (!p)
      return failure(
          "select: --date: %s: the dataset the file reads as has no place for the "
          "pair at byte offset %" PRId64 " (%s step %" PRId64 " level %" PRId64 ")",
          in, offset, field_text(L.name).c_str(), L.step, L.level);
    const FieldAxes& f = coordinates->fields[p->field];
    // A variable without time is the same at every date, as cdo seldate keeps it.
    if (!f.has_time) return true;
    auto [axis, fresh] = axes.try_emplace(p->field);
    std::string why = f.times.empty() ? "no coordinate" : "no units";
    if (fresh && !f.time_units.empty()) {
      TimeAxis t;
      if (time_axis(f.time_units, f.calendar, t, why)) axis->second = t;
    }
    if (!axis->second)
      return failure(
          "select: --date: %s keeps no dates for %s: its time has %s; the label's %s are "
          "chosen with --step (or by place with --timestep)",
          in, field_text(L.name).c_str(), why.c_str(), steps_text(L.name).c_str());
    for (const DateChoice& c : dates)
      for (const DatePeriod* d : {&c.from, &c.to})
        if (d->fields >= 3 &&
            !day_exists(axis->second->calendar, d->start.year, d->start.month, d->start.day))
          return failure("select: --date %s: the %s calendar of %s has no such day", c.text.c_str(),
                         axis->second->calendar_name.c_str(), field_text(L.name).c_str());
    DateTime when;
    if (p->time >= f.times.size() || !date_of(*axis->second, f.times[p->time], when))
      return failure("select: --date: %s: the time of %s step %" PRId64
                     " lies beyond the dates its units can give",
                     in, field_text(L.name).c_str(), L.step);
    for (const DateChoice& c : dates)
      if (compare(when, c.from) >= 0 && compare(when, c.to) <= 0) {
        ++dated;
        return true;
      }
    return false;
  }

  Result<bool> chooses(const pillar::Label& L, std::int64_t offset, const char* in) {
    if (L.holds_text()) return keep_text;
    // A field name, or the name of the netCDF variable its metadata keeps.
    // Either in any case: `ta`, `TA` and `Ta` all name the variable ta and the field TA.
    const auto any_name = [&](const std::string& c) {
      if (names.empty()) return true;
      const auto variable = variable_of.find(padded(c));
      for (const std::string& k : names)
        if ((k.size() <= 4 && same_letters(padded(k), padded(c))) ||
            (variable != variable_of.end() && same_letters(variable->second, k)))
          return true;
      return false;
    };
    const auto any_code = [](const std::vector<std::string>& codes, const std::string& c) {
      if (codes.empty()) return true;
      for (const std::string& k : codes)
        if (k == padded(c)) return true;
      return false;
    };
    const auto any_range = [](const std::vector<Range>& ranges, std::int64_t x) {
      if (ranges.empty()) return true;
      for (const Range& r : ranges)
        if (r.holds(x)) return true;
      return false;
    };
    if (!any_name(L.name) || !any_code(kinds, L.kind) || !any_range(steps, L.step) ||
        (!timesteps.empty() && !any_range(timesteps, timestep_of.at(L.step))))
      return false;
    if (!on_level(L, offset)) return false;
    return on_date(L, offset, in);
  }

  // "TA (ta)" for a field name whose variable the metadata names, else "TA".
  std::string field_text(const std::string& code) const {
    const std::string shown = shown_code(code).data();
    return shown.substr(0, shown.find_last_not_of(' ') + 1) + name_of(code);
  }

  // " (ta)" for a field name whose variable the metadata names, else "".
  std::string name_of(const std::string& code) const {
    const auto v = variable_of.find(padded(code));
    return v == variable_of.end() ? "" : " (" + pillar::shown_name(v->second) + ")";
  }

  // The fields with time that --date chose: with none, the fields without time alone are no
  // choice, as cdo seldate chooses no time step then.
  std::int64_t dated = 0;
  // The steps of each field name, in the order they first appear.
  std::map<std::string, std::vector<std::int64_t>> steps_of;

  std::string steps_text(const std::string& code) const {
    const auto s = steps_of.find(padded(code));
    if (s == steps_of.end()) return "";
    return list_text(
        s->second, [](std::int64_t x) { return std::to_string(x); }, "step", 8);
  }

  // "6, 12" or "0 ... 48 (9 steps)": a long list by its ends.
  template <class T, class F>
  static std::string list_text(const std::vector<T>& xs, F text, const char* what,
                               std::size_t most) {
    std::string s = std::string(what) + (xs.size() == 1 ? " " : "s ");
    if (xs.size() > most)
      return s + text(xs.front()) + " ... " + text(xs.back()) + " (" + std::to_string(xs.size()) +
             " " + what + "s)";
    for (std::size_t k = 0; k < xs.size(); ++k) s += (k ? ", " : "") + text(xs[k]);
    return s;
  }
};

// Field names, or the names of the netCDF variables their metadata keeps: any length.
bool parse_names(std::string_view list, std::vector<std::string>& names) {
  for (const std::string_view c : split(list)) {
    if (c.empty()) return false;
    names.emplace_back(c);
  }
  return true;
}

bool parse_codes(std::string_view list, bool kinds, std::vector<std::string>& codes) {
  for (const std::string_view c : split(list)) {
    if (c.empty() || c.size() > 4) return false;
    const std::string code = padded(c);
    pillar::Label kind;
    kind.kind = code;
    if (kinds && kind.holds_text()) return false;
    codes.push_back(code);
  }
  return true;
}

bool parse_ranges(std::string_view list, std::vector<Range>& ranges) {
  for (const std::string_view r : split(list)) {
    Range range;
    if (!parse_range(r, range)) return false;
    ranges.push_back(range);
  }
  return true;
}

template <class T>
bool parse_list(std::string_view list, std::vector<T>& into, bool (*parse)(std::string_view, T&)) {
  for (const std::string_view r : split(list)) {
    T t;
    if (!parse(r, t)) return false;
    into.push_back(std::move(t));
  }
  return true;
}

// What the file holds, so that a choice given wrong is put right: each field name with its
// variable, its levels (with their values and units where the metadata gives them) and its
// steps, or dates where its time axis gives them.
std::string holdings(const Choice& choice, const std::vector<Seen>& pairs) {
  struct Held {
    std::vector<std::int64_t> levels, steps;
    std::vector<std::optional<double>> values, times;
    const FieldAxes* axes = nullptr;
  };
  std::map<std::string, Held> held;
  const Coordinates* c = choice.coordinates;
  for (const Seen& p : pairs) {
    if (p.label.holds_text()) continue;
    Held& h = held[padded(p.label.name)];
    const PairPlace* place = c ? c->place(p.offset) : nullptr;
    const FieldAxes* f = place ? &c->fields[place->field] : nullptr;
    if (f) h.axes = f;
    if (std::find(h.levels.begin(), h.levels.end(), p.label.level) == h.levels.end()) {
      h.levels.push_back(p.label.level);
      h.values.push_back(f && place->level < f->levels.size()
                             ? std::optional<double>(f->levels[place->level])
                             : std::nullopt);
    }
    if (std::find(h.steps.begin(), h.steps.end(), p.label.step) == h.steps.end()) {
      h.steps.push_back(p.label.step);
      h.times.push_back(f && f->has_time && place->time < f->times.size()
                            ? std::optional<double>(f->times[place->time])
                            : std::nullopt);
    }
  }
  std::string all;
  for (const auto& [code, h] : held) {
    if (all.size() > 2000) {
      all += ", ...";
      break;
    }
    std::string s = code.substr(0, code.find_last_not_of(' ') + 1) + " (";
    if (const auto v = choice.variable_of.find(code); v != choice.variable_of.end())
      s += pillar::shown_name(v->second) + "; ";
    const bool valued =
        std::all_of(h.values.begin(), h.values.end(), [](const auto& v) { return v.has_value(); });
    bool coded = true;
    for (std::size_t k = 0; valued && k < h.levels.size(); ++k)
      coded = coded && same_value(*h.values[k], static_cast<double>(h.levels[k]));
    const std::string units =
        valued && h.axes && !h.axes->level_units.empty() ? " " + h.axes->level_units : "";
    std::vector<std::size_t> index(h.levels.size());
    for (std::size_t k = 0; k < index.size(); ++k) index[k] = k;
    s += Choice::list_text(
        index,
        [&](std::size_t k) {
          return valued && !coded
                     ? std::to_string(h.levels[k]) + " (" + number_text(*h.values[k]) + units + ")"
                     : std::to_string(h.levels[k]);
        },
        "level", 8);
    if (valued && coded) s += units;
    s += "; ";
    TimeAxis axis;
    std::string why;
    const bool dated =
        h.axes && h.axes->has_time &&
        std::all_of(h.times.begin(), h.times.end(), [](const auto& t) { return t.has_value(); }) &&
        time_axis(h.axes->time_units, h.axes->calendar, axis, why);
    std::vector<std::string> dates;
    for (std::size_t k = 0; dated && k < h.times.size(); ++k) {
      DateTime when;
      dates.push_back(date_of(axis, *h.times[k], when) ? date_text(when) : "?");
    }
    if (dated) {
      std::string d = Choice::list_text(
          dates, [](const std::string& d) { return d; }, "date", 3);
      // The calendar where its dates are not those of the Gregorian: "(10 dates, noleap
      // calendar)".
      if (axis.calendar != Calendar::standard && axis.calendar != Calendar::proleptic_gregorian)
        d = d.back() == ')' ? d.substr(0, d.size() - 1) + ", " + axis.calendar_name + " calendar)"
                            : d + " (" + axis.calendar_name + " calendar)";
      s += d;
    } else if (h.axes && !h.axes->has_time) {
      s += "no time";
    } else {
      s += Choice::list_text(
          h.steps, [](std::int64_t x) { return std::to_string(x); }, "step", 8);
    }
    all += (all.empty() ? "" : ", ") + s + ")";
  }
  return all;
}

// Owns a file descriptor and closes it at the end of the scope, on each way out. Copying is
// deleted because two owners would close the same descriptor twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies bytes `from` ... `to` of the input into the output, in blocks.
Status copy_bytes(int in, const char* in_name, int out, const std::string& out_name,
                  std::int64_t from, std::int64_t to, std::vector<char>& block) {
  while (from < to) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(to - from, static_cast<std::int64_t>(block.size())));
    const ssize_t got = ::pread(in, block.data(), want, from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return failure("%s: cannot read at byte offset %" PRId64 ": %s", in_name, from,
                     std::strerror(errno));
    if (got == 0)
      return failure("%s: the file ends at byte offset %" PRId64
                     " while it is copied; did it change?",
                     in_name, from);
    if (Status put = put_bytes(out, out_name, block.data(), static_cast<std::size_t>(got)); !put)
      return put;
    from += got;
  }
  return {};
}

struct Chosen {
  std::int64_t from, to;  // the pair's bytes
  std::size_t pair;       // its place in the file, from 0
};

}  // namespace

int select(std::span<char* const> args) {
  Choice choice;
  const char *in = nullptr, *out = nullptr;
  bool list = false, force = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a == "--help") {
      print_help(kUsage);
      return kFine;
    }
    const bool takes_value = a == "--name" || a == "--kind" || a == "--level" || a == "--step" ||
                             a == "--timestep" || a == "--date" || a == "--text-pairs";
    if (takes_value && k + 1 == args.size()) {
      complain("select: %s needs a value (fieldfile select --help)", args[k]);
      return kBadUsage;
    }
    const std::string_view v = takes_value ? std::string_view(args[k + 1]) : std::string_view();
    bool good = true;
    if (a == "--name") {
      good = parse_names(v, choice.names);
    } else if (a == "--kind") {
      good = parse_codes(v, true, choice.kinds);
    } else if (a == "--level") {
      good = parse_list(v, choice.levels, parse_level);
    } else if (a == "--step") {
      good = parse_ranges(v, choice.steps);
    } else if (a == "--timestep") {
      good = parse_ranges(v, choice.timesteps);
    } else if (a == "--date") {
      good = parse_list(v, choice.dates, parse_date);
    } else if (a == "--text-pairs") {
      good = v == "keep" || v == "drop";
      choice.keep_text = v == "keep";
    } else if (a == "--list") {
      list = true;
    } else if (a == "--force") {
      force = true;
    } else if (!take_file(args[k], in, out)) {
      complain("select: unexpected argument '%s' (fieldfile select --help)", args[k]);
      return kBadUsage;
    }
    if (!good) {
      const char* what =
          a == "--text-pairs" ? "drop or keep"
          : a == "--kind"     ? "field kinds of up to 4 characters, such as GRID,ZONL "
                                "(text pairs are chosen with --text-pairs)"
          : a == "--name"     ? "field names or variable names, such as TEMP,U or ta"
          : a == "--date"     ? "dates and ranges of them, such as 2020-01-01T06, 2020-01-01, "
                                "2020-01 or 2020-01-01/2020-01-31"
          : a == "--level"    ? "level codes or values and ranges, such as 1000,850, 1000-500/250, "
                                "85000Pa, 850hPa or 0.995"
                              : "numbers and ranges, such as 1000,850 or 6-48/6";
      complain("select: %s '%s': give %s", args[k], args[k + 1], what);
      return kBadUsage;
    }
    if (takes_value) ++k;
  }
  if (!in || (!out && !list)) {
    complain("select takes IN and OUT, or IN with --list (fieldfile select --help)");
    return kBadUsage;
  }
  if (!list && !may_write("select", in, out, force)) return kFaulty;

  struct stat st {};
  if (::stat(in, &st) == 0 && !S_ISREG(st.st_mode)) {
    complain("select: %s is not a regular file; its pairs are copied from where they lie", in);
    return kFaulty;
  }
  pillar::Reader reader;
  if (!open_file(reader, in, false, false)) return kFaulty;
  Listing shown;
  // The labels first: a level entry is a code or a value by the codes of its field's name.
  std::vector<Seen> pairs;
  std::vector<TextPiece> pieces;  // the metadata pairs of version 2
  pillar::Pair pair;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::fault) {
      report(reader.fault(), in, static_cast<std::int64_t>(pairs.size()) + 1);
      return kFaulty;
    }
    if (next == pillar::Outcome::end) break;
    choice.learn(pair);
    choice.learn_label(pair.label);
    if (!pair.label.holds_text()) {
      std::vector<std::int64_t>& steps = choice.steps_of[padded(pair.label.name)];
      if (std::find(steps.begin(), steps.end(), pair.label.step) == steps.end())
        steps.push_back(pair.label.step);
    }
    if (pair.label.kind == "CHAR" && pillar::metadata_body(pair.text))
      pieces.push_back({pair.offset, pair.label, std::string(pair.text)});
    pairs.push_back({pair.label, pair.offset});
  }
  Coordinates coordinates;
  bool described = false;
  pillar::Fault not_described;
  const auto describe = [&] {
    if (!described) {
      described = true;
      if (read_coordinates(in, coordinates, not_described)) choice.coordinates = &coordinates;
    }
    return choice.coordinates != nullptr;
  };
  // Level codes need no metadata, but a value, or a code that is no code of its name, does.
  if (!choice.levels.empty()) describe();
  if (!choice.dates.empty() && !describe()) {
    complain("select: --date reads the dates from the file's metadata: %s",
             not_described.message.c_str());
    return kFaulty;
  }
  std::vector<Chosen> chosen;
  std::int64_t fields = 0;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Seen& p = pairs[k];
    Result<bool> take = choice.chooses(p.label, p.offset, in);
    if (!take) {
      complain("%s", take.failure().line.c_str());
      return kFaulty;
    }
    if (!*take) continue;
    // A pair ends where the next begins, or at the end of the file.
    chosen.push_back(
        {p.offset,
         k + 1 < pairs.size() ? pairs[k + 1].offset : static_cast<std::int64_t>(st.st_size), k});
    if (!p.label.holds_text()) ++fields;
  }
  if (!choice.dates.empty() && choice.dated == 0) {
    chosen.clear();
    fields = 0;
  }
  for (std::size_t k = 0; k < choice.levels.size(); ++k) {
    const LevelChoice& c = choice.levels[k];
    if (c.codes || c.units.empty() || choice.fits.empty() || choice.fits[k]) continue;
    if (!describe()) {
      complain("select: --level %s reads the level values from the file's metadata: %s",
               c.text.c_str(), not_described.message.c_str());
      return kFaulty;
    }
    complain(
        "select: --level %s: no field asked for has levels in %s or in units of its kind; "
        "its fields are %s",
        c.text.c_str(), c.units.c_str(), holdings(choice, pairs).c_str());
    return kFaulty;
  }
  // The metadata tells of the steps and levels copied alone.
  std::map<std::string, std::set<std::pair<std::int64_t, std::int64_t>>> copied;
  for (const Chosen& c : chosen)
    if (const pillar::Label& L = pairs[c.pair].label; !L.holds_text())
      copied[L.name].emplace(L.step, L.level);
  const std::map<std::int64_t, std::string> narrowed =
      choice.keep_text ? narrowed_metadata(pieces, copied) : std::map<std::int64_t, std::string>();
  // A metadata pair that goes is neither listed nor counted.
  std::erase_if(chosen, [&](const Chosen& c) {
    const auto n = narrowed.find(c.from);
    return n != narrowed.end() && n->second.empty();
  });
  std::int64_t bytes = 0;
  for (const Chosen& c : chosen) {
    const auto n = narrowed.find(c.from);
    bytes += n == narrowed.end() ? c.to - c.from : static_cast<std::int64_t>(n->second.size());
  }
  const std::int64_t count = static_cast<std::int64_t>(chosen.size());
  const std::int64_t total = static_cast<std::int64_t>(pairs.size());
  if (list) {
    shown.format("%6s %12s  %-4s %10s  %-4s %10s %8s %8s %10s %4s", "PAIR", "OFFSET", "KIND",
                 "STEP", "NAME", "LEVEL", "ILG", "JLAT", "WORD7", "PACK");
    for (const Chosen& c : chosen) {
      const pillar::Label& L = pairs[c.pair].label;
      shown.format("%6zu %12" PRId64 "  %-4s %10" PRId64 "  %-4s %10" PRId64 " %8" PRId64
                   " %8" PRId64 " %10" PRId64 " %4" PRId64,
                   c.pair + 1, c.from, shown_code(L.kind).data(), L.step, shown_code(L.name).data(),
                   L.level, L.ilg, L.jlat, L.word7, L.density);
    }
    shown.format("%" PRId64 " of %" PRId64 " pair%s chosen, %" PRId64 " byte%s", count, total,
                 total == 1 ? "" : "s", bytes, bytes == 1 ? "" : "s");
    shown.flush();
  }
  // A level code whose value is another number is told, so that 850 is not taken for 850 Pa.
  for (const auto& [k, note] : choice.code_notes) {
    const std::string& given = choice.levels[k].text;
    complain(
        "select: --level %s is taken as level code %s of %s; for a level of value %s%s, "
        "give --level %s%s",
        given.c_str(), given.c_str(), note.first.c_str(), given.c_str(),
        note.second.empty() ? "" : (" " + note.second).c_str(), given.c_str(),
        note.second.empty() ? ".0" : note.second.c_str());
  }
  // An entry that chose nothing on an axis with units is told what it was taken as.
  for (std::size_t k = 0; k < choice.levels.size(); ++k) {
    const LevelChoice& c = choice.levels[k];
    if (k >= choice.matched.size() || choice.matched[k] || choice.units_seen[k].empty()) continue;
    const std::string& units = choice.units_seen[k];
    // With nothing chosen the levels are listed below; a code on an axis in Pa still tells hPa.
    if (fields == 0 && !(c.codes && units == "Pa")) continue;
    const std::string value = c.text.substr(0, c.text.size() - c.units.size());
    complain("select: --level %s chooses nothing: %s%s%s", c.text.c_str(),
             c.codes ? ("no level code is " + c.text + ", and ").c_str() : "",
             c.units.empty() ? ("no level is " + value + " " + units).c_str()
                             : ("no level is " + value + " " + c.units).c_str(),
             units == "Pa" && c.units.empty()
                 ? (" (give " + value + "hPa for " + value + " hPa)").c_str()
                 : "");
  }
  if (fields == 0) {
    describe();
    complain("select: no field of %s is chosen%s%s%s", in, list ? "" : "; nothing is written",
             choice.variable_of.empty() && choice.steps_of.empty() ? "" : "; its fields are ",
             holdings(choice, pairs).c_str());
    return kFaulty;
  }
  if (list) return kFine;

  const int fd = ::open(in, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    complain("select: cannot open %s: %s", in, std::strerror(errno));
    return kFaulty;
  }
  const Descriptor input(fd);
  return write_whole(
             out, in,
             [&](const Output& o) -> Status {
               const int put = ::open(o.opened.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
               if (put < 0)
                 return failure("%s: cannot open: %s", o.file.c_str(), std::strerror(errno));
               std::vector<char> block(1 << 20);
               for (const Chosen& c : chosen) {
                 const auto n = narrowed.find(c.from);
                 Status done = n == narrowed.end()
                                   ? copy_bytes(input.get(), in, put, o.file, c.from, c.to, block)
                                   : put_bytes(put, o.file, n->second.data(), n->second.size());
                 if (!done) {
                   ::close(put);
                   return done;
                 }
               }
               if (::close(put) != 0)
                 return failure("%s: cannot write: %s", o.file.c_str(), std::strerror(errno));
               return {};
             })
             ? kFine
             : kFaulty;
}

}  // namespace fld::tool
