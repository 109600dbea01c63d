// fieldfile diff A B: compares two field files pair by pair, labels first, then values.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile diff A B [--abs X] [--rel X] [--bits] [--show N]\n"
    "\n"
    "Compares the field files A and B pair by pair, in their order: the label words first\n"
    "(all but the packing density), then the decoded values point by point, or the text of\n"
    "LABL and CHAR pairs. Values are the same when they are equal: NaN equals NaN and -0\n"
    "equals +0. Prints the first differences, each with its pair, byte offset, name, step,\n"
    "level, point and both values, then a summary: pairs compared, pairs that differ and\n"
    "the largest absolute and relative difference of the values compared.\n"
    "\n"
    "--abs X   values within X of each other are the same\n"
    "--rel X   values within X times the larger magnitude are the same\n"
    "          (with both, a value pair within either tolerance is the same)\n"
    "--bits    values are the same only when stored in the same bits (so -0 differs from\n"
    "          +0), and the densities must agree\n"
    "--show N  the number of differences printed (default 10; 0 for the summary alone)\n"
    "\n"
    "Exit status, as cmp and diff give it: 0 the same, 1 different, 2 trouble (a file that\n"
    "cannot be read or is damaged, a bad command line).\n";

constexpr int kSame = 0, kDifferent = 1, kTrouble = 2;

struct Tolerance {
  double abs = 0.0, rel = 0.0;
  bool bits = false;
  bool same(double a, double b) const {
    if (bits) return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    if (a == b || (std::isnan(a) && std::isnan(b))) return true;
    const double d = std::fabs(a - b);
    return d <= abs || d <= rel * std::max(std::fabs(a), std::fabs(b));
  }
};

bool parse_tolerance(const char* text, double& x) {
  char* end = nullptr;
  x = std::strtod(text, &end);
  return *text && end && *end == '\0' && std::isfinite(x) && x >= 0.0;
}

std::string value_text(double x) {
  std::array<char, 32> buf;
  return std::string(shortest(x, buf));
}

std::string label_text(const pillar::Label& L) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%s %" PRId64 " %s %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64,
                shown_code(L.kind).data(), L.step, shown_code(L.name).data(), L.level, L.ilg,
                L.jlat, L.word7, L.density);
  return line;
}

bool same_label(const pillar::Label& a, const pillar::Label& b, bool bits) {
  return a.kind == b.kind && a.step == b.step && a.name == b.name && a.level == b.level &&
         a.ilg == b.ilg && a.jlat == b.jlat && a.word7 == b.word7 &&
         (!bits || a.density == b.density);
}

// The stored bytes of a pair's data record, read again from its file: the reader gives a negative
// zero back as zero, so only these tell the two apart. `big` is the file's byte order, told by
// its first label record's marker of 64 bytes.
class Stored {
 public:
  explicit Stored(const char* file) : fd_(::open(file, O_RDONLY | O_CLOEXEC)) {}
  ~Stored() {
    if (fd_ >= 0) ::close(fd_);
  }
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;

  // The data record's payload of the pair whose label record begins at `offset`.
  bool data(std::int64_t offset, std::string& bytes) {
    std::uint32_t label = 0, data = 0;
    if (!marker(offset, label)) return false;
    const std::int64_t at = offset + 4 + label + 4;
    if (!marker(at, data)) return false;
    bytes.resize(data);
    return read(at + 4, bytes.data(), bytes.size());
  }
  // Word k of a payload as the real it holds.
  double word(const std::string& bytes, std::size_t k) const {
    std::uint64_t w = 0;
    std::memcpy(&w, bytes.data() + 8 * k, 8);
    return std::bit_cast<double>(big_ ? __builtin_bswap64(w) : w);
  }

 private:
  bool marker(std::int64_t at, std::uint32_t& n) {
    if (!read(at, &n, 4)) return false;
    if (!ordered_) {
      big_ = n != 64;
      ordered_ = true;
    }
    if (big_) n = __builtin_bswap32(n);
    return true;
  }
  bool read(std::int64_t at, void* into, std::size_t n) {
    return fd_ >= 0 && ::pread(fd_, into, n, at) == static_cast<ssize_t>(n);
  }
  int fd_;
  bool ordered_ = false, big_ = false;
};

class Comparison {
 public:
  Comparison(const char* a, const char* b, Tolerance tol, std::int64_t show)
      : tol_(tol), show_(show), stored_a_(a), stored_b_(b) {}

  void pair(std::int64_t number, const pillar::Pair& a, const pillar::Pair& b) {
    ++compared_;
    const std::string where = place(number, a.offset, b.offset);
    if (!same_label(a.label, b.label, tol_.bits)) {
      differ(where + ": labels differ: " + label_text(a.label) + " and " + label_text(b.label));
      return;
    }
    if (a.label.holds_text()) {
      if (a.text != b.text) differ(where + ": the texts differ");
      return;
    }
    if (a.values.size() != b.values.size()) {
      differ(where + ": " + std::to_string(a.values.size()) + " and " +
             std::to_string(b.values.size()) + " values");
      return;
    }
    bool differs = false;
    const bool stored_differ =
        tol_.bits && !a.values.empty() && stored_data_differ(a.offset, b.offset);
    for (std::size_t k = 0; k < a.values.size(); ++k) {
      double x = a.values[k], y = b.values[k];
      // Densities 0 and 1 store the values themselves, a word each.
      if (stored_differ && a.label.density <= 1 && a.label.density >= -1) {
        x = stored_a_.word(bytes_a_, k);
        y = stored_b_.word(bytes_b_, k);
      }
      if (std::isfinite(x) && std::isfinite(y)) {
        const double d = std::fabs(x - y), m = std::max(std::fabs(x), std::fabs(y));
        largest_abs_ = std::max(largest_abs_, d);
        if (m > 0.0) largest_rel_ = std::max(largest_rel_, d / m);
      }
      if (tol_.same(x, y)) continue;
      ++values_;
      if (!differs) ++differing_;
      differs = true;
      if (shown_ < show_) {
        const pillar::Label& L = a.label;
        char line[160];
        std::snprintf(line, sizeof line, ": %s step %" PRId64 " level %" PRId64 " point %zu: ",
                      shown_code(L.name).data(), L.step, L.level, k + 1);
        show(where + line + value_text(x) + " and " + value_text(y));
      }
    }
    if (stored_differ && !differs) differ(where + ": the stored words differ");
  }

  // One file ended before the other: the pairs left make the files differ, the first is shown.
  void only_in(const char* file, std::int64_t number, std::int64_t offset, std::int64_t left) {
    only_ = left;
    only_file_ = file;
    char line[64];
    std::snprintf(line, sizeof line, "pair %" PRId64 ", offset %" PRId64, number, offset);
    show(std::string(line) + ": only in " + file +
         (left > 2    ? " (and " + std::to_string(left - 1) + " more pairs)"
          : left == 2 ? " (and 1 more pair)"
                      : ""));
  }

  int summary() {
    const std::string only =
        only_ > 0 ? ", " + std::to_string(only_) + " only in " + only_file_ : std::string();
    out_.format("%" PRId64 " pair%s compared, %" PRId64 " differ%s (%" PRId64
                " value%s)%s; largest "
                "absolute difference %s, largest relative difference %s",
                compared_, compared_ == 1 ? "" : "s", differing_, differing_ == 1 ? "s" : "",
                values_, values_ == 1 ? "" : "s", only.c_str(), value_text(largest_abs_).c_str(),
                value_text(largest_rel_).c_str());
    out_.flush();
    return differing_ > 0 || only_ > 0 ? kDifferent : kSame;
  }
  void flush() { out_.flush(); }

 private:
  static std::string place(std::int64_t number, std::int64_t a, std::int64_t b) {
    char line[96];
    if (a == b)
      std::snprintf(line, sizeof line, "pair %" PRId64 ", offset %" PRId64, number, a);
    else
      std::snprintf(line, sizeof line, "pair %" PRId64 ", offsets %" PRId64 " and %" PRId64, number,
                    a, b);
    return line;
  }
  // False when either record cannot be read again: the reader read both already.
  bool stored_data_differ(std::int64_t a, std::int64_t b) {
    return stored_a_.data(a, bytes_a_) && stored_b_.data(b, bytes_b_) && bytes_a_ != bytes_b_;
  }
  void differ(const std::string& line) {
    ++differing_;
    show(line);
  }
  void show(const std::string& line) {
    if (shown_++ < show_) out_.line(line);
  }

  Tolerance tol_;
  std::int64_t show_, shown_ = 0;
  std::int64_t compared_ = 0, differing_ = 0, values_ = 0, only_ = 0;
  std::string only_file_;
  Stored stored_a_, stored_b_;
  std::string bytes_a_, bytes_b_;
  double largest_abs_ = 0.0, largest_rel_ = 0.0;
  Listing out_;
};

}  // namespace

int diff(std::span<char* const> args) {
  const char *a = nullptr, *b = nullptr;
  Tolerance tol;
  std::int64_t show = 10;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    if (arg == "--help") {
      print_help(kUsage);
      return kSame;
    }
    const bool takes_value = arg == "--abs" || arg == "--rel" || arg == "--show";
    if (takes_value && k + 1 == args.size()) {
      complain("diff: %s needs a value (fieldfile diff --help)", args[k]);
      return kTrouble;
    }
    if (arg == "--abs" || arg == "--rel") {
      if (!parse_tolerance(args[k + 1], arg == "--abs" ? tol.abs : tol.rel)) {
        complain("diff: %s '%s': give a finite number of 0 or more", args[k], args[k + 1]);
        return kTrouble;
      }
      ++k;
    } else if (arg == "--show") {
      if (!whole_number(args[k + 1], 0, std::numeric_limits<std::int64_t>::max(), show)) {
        complain("diff: --show '%s': give a count of 0 or more", args[k + 1]);
        return kTrouble;
      }
      ++k;
    } else if (arg == "--bits") {
      tol.bits = true;
    } else if (!take_file(args[k], a, b)) {
      complain("diff: unexpected argument '%s' (fieldfile diff --help)", args[k]);
      return kTrouble;
    }
  }
  if (!b) {
    complain("diff takes two files, A and B (fieldfile diff --help)");
    return kTrouble;
  }
  if (tol.bits && (tol.abs > 0.0 || tol.rel > 0.0)) {
    complain("diff: --bits compares bits; it takes no --abs or --rel");
    return kTrouble;
  }
  pillar::Reader ra, rb;
  if (!open_file(ra, a, false) || !open_file(rb, b, false)) return kTrouble;
  Comparison cmp(a, b, tol, show);
  pillar::Pair pa, pb;
  for (std::int64_t n = 1;; ++n) {
    const pillar::Outcome na = ra.next(pa), nb = rb.next(pb);
    for (const auto& [next, reader, file] : {std::tuple{na, &ra, a}, std::tuple{nb, &rb, b}}) {
      if (next == pillar::Outcome::fault) {
        cmp.flush();
        report(reader->fault(), file, n);
        return kTrouble;
      }
    }
    if (na == pillar::Outcome::end && nb == pillar::Outcome::end) break;
    if (na == pillar::Outcome::pair && nb == pillar::Outcome::pair) {
      cmp.pair(n, pa, pb);
      continue;
    }
    // The longer file's pairs left are counted, so a reader reads them to their end.
    pillar::Reader& longer = na == pillar::Outcome::pair ? ra : rb;
    const char* file = na == pillar::Outcome::pair ? a : b;
    const std::int64_t first_offset = na == pillar::Outcome::pair ? pa.offset : pb.offset;
    pillar::Pair rest;
    std::int64_t left = 1;
    pillar::Outcome more;
    while ((more = longer.next(rest)) == pillar::Outcome::pair) ++left;
    if (more == pillar::Outcome::fault) {
      cmp.flush();
      report(longer.fault(), file, n + left);
      return kTrouble;
    }
    cmp.only_in(file, n, first_offset, left);
    break;
  }
  return cmp.summary();
}

}  // namespace fld::tool
