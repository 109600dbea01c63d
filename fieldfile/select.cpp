// fieldfile select IN OUT [choices]: the chosen pairs of IN, copied byte for byte into OUT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <pillar/cf.h>
#include <pillar/metadata.h>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile select IN OUT [--name LIST] [--level LIST] [--step LIST]\n"
    "                        [--timestep LIST] [--kind LIST] [--text-pairs drop|keep]\n"
    "                        [--list] [--force]\n"
    "\n"
    "Copies the chosen label and data record pairs of the field file IN into OUT, byte for\n"
    "byte and in their order: nothing is decoded or packed again. A field is chosen when it\n"
    "matches every choice given; each choice is a comma-separated list of which any entry\n"
    "may match. --level, --step and --timestep take numbers and ranges: 6-48 is 6 to 48,\n"
    "6-48/6 is 6, 12, ... 48 (a range may run downwards: 1000-500/250 is 1000, 750 and\n"
    "500). --kind\n"
    "takes codes of up to 4 characters (GRID, ZONL, SPEC, FOUR). --name takes field\n"
    "names (TA), or the netCDF variable names (ta) whose metadata the file keeps.\n"
    "--step takes label steps (word 2, often hours); --timestep takes time steps by their\n"
    "place, 1 for the first step the file's fields hold, as cdo seltimestep counts them.\n"
    "\n"
    "--text-pairs keep   LABL and CHAR pairs are copied whatever the choices (the default)\n"
    "--text-pairs drop   they are left out\n"
    "--list              prints the pairs that would be copied and writes nothing\n"
    "--force             replaces an existing OUT\n"
    "\n"
    "OUT is written under a temporary name beside it and renamed at the end, so it is whole\n"
    "or as it was. When no field is chosen nothing is written and the status is 1.\n";

// A list of numbers and ranges, as given to --level or --step.
struct Range {
  std::int64_t from = 0, to = 0, by = 1;
  bool holds(std::int64_t x) const {
    const std::int64_t lo = std::min(from, to), hi = std::max(from, to);
    if (x < lo || x > hi) return false;
    // Counted from `from`; unsigned, since a range may span more than an int64 holds.
    const std::uint64_t ux = static_cast<std::uint64_t>(x), uf = static_cast<std::uint64_t>(from);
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
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) {
    if (!step.empty() || !parse_number(text, r.from)) return false;
    r.to = r.from;
    return true;
  }
  return parse_number(text.substr(0, dash), r.from) && parse_number(text.substr(dash + 1), r.to);
}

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
  s.resize(4, ' ');
  return s;
}

struct Choice {
  std::vector<std::string> names, kinds;
  std::vector<Range> levels, steps, timesteps;
  bool keep_text = true;
  // The place of each step among the steps of the file's fields, 1, 2, ... in the order they
  // first appear.
  std::map<std::int64_t, std::int64_t> timestep_of;
  // The netCDF name of each field name whose metadata the file keeps, as it is read: the
  // metadata comes before the pairs it tells of.
  std::map<std::string, std::string> variable_of;

  // Learns the variable a metadata pair names.
  void learn(const pillar::Pair& pair) {
    if (pair.label.kind != "CHAR" || names.empty()) return;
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

  void learn_step(const pillar::Label& L) {
    if (!timesteps.empty() && !L.holds_text())
      timestep_of.try_emplace(L.step, static_cast<std::int64_t>(timestep_of.size()) + 1);
  }

  bool chooses(const pillar::Label& L) const {
    if (L.holds_text()) return keep_text;
    // A field name, or the name of the netCDF variable its metadata keeps.
    const auto any_name = [&](const std::string& c) {
      if (names.empty()) return true;
      const auto variable = variable_of.find(padded(c));
      for (const std::string& k : names)
        if ((k.size() <= 4 && padded(k) == padded(c)) ||
            (variable != variable_of.end() && variable->second == k))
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
    return any_name(L.name) && any_code(kinds, L.kind) && any_range(levels, L.level) &&
           any_range(steps, L.step) &&
           (timesteps.empty() || any_range(timesteps, timestep_of.at(L.step)));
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
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, block.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return failure("%s: cannot write: %s", out_name.c_str(), std::strerror(errno));
      done += put;
    }
    from += got;
  }
  return {};
}

struct Chosen {
  std::int64_t from, to;  // the pair's bytes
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
                             a == "--timestep" || a == "--text-pairs";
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
      good = parse_ranges(v, choice.levels);
    } else if (a == "--step") {
      good = parse_ranges(v, choice.steps);
    } else if (a == "--timestep") {
      good = parse_ranges(v, choice.timesteps);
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
      const char* what = a == "--text-pairs" ? "drop or keep"
                         : a == "--kind" ? "field kinds of up to 4 characters, such as GRID,ZONL "
                                           "(text pairs are chosen with --text-pairs)"
                         : a == "--name" ? "field names or variable names, such as TEMP,U or ta"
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
  // A pair ends where the next begins, or at the end of the file.
  Listing shown;
  if (list)
    shown.format("%6s %12s  %-4s %10s  %-4s %10s %8s %8s %10s %4s", "PAIR", "OFFSET", "KIND",
                 "STEP", "NAME", "LEVEL", "ILG", "JLAT", "WORD7", "PACK");
  std::vector<Chosen> chosen;
  std::set<std::string> seen;  // the field names of the file
  std::int64_t pairs = 0, fields = 0, open_from = -1;
  pillar::Pair pair;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::fault) {
      shown.flush();
      report(reader.fault(), in, pairs + 1);
      return kFaulty;
    }
    const std::int64_t here =
        next == pillar::Outcome::end ? static_cast<std::int64_t>(st.st_size) : pair.offset;
    if (open_from >= 0) chosen.push_back({open_from, here});
    open_from = -1;
    if (next == pillar::Outcome::end) break;
    ++pairs;
    choice.learn(pair);
    choice.learn_step(pair.label);
    if (!pair.label.holds_text()) seen.insert(padded(pair.label.name));
    if (!choice.chooses(pair.label)) continue;
    open_from = pair.offset;
    if (!pair.label.holds_text()) ++fields;
    if (list) {
      const pillar::Label& L = pair.label;
      shown.format("%6" PRId64 " %12" PRId64 "  %-4s %10" PRId64 "  %-4s %10" PRId64 " %8" PRId64
                   " %8" PRId64 " %10" PRId64 " %4" PRId64,
                   pairs, pair.offset, shown_code(L.kind).data(), L.step, shown_code(L.name).data(),
                   L.level, L.ilg, L.jlat, L.word7, L.density);
    }
  }
  std::int64_t bytes = 0;
  for (const Chosen& c : chosen) bytes += c.to - c.from;
  const std::int64_t count = static_cast<std::int64_t>(chosen.size());
  if (list) {
    shown.format("%" PRId64 " of %" PRId64 " pair%s chosen, %" PRId64 " byte%s", count, pairs,
                 pairs == 1 ? "" : "s", bytes, bytes == 1 ? "" : "s");
    shown.flush();
  }
  if (fields == 0) {
    // What the file holds, so that a name given wrong is found: each field name, and the
    // variable its metadata keeps.
    std::string holds;
    for (const std::string& code : seen) {
      if (holds.size() > 400) {
        holds += ", ...";
        break;
      }
      const auto variable = choice.variable_of.find(code);
      holds +=
          (holds.empty() ? "" : ", ") + code.substr(0, code.find_last_not_of(' ') + 1) +
          (variable != choice.variable_of.end() ? " (" + pillar::shown_name(variable->second) + ")"
                                                : "");
    }
    complain("select: no field of %s is chosen%s%s%s", in, list ? "" : "; nothing is written",
             holds.empty() ? "" : "; its fields are ", holds.c_str());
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
               for (const Chosen& c : chosen)
                 if (Status copied = copy_bytes(input.get(), in, put, o.file, c.from, c.to, block);
                     !copied) {
                   ::close(put);
                   return copied;
                 }
               if (::close(put) != 0)
                 return failure("%s: cannot write: %s", o.file.c_str(), std::strerror(errno));
               return {};
             })
             ? kFine
             : kFaulty;
}

}  // namespace fld::tool
