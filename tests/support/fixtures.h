// Field files for the end-to-end tests, built pair by pair with the independent encoders of
// support.h: fields of IEEE words, text pairs, and quantized records packed by hand; and what
// pillar must make of them: its printed lines and its column records.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace fld::test {

// One label and data record pair. `values` is what a reader of the pair gets back; `data`, when
// not empty, is the data record as it lies on disk (quantized or text records), else the values
// are written as IEEE words.
struct Pair {
  std::string kind = "GRID";
  std::int64_t step = 1;
  std::string name = "TEMP";
  std::int64_t level = 0;
  std::int64_t ilg = 0, jlat = 0;
  std::int64_t word7 = 0;
  std::int64_t npack = 1;
  std::vector<double> values;
  std::string data;
  std::string text;  // the characters of a text pair, 8 a word
};

// Text words lie on disk like numbers whose most significant byte is the first character: in
// reading order in big-endian mode, each word's 8 characters reversed in host order.
inline std::string text_record(std::string text, bool big_endian = false) {
  if (!big_endian)
    for (std::size_t at = 0; at + 8 <= text.size(); at += 8)
      std::reverse(text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(at + 8));
  return framed(text, big_endian);
}

inline std::string on_disk(const Pair& p, bool big_endian = false) {
  return label_record(p.kind, p.step, p.name, p.level, p.ilg, p.jlat, p.word7, p.npack,
                      big_endian) +
         (!p.text.empty()  ? text_record(p.text, big_endian)
          : p.data.empty() ? values_record(p.values, big_endian)
                           : p.data);
}

inline std::string on_disk(const std::vector<Pair>& pairs, bool big_endian = false) {
  std::string s;
  for (const Pair& p : pairs) s += on_disk(p, big_endian);
  return s;
}

// Makes pairs whose values differ from those of every other pair it made, so that a value taken
// from the wrong level or point cannot pass for the right one.
class Gen {
 public:
  Pair field(std::string kind, std::string name, std::int64_t step, std::int64_t level,
             std::int64_t ilg, std::int64_t jlat) {
    Pair p{std::move(kind), step, std::move(name), level, ilg, jlat, 7777, 1, {}, {}, {}};
    std::int64_t n = std::max<std::int64_t>(ilg * jlat, 0);
    if (p.kind == "SPEC" || p.kind == "FOUR") n *= 2;
    p.values.resize(static_cast<std::size_t>(n));
    for (double& v : p.values) v = -512.0 + 0.3 * static_cast<double>(++count_);
    return p;
  }
  Pair grid(std::string name, std::int64_t step, std::int64_t level, std::int64_t ilg,
            std::int64_t jlat) {
    return field("GRID", std::move(name), step, level, ilg, jlat);
  }
  // A run of levels 1 ... nlev of one field.
  std::vector<Pair> levels(std::string kind, std::string name, std::int64_t nlev, std::int64_t ilg,
                           std::int64_t jlat) {
    std::vector<Pair> set;
    for (std::int64_t k = 1; k <= nlev; ++k) set.push_back(field(kind, name, 1, k, ilg, jlat));
    return set;
  }

 private:
  std::int64_t count_ = 0;
};

// A "LABL" pair (10 text words, whatever words 5 and 6 say) or a "CHAR" pair of 3 text words.
// Given the name of a set and a level of its own, only its kind can keep it out of the set.
inline Pair text_pair(const std::string& kind, const std::string& name = "NOTE",
                      std::int64_t level = 0) {
  Pair p;
  p.kind = kind;
  p.name = name;
  p.level = level;
  p.ilg = kind == "LABL" ? 0 : 3;
  p.jlat = kind == "LABL" ? 0 : 1;
  p.text = kind == "LABL" ? "RUN 42 OF THE COUPLED MODEL, DAILY MEANS" : "SOME TEXT";
  p.text.resize(kind == "LABL" ? 80 : 24, ' ');
  return p;
}

// Quantized data records, packed here by hand: the range words XMIN and XMAX as IEEE words, then
// the fields of 64/density bits, two 32-bit groups per word, upper group first, fields
// right-aligned in a group with the first value most significant.
inline std::string quantized_record(double xmin, double xmax, const std::vector<std::uint32_t>& q,
                                    std::int64_t density, bool big_endian = false) {
  const std::size_t nbits = 64 / static_cast<std::size_t>(density);
  const std::size_t per_group = 32 / nbits, per_word = 2 * per_group;
  std::vector<std::uint64_t> words((q.size() + per_word - 1) / per_word, 0);
  for (std::size_t v = 0; v < q.size(); ++v) {
    const std::size_t p = v % per_word;
    const bool upper = p < per_group;
    const std::size_t s = upper ? p : p - per_group;
    words[v / per_word] |= std::uint64_t{q[v]} << ((per_group - 1 - s) * nbits + (upper ? 32 : 0));
  }
  std::string payload = bytes64(std::bit_cast<std::int64_t>(xmin), big_endian) +
                        bytes64(std::bit_cast<std::int64_t>(xmax), big_endian);
  for (std::uint64_t w : words) payload += bytes64(static_cast<std::int64_t>(w), big_endian);
  return framed(payload, big_endian);
}

// The largest integer a field of the density holds: 2^min(bits, 31) - 1.
inline std::uint32_t largest(std::int64_t density) {
  const std::int64_t nbits = std::min<std::int64_t>(64 / density, 31);
  return static_cast<std::uint32_t>((std::uint64_t{1} << nbits) - 1);
}

// A quantized level: point 1 holds integer 0 (read back as exactly XMIN), point 2 the largest
// integer (read back as exactly XMAX), the others a spread of integers in between.
inline Pair quantized(std::string name, std::int64_t level, std::int64_t ilg, std::int64_t jlat,
                      std::int64_t density) {
  Pair p{"GRID", 3, std::move(name), level, ilg, jlat, 0, density, {}, {}, {}};
  const std::int64_t magnitude = density < 0 ? -density : density;
  const auto n = static_cast<std::size_t>(ilg * jlat);
  const std::uint64_t top = largest(magnitude);
  std::vector<std::uint32_t> q(n);
  for (std::size_t v = 0; v < n; ++v)
    q[v] = static_cast<std::uint32_t>((v * 2654435761u + static_cast<std::uint64_t>(level) * 97u) %
                                      (top + 1));
  if (n > 0) q[0] = 0;
  if (n > 1) q[1] = static_cast<std::uint32_t>(top);
  const double xmin = -40.0 - static_cast<double>(level),
               xmax = 310.5 + 0.25 * static_cast<double>(level);
  if (magnitude >= 2) {
    p.data = quantized_record(xmin, xmax, q, magnitude);
  } else {  // IEEE words, with the same two anchors
    for (std::uint32_t v : q) p.values.push_back(xmin + (xmax - xmin) * (v / double(top)));
  }
  return p;
}

// pillar's printed lines.

// An integer right-aligned in w columns, w asterisks when it does not fit (the Iw edit).
inline std::string iw(std::int64_t v, int w) {
  const std::string s = std::to_string(v);
  return s.size() > static_cast<std::size_t>(w) ? std::string(w, '*')
                                                : std::string(w - s.size(), ' ') + s;
}

// The four lines printed once, after the first set.
inline std::string progress(std::int64_t ilg, std::int64_t jlat, std::int64_t nlev) {
  return " " + iw(ilg, 5) + " BY " + iw(jlat, 5) + " BY " + iw(nlev, 5) + " LEVELS CONVERTED\n\n" +
         " TO " + iw(ilg * jlat, 5) + " COLUMNS OF " + iw(nlev, 5) + " LEVELS EACH\n\n";
}

// The column records of one set, labelled from its last pair.
inline std::string columns(const std::vector<Pair>& set, bool big_endian = false) {
  const Pair& last = set.back();
  const auto nlev = static_cast<std::int64_t>(set.size());
  const std::int64_t nwds = last.ilg * last.jlat;
  std::string s;
  std::vector<double> column(set.size());
  for (std::int64_t k = 1; k <= nwds; ++k) {
    for (std::size_t l = 0; l < set.size(); ++l)
      column[l] = set[l].values[static_cast<std::size_t>(k - 1)];
    s += label_record("ZONL", last.step, last.name, k, nlev, 1, last.ilg * 1000 + last.jlat, 1,
                      big_endian) +
         values_record(column, big_endian);
  }
  return s;
}

inline std::string columns(const std::vector<std::vector<Pair>>& sets) {
  std::string s;
  for (const auto& set : sets) s += columns(set);
  return s;
}

}  // namespace fld::test
