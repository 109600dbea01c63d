// fieldfile diff A B: compares two field files field by field, labels first, then values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <pillar/cf.h>
#include <pillar/metadata.h>

#include "fieldfile/coordinates.h"
#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

// Pairs up the records of two field files, reports where labels, values or texts part, and gives
// the exit status. diff reads the arguments and hands the open readers to by_position or matched,
// which feed a Comparison one pair at a time. Comparison holds the counts, the largest differences
// and the listing; its summary must come last, since it prints the totals and turns them into the
// status. Placing words the place of a value, and Stored reads raw records again for --bits. When
// a reader fails midway, the listing is flushed before the fault is reported and the status is 2.
constexpr const char* kUsage =
    "Usage: fieldfile diff A B [--abs X] [--rel X] [--bits] [--show N] [--by-position]\n"
    "\n"
    "Compares the field files A and B as cdo diffn compares netCDF files: each field of A\n"
    "with the field of B of the same name, step and level, wherever it lies, the label words\n"
    "first (all but the packing density), then the decoded values point by point. Values are\n"
    "the same when they are equal: NaN equals NaN and -0 equals +0. Prints the first\n"
    "differences, each with its pair, byte offset, name, step, level, row and column (and\n"
    "latitude and longitude where the metadata gives them) and both values, then the fields\n"
    "found in one file alone, then a summary: pairs compared, pairs that differ, pairs in one\n"
    "file alone and the largest absolute and relative difference of the values compared.\n"
    "Text pairs (LABL, CHAR, the metadata of each field name) are compared apart: their\n"
    "differences are told and counted in the summary, but are no difference of the data.\n"
    "\n"
    "--abs X        values within X of each other are the same\n"
    "--rel X        values within X times the larger magnitude are the same\n"
    "               (with both, a value pair within either tolerance is the same)\n"
    "--bits         values are the same only when stored in the same bits (so -0 differs\n"
    "               from +0), and the densities must agree\n"
    "--show N       the number of differences printed (default 10; 0 for the summary alone)\n"
    "--by-position  compares pair 1 with pair 1, pair 2 with pair 2, ..., text pairs too, and\n"
    "               places a difference by its point in the data record\n"
    "\n"
    "Exit status, as cmp and diff give it: 0 the same, 1 different, 2 trouble (a file that\n"
    "cannot be read or is damaged, a bad command line).\n";

constexpr int kSame = 0, kDifferent = 1, kTrouble = 2;

// With `bits` set the tolerances play no part, and diff refuses the two together.
struct Tolerance {
  double abs = 0.0, rel = 0.0;
  bool bits = false;
  bool same(double a, double b) const {
    if (bits) return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    // Equality is tested before the difference is taken, because the difference of two equal
    // infinities is NaN and would fail both tolerances. A NaN against a number gives a NaN
    // difference too, and so counts as different.
    if (a == b || (std::isnan(a) && std::isnan(b))) return true;
    const double d = std::fabs(a - b);
    // With rel = 0.01, 100 and 101 are the same: the difference 1 is within 0.01 * 101 = 1.01.
    return d <= abs || d <= rel * std::max(std::fabs(a), std::fabs(b));
  }
};

bool parse_tolerance(const char* text, double& x) {
  char* end = nullptr;
  x = std::strtod(text, &end);
  // Refuses empty text, trailing characters, "inf", "nan" and numbers too large for a double. `x`
  // is written in either case, so it counts only on true.
  return *text && end && *end == '\0' && std::isfinite(x) && x >= 0.0;
}

std::string value_text(double x) {
  std::array<char, 32> buf;
  return std::string(shortest(x, buf));
}

// Shows the density last, even without --bits, when a difference in it alone is no difference.
std::string label_text(const pillar::Label& L) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%s %" PRId64 " %s %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64,
                shown_code(L.kind).data(), L.step, shown_code(L.name).data(), L.level, L.ilg,
                L.jlat, L.word7, L.density);
  return line;
}

// Without `bits`, pairs packed at different densities pass here and are judged by their decoded
// values.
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
  // A failed open leaves fd_ negative; read then returns false and stored_data_differ finds no
  // difference.
  explicit Stored(const char* file) : fd_(::open(file, O_RDONLY | O_CLOEXEC)) {}
  ~Stored() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor; a copy would close it a second time.
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;

  // The data record's payload of the pair whose label record begins at `offset`.
  bool data(std::int64_t offset, std::string& bytes) {
    std::uint32_t label = 0, data = 0;
    if (!marker(offset, label)) return false;
    // A record is a 4-byte length, its payload and the length again. With a label of 64 bytes the
    // data record's marker lies at offset + 72 and its payload at offset + 76.
    const std::int64_t at = offset + 4 + label + 4;
    if (!marker(at, data)) return false;
    bytes.resize(data);
    return read(at + 4, bytes.data(), bytes.size());
  }
  // Word k of a payload as the real it holds.
  double word(const std::string& bytes, std::size_t k) const {
    std::uint64_t w = 0;
    // Copied out, since the string's bytes need not be aligned for an 8-byte read.
    std::memcpy(&w, bytes.data() + 8 * k, 8);
    return std::bit_cast<double>(big_ ? __builtin_bswap64(w) : w);
  }

 private:
  bool marker(std::int64_t at, std::uint32_t& n) {
    if (!read(at, &n, 4)) return false;
    // The byte order is settled once, by the first marker read, which must therefore be a label
    // record's; data() reads that one first. In the other order 64 reads as 1073741824.
    if (!ordered_) {
      big_ = n != 64;
      ordered_ = true;
    }
    if (big_) n = __builtin_bswap32(n);
    return true;
  }
  bool read(std::int64_t at, void* into, std::size_t n) {
    // A short read counts as a failure, so no half-filled buffer is taken for a record.
    return fd_ >= 0 && ::pread(fd_, into, n, at) == static_cast<ssize_t>(n);
  }
  int fd_;
  bool ordered_ = false, big_ = false;
};

// Where a value lies: its row and column in the pair (from 1, rows south first, as the data
// record holds them), with the latitude and longitude the metadata gives; by its point in the
// data record when asked to, and for spectral and Fourier pairs, whose values are coefficients.
class Placing {
 public:
  Placing(std::vector<Coordinates> c, bool by_point) : c_(std::move(c)), by_point_(by_point) {}
  // `k` counts from 0 and the text from 1: with 96 columns, k = 200 is row index 2 and column
  // index 8, shown as "row 3 column 9".
  std::string at(const pillar::Label& L, std::size_t k) const {
    if (by_point_ || L.ilg <= 0 || L.kind == "SPEC" || L.kind == "FOUR")
      return "point " + std::to_string(k + 1);
    const std::size_t ilg = static_cast<std::size_t>(L.ilg), row = k / ilg, column = k % ilg;
    std::string s = "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1);
    // The first file whose field has both latitudes and longitudes wins, so the order of c_
    // decides between A and B.
    const FieldAxes* f = nullptr;
    for (const Coordinates& c : c_)
      if (const FieldAxes* g = c.of(L.name); !f && g && !g->lat.empty() && !g->lon.empty()) f = g;
    // A row beyond the latitudes known is shown by row and column alone.
    if (f && row < f->lat.size()) {
      // A grid's repeated last column lies a whole turn past the first.
      const std::size_t n = f->lon.size();
      // With 96 longitudes and 97 columns, column index 96 takes lon[0] + 360. `n` is not 0,
      // because a field without longitudes was passed over above.
      const double lon = f->lon[column % n] + 360.0 * static_cast<double>(column / n);
      s += " (lat " + value_text(f->lat[row]) + ", lon " + value_text(lon) + ")";
    }
    return s;
  }

 private:
  std::vector<Coordinates> c_;  // A's, then B's
  bool by_point_;
};

class Comparison {
 public:
  Comparison(const char* a, const char* b, Tolerance tol, std::int64_t show, Placing placing)
      : tol_(tol),
        show_(show),
        stored_a_(a),
        stored_b_(b),
        a_(a),
        b_(b),
        placing_(std::move(placing)) {}

  // Pair `na` of A against pair `nb` of B.
  void pair(std::int64_t na, const pillar::Pair& a, std::int64_t nb, const pillar::Pair& b) {
    // A pair is counted here once, whatever comes of it. Each early return below follows at most
    // one call of differ, which keeps differing_ a count of pairs and not of findings.
    ++compared_;
    const std::string where = place(na, a.offset, nb, b.offset);
    // Pairs with different labels are not compared further, so their values add nothing to the
    // largest differences.
    if (!same_label(a.label, b.label, tol_.bits)) {
      differ(where + ": labels differ: " + label_text(a.label) + " and " + label_text(b.label));
      return;
    }
    // Text pairs get here by position alone, and there a difference counts as one of the data;
    // matched hands them to compare_texts instead.
    if (a.label.holds_text()) {
      if (a.text != b.text) differ(where + ": the texts differ");
      return;
    }
    // The loop below indexes both lists by one counter, so their lengths must agree.
    if (a.values.size() != b.values.size()) {
      differ(where + ": " + std::to_string(a.values.size()) + " and " +
             std::to_string(b.values.size()) + " values");
      return;
    }
    bool differs = false;
    // Compares the whole data records at once; the words are looked at one by one only when this
    // finds a difference.
    const bool stored_differ =
        tol_.bits && !a.values.empty() && stored_data_differ(a.offset, b.offset);
    for (std::size_t k = 0; k < a.values.size(); ++k) {
      double x = a.values[k], y = b.values[k];
      // Densities 0 and 1 store the values themselves, a word each.
      if (stored_differ && a.label.density <= 1 && a.label.density >= -1) {
        x = stored_a_.word(bytes_a_, k);
        y = stored_b_.word(bytes_b_, k);
      }
      // The largest differences are taken before the tolerance is applied, so the summary also
      // tells of differences that were let pass. Infinities and NaN are left out, as they would
      // swamp the maximum or have no size. For 2 and 1.5 the absolute difference is 0.5 and the
      // relative one 0.25.
      if (std::isfinite(x) && std::isfinite(y)) {
        const double d = std::fabs(x - y), m = std::max(std::fabs(x), std::fabs(y));
        largest_abs_ = std::max(largest_abs_, d);
        // Two zeros have no magnitude to divide by.
        if (m > 0.0) largest_rel_ = std::max(largest_rel_, d / m);
      }
      if (tol_.same(x, y)) continue;
      // values_ counts points, while differing_ goes up at the pair's first differing point alone.
      ++values_;
      if (!differs) ++differing_;
      differs = true;
      // show() makes the same test; making it here first saves building text that would not be
      // printed.
      if (shown_ < show_) {
        const pillar::Label& L = a.label;
        char line[160];
        std::snprintf(line, sizeof line, ": %s step %" PRId64 " level %" PRId64 " ",
                      shown_code(L.name).data(), L.step, L.level);
        show(where + line + placing_.at(L, k) + ": " + value_text(x) + " and " + value_text(y));
      }
    }
    // Packed records can differ in their bytes and still decode to equal values; with --bits that
    // is a difference of the pair.
    if (stored_differ && !differs) differ(where + ": the stored words differ");
  }

  // One file ended before the other: the pairs left make the files differ, the first is shown.
  void only_in(const char* file, std::int64_t number, std::int64_t offset, std::int64_t left) {
    (file == a_ ? only_a_ : only_b_) = left;
    char line[64];
    std::snprintf(line, sizeof line, "pair %" PRId64 ", offset %" PRId64, number, offset);
    // `left` includes the pair named in the line, so 3 left reads "and 2 more pairs" and 1 left
    // adds nothing.
    show(std::string(line) + ": only in " + file +
         (left > 2    ? " (and " + std::to_string(left - 1) + " more pairs)"
          : left == 2 ? " (and 1 more pair)"
                      : ""));
  }
  // A field of one file that the other has not, by name, step and level.
  void alone(const char* file, std::int64_t number, std::int64_t offset, const pillar::Label& L) {
    // The file is told by comparing pointers, not text, so callers must pass the same pointers the
    // constructor got. This also keeps A and B apart when both arguments name one path.
    ++(file == a_ ? only_a_ : only_b_);
    char line[160];
    std::snprintf(line, sizeof line,
                  "pair %" PRId64 ", offset %" PRId64 ": %s step %" PRId64 " level %" PRId64
                  ": only in ",
                  number, offset, shown_code(L.name).data(), L.step, L.level);
    show(line + std::string(file));
  }
  // A difference of the text pairs, told but not counted as one of the data.
  void text(const std::string& line) {
    // Text differences use up the --show count like any other line, but have a counter of their
    // own.
    ++texts_;
    show("text: " + line);
  }

  int summary() {
    std::string only;
    for (const auto& [n, file] : {std::pair{only_a_, a_}, std::pair{only_b_, b_}})
      if (n > 0) only += ", " + std::to_string(n) + " only in " + file;
    const std::string texts = texts_ > 0 ? "; " + std::to_string(texts_) + " difference" +
                                               (texts_ == 1 ? "" : "s") +
                                               " of the text pairs, apart from the data"
                                         : std::string();
    out_.format("%" PRId64 " pair%s compared, %" PRId64 " differ%s (%" PRId64
                " value%s)%s; largest "
                "absolute difference %s, largest relative difference %s%s",
                compared_, compared_ == 1 ? "" : "s", differing_, differing_ == 1 ? "s" : "",
                values_, values_ == 1 ? "" : "s", only.c_str(), value_text(largest_abs_).c_str(),
                value_text(largest_rel_).c_str(), texts.c_str());
    out_.flush();
    // texts_ is left out on purpose of the status: files matched by field that differ in their
    // metadata alone give 0.
    return differing_ > 0 || only_a_ > 0 || only_b_ > 0 ? kDifferent : kSame;
  }
  void flush() { out_.flush(); }

 private:
  // Names each number and offset once where the two files agree on it, and both where they do not.
  static std::string place(std::int64_t na, std::int64_t a, std::int64_t nb, std::int64_t b) {
    char line[128];
    if (na != nb)
      std::snprintf(line, sizeof line,
                    "pairs %" PRId64 " and %" PRId64 ", offsets %" PRId64 " and %" PRId64, na, nb,
                    a, b);
    else if (a == b)
      std::snprintf(line, sizeof line, "pair %" PRId64 ", offset %" PRId64, na, a);
    else
      std::snprintf(line, sizeof line, "pair %" PRId64 ", offsets %" PRId64 " and %" PRId64, na, a,
                    b);
    return line;
  }
  // False when either record cannot be read again: the reader read both already.
  bool stored_data_differ(std::int64_t a, std::int64_t b) {
    // On true, bytes_a_ and bytes_b_ hold the two records, which pair() goes on to read words
    // from; they stay valid until the next call.
    return stored_a_.data(a, bytes_a_) && stored_b_.data(b, bytes_b_) && bytes_a_ != bytes_b_;
  }
  void differ(const std::string& line) {
    ++differing_;
    show(line);
  }
  void show(const std::string& line) {
    // Counts lines past the limit as well, so shown_ is the number of lines offered, not printed.
    if (shown_++ < show_) out_.line(line);
  }

  Tolerance tol_;
  std::int64_t show_, shown_ = 0;
  std::int64_t compared_ = 0, differing_ = 0, values_ = 0, only_a_ = 0, only_b_ = 0, texts_ = 0;
  Stored stored_a_, stored_b_;
  std::string bytes_a_, bytes_b_;
  const char *a_, *b_;
  Placing placing_;
  double largest_abs_ = 0.0, largest_rel_ = 0.0;
  Listing out_;
};

// Today's comparison: pair 1 with pair 1, and so on.
int by_position(pillar::Reader& ra, pillar::Reader& rb, const char* a, const char* b,
                Comparison& cmp) {
  pillar::Pair pa, pb;
  for (std::int64_t n = 1;; ++n) {
    // Both readers move one pair each turn, so `n` is the pair's number in either file.
    const pillar::Outcome na = ra.next(pa), nb = rb.next(pb);
    for (const auto& [next, reader, file] : {std::tuple{na, &ra, a}, std::tuple{nb, &rb, b}}) {
      // Faults are looked for before ends, so damage in one file is trouble even when the other
      // has just ended.
      if (next == pillar::Outcome::fault) {
        cmp.flush();
        report(reader->fault(), file, n);
        return kTrouble;
      }
    }
    if (na == pillar::Outcome::end && nb == pillar::Outcome::end) break;
    if (na == pillar::Outcome::pair && nb == pillar::Outcome::pair) {
      cmp.pair(n, pa, n, pb);
      continue;
    }
    // The longer file's pairs left are counted, so a reader reads them to their end.
    pillar::Reader& longer = na == pillar::Outcome::pair ? ra : rb;
    const char* file = na == pillar::Outcome::pair ? a : b;
    const std::int64_t first_offset = na == pillar::Outcome::pair ? pa.offset : pb.offset;
    pillar::Pair rest;
    // Starts at 1 for the pair already read in this turn.
    std::int64_t left = 1;
    pillar::Outcome more;
    while ((more = longer.next(rest)) == pillar::Outcome::pair) ++left;
    if (more == pillar::Outcome::fault) {
      cmp.flush();
      // `left` pairs from number n on were read, so the one that failed is n + left: with n = 5
      // and none read after it, pair 6.
      report(longer.fault(), file, n + left);
      return kTrouble;
    }
    cmp.only_in(file, n, first_offset, left);
    break;
  }
  return cmp.summary();
}

// A code as messages show it, without its blank fill.
std::string trimmed(const std::string& code) {
  const std::string shown = shown_code(code).data();
  // For a code of blanks alone the search gives npos, and npos + 1 is 0, so the result is empty.
  return shown.substr(0, shown.find_last_not_of(' ') + 1);
}

// The text pairs of a file: the metadata of each field name (its pieces joined, in order), and
// the other text pairs in their order.
struct Texts {
  // The inner key is the label's level, so pieces are compared level by level, wherever they lie
  // in the file.
  std::map<std::string, std::map<std::int64_t, std::string>> metadata;
  struct Other {
    std::int64_t number;
    std::string kind, name, text;
  };
  std::vector<Other> others;

  void add(const pillar::Pair& p, std::int64_t number) {
    // A CHAR pair that does not read as metadata goes with the other texts. The text is copied,
    // because the caller reads the next pair into the same object.
    const bool meta = p.label.kind == "CHAR" && (pillar::metadata_body(p.text).has_value() ||
                                                 pillar::parse_metadata(p.text).has_value());
    if (meta)
      metadata[p.label.name][p.label.level] = std::string(p.text);
    else
      others.push_back({number, p.label.kind, p.label.name, std::string(p.text)});
  }
};

void compare_texts(const Texts& ta, const Texts& tb, const char* a, const char* b,
                   Comparison& cmp) {
  // The union of both files' names, so that a name found in one file alone is told too, in sorted
  // order.
  std::set<std::string> names;
  for (const Texts* t : {&ta, &tb})
    for (const auto& [name, pieces] : t->metadata) names.insert(name);
  for (const std::string& name : names) {
    const auto in_a = ta.metadata.find(name), in_b = tb.metadata.find(name);
    const std::string what = "the metadata of " + trimmed(name);
    if (in_b == tb.metadata.end())
      cmp.text(what + " is only in " + a);
    else if (in_a == ta.metadata.end())
      cmp.text(what + " is only in " + b);
    else if (in_a->second != in_b->second)
      cmp.text(what + " differs");
  }
  // The other texts have no key to match by; the first is compared with the first, and so on.
  const std::size_t n = std::max(ta.others.size(), tb.others.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Texts::Other* x = k < ta.others.size() ? &ta.others[k] : nullptr;
    const Texts::Other* y = k < tb.others.size() ? &tb.others[k] : nullptr;
    // At least one of the two is not null, because k is below the larger count.
    const Texts::Other& one = x ? *x : *y;
    const std::string what =
        trimmed(one.kind) + " pair " + std::to_string(one.number) + " (" + trimmed(one.name) + ")";
    if (!y)
      cmp.text(what + " is only in " + a);
    else if (!x)
      cmp.text(what + " is only in " + b);
    else if (x->kind != y->kind || x->name != y->name || x->text != y->text)
      cmp.text(what +
               (x->number == y->number ? std::string()
                                       : " and pair " + std::to_string(y->number) + " of " + b) +
               ": the texts differ");
  }
}

// A field's place in its file: name, step, level, and which of the fields so labelled it is.
using FieldKey = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>;

// Fields matched by name, step and level, as cdo diffn matches variables, levels and steps.
int matched(pillar::Reader& ra, const char* a, const char* b, Comparison& cmp) {
  struct InB {
    std::int64_t number, offset;
    pillar::Label label;
    bool used = false;
  };
  std::map<FieldKey, InB> fields_b;
  std::vector<FieldKey> order_b;
  // Counts the fields with the same name, step and level: the first gets 0, the second 1, so
  // repeated fields are matched in their order of appearance.
  std::map<std::tuple<std::string, std::int64_t, std::int64_t>, std::int64_t> count;
  Texts ta, tb;
  {
    // A first pass over B notes where each field lies, so that A can then be read once from front
    // to back.
    pillar::Reader labels;
    if (!open_file(labels, b, false, false)) return kTrouble;
    pillar::Pair p;
    for (std::int64_t n = 1;; ++n) {
      const pillar::Outcome next = labels.next(p);
      if (next == pillar::Outcome::fault) {
        report(labels.fault(), b, n);
        return kTrouble;
      }
      if (next == pillar::Outcome::end) break;
      if (p.label.holds_text()) {
        tb.add(p, n);
        continue;
      }
      const FieldKey key{p.label.name, p.label.step, p.label.level,
                         count[{p.label.name, p.label.step, p.label.level}]++};
      // The running count makes every key new, so emplace does not meet one already there.
      fields_b.emplace(key, InB{n, p.offset, p.label});
      // The map sorts by key; this list keeps file order for the fields that turn out to be in B
      // alone.
      order_b.push_back(key);
    }
  }
  pillar::Reader rb;
  if (!open_file(rb, b, false)) return kTrouble;
  // A's repeated fields must be numbered from 0 again; with B's counts left in, they would look
  // for keys B does not have.
  count.clear();
  pillar::Pair pa, pb;
  for (std::int64_t n = 1;; ++n) {
    const pillar::Outcome next = ra.next(pa);
    if (next == pillar::Outcome::fault) {
      cmp.flush();
      report(ra.fault(), a, n);
      return kTrouble;
    }
    if (next == pillar::Outcome::end) break;
    if (pa.label.holds_text()) {
      ta.add(pa, n);
      continue;
    }
    const FieldKey key{pa.label.name, pa.label.step, pa.label.level,
                       count[{pa.label.name, pa.label.step, pa.label.level}]++};
    const auto in_b = fields_b.find(key);
    if (in_b == fields_b.end()) {
      cmp.alone(a, n, pa.offset, pa.label);
      continue;
    }
    in_b->second.used = true;
    // B is read at the noted offset, whatever the order of A. An end here is trouble as well,
    // since the first pass found a pair there.
    if (rb.read_at(in_b->second.offset, pb) != pillar::Outcome::pair) {
      cmp.flush();
      report(rb.fault(), b, in_b->second.number);
      return kTrouble;
    }
    cmp.pair(n, pa, in_b->second.number, pb);
  }
  // Fields of B that no field of A asked for are told after all of A has been read.
  for (const FieldKey& key : order_b)
    if (const InB& f = fields_b.at(key); !f.used) cmp.alone(b, f.number, f.offset, f.label);
  compare_texts(ta, tb, a, b, cmp);
  return cmp.summary();
}

}  // namespace

int diff(std::span<char* const> args) {
  const char *a = nullptr, *b = nullptr;
  Tolerance tol;
  std::int64_t show = 10;
  bool position = false;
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
    // The next argument exists, as the test above made sure; the extra step of `k` keeps it from
    // being taken for a file name.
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
    } else if (arg == "--by-position") {
      position = true;
    } else if (!take_file(args[k], a, b)) {
      complain("diff: unexpected argument '%s' (fieldfile diff --help)", args[k]);
      return kTrouble;
    }
  }
  if (!b) {
    complain("diff takes two files, A and B (fieldfile diff --help)");
    return kTrouble;
  }
  // Tested after the loop, as the options may come in either order. A tolerance of 0 given with
  // --bits passes.
  if (tol.bits && (tol.abs > 0.0 || tol.rel > 0.0)) {
    complain("diff: --bits compares bits; it takes no --abs or --rel");
    return kTrouble;
  }
  // Matching reads B where its fields lie and both files twice, which a pipe cannot give.
  for (const char* file : {a, b}) {
    struct stat st {};
    // A file that stat cannot find is passed over here and left to open_file below.
    if (!position && ::stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
      complain(
          "diff: %s is not a regular file: fields are matched by name, step and level where "
          "they lie; give --by-position to compare it pair by pair",
          file);
      return kTrouble;
    }
  }
  pillar::Reader ra, rb;
  if (!open_file(ra, a, false) || !open_file(rb, b, false)) return kTrouble;
  if (position) {
    Comparison cmp(a, b, tol, show, Placing({}, true));
    return by_position(ra, rb, a, b, cmp);
  }
  // Opening B here showed early that it can be read; matched opens it anew, once for the labels
  // and once for the values.
  rb.close();
  // The latitudes and longitudes of A's metadata, else of B's, where they make a dataset.
  std::vector<Coordinates> coordinates;
  for (const char* file : {a, b}) {
    Coordinates c;
    pillar::Fault fault;
    // A file that makes no dataset is no trouble: its fault is dropped, and places are then shown
    // without latitude and longitude unless the other file gives them.
    if (read_coordinates(file, c, fault)) coordinates.push_back(std::move(c));
  }
  Comparison cmp(a, b, tol, show, Placing(std::move(coordinates), false));
  return matched(ra, a, b, cmp);
}

}  // namespace fld::tool
