// fieldfile ls FILE: one line per pair, then the count of pairs and sets.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <pillar/metadata.h>
#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

// Prints a table for one field file: a header, a row per pair as read_pairs delivers it to the
// lambda in ls, and a totals line. Each row begins with the label words, formatted into a fixed
// buffer. What follows depends on the pair: one-line metadata, the head of a plain text, or the
// statistics of its values. The totals appear only after the whole file has been read.
constexpr const char* kUsage =
    "Usage: fieldfile ls FILE\n"
    "\n"
    "One line per label and data record pair of the field file FILE: its number (from 1),\n"
    "the byte offset of its label record, the label words (kind, step, name, level, the\n"
    "two dimensions, word 7, packing density) and the minimum, maximum and mean of its\n"
    "decoded values; for LABL and CHAR pairs, the first 80 characters of the text (a\n"
    "metadata pair's entries on one line). The last line counts the pairs, and the sets\n"
    "as pillar groups them.\n";

// The widths here must stay equal to those in kLabel, or the headings no longer stand over their
// columns.
constexpr const char* kColumns = "%6s %12s  %-4s %10s  %-4s %10s %8s %8s %10s %4s";
constexpr const char* kLabel = "%6" PRId64 " %12" PRId64 "  %-4s %10" PRId64 "  %-4s %10" PRId64
                               " %8" PRId64 " %8" PRId64 " %10" PRId64 " %4" PRId64;
constexpr std::size_t kTextShown = 80;
constexpr std::size_t kMetadataShown = 2000;

// The minimum, maximum and mean of the values, NaNs left out of the first two; "-" without values.
void statistics(std::span<const double> v, char* out, std::size_t size) {
  if (v.empty()) {
    std::snprintf(out, size, "  %14s %14s %14s", "-", "-", "-");
    return;
  }
  // Both extremes start as NaN, so a field of nothing but NaNs prints nan for them. The sum takes
  // in every value: 1, NaN, 3 gives minimum 1, maximum 3 and mean nan.
  double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo, sum = 0.0;
  bool any = false;
  for (const double x : v) {
    sum += x;
    if (std::isnan(x)) continue;
    lo = any ? std::min(lo, x) : x;
    hi = any ? std::max(hi, x) : x;
    any = true;
  }
  std::snprintf(out, size, "  %14.7g %14.7g %14.7g", lo, hi, sum / static_cast<double>(v.size()));
}

}  // namespace

int ls(std::span<char* const> args) {
  Listing out;
  int status = kFine;
  const char* file = only_file(args, "ls", kUsage, status);
  // A null name covers both --help and a bad command line; status already tells the two apart.
  if (!file) return status;
  pillar::Reader reader;
  if (!open_file(reader, file, false)) return kFaulty;
  char line[512];
  std::snprintf(line, sizeof line, kColumns, "PAIR", "OFFSET", "KIND", "STEP", "NAME", "LEVEL",
                "ILG", "JLAT", "WORD7", "PACK");
  out.format("%s  %14s %14s %14s", line, "MIN", "MAX", "MEAN");
  std::int64_t sets = 0;
  const Result<std::int64_t> read =
      read_pairs(reader, file, out, [&](const pillar::Pair& pair, std::int64_t number) {
        // Overwritten by each pair, so after the read it holds the set number of the last one,
        // which is printed as the count. It stays 0 for a file without pairs.
        sets = pair.set;
        const pillar::Label& L = pair.label;
        int n = std::snprintf(line, sizeof line, kLabel, number, pair.offset,
                              shown_code(L.kind).data(), L.step, shown_code(L.name).data(), L.level,
                              L.ilg, L.jlat, L.word7, L.density);
        // The length of the label part, where the rest of the row is appended. Eight 64-bit
        // numbers of at most 20 characters and two four-character codes stay far below the 512
        // bytes of the buffer.
        const auto at = static_cast<std::size_t>(n);
        // An empty result sends a text pair on to the plain text branch below.
        if (const std::string meta = L.holds_text() ? pillar::metadata_line(pair.text) : "";
            !meta.empty()) {
          char shown[kMetadataShown];
          const std::string_view head =
              printable(std::string_view(meta).substr(0, kMetadataShown), shown);
          // Built as a string because up to 2000 characters of metadata would not fit in the line
          // buffer.
          out.line(std::string(line, at) + "  \"" + std::string(head) + "\"" +
                   (meta.size() > kMetadataShown ? " ..." : ""));
          return true;
        }
        if (L.holds_text()) {
          const std::string_view all = pair.text;
          char shown[kTextShown];
          const std::string_view head = printable(all.substr(0, kTextShown), shown);
          // Blanks alone beyond character 80 do not count as more text, so a short text padded to
          // a long record gets no dots.
          const bool more = all.size() > kTextShown &&
                            all.find_first_not_of(' ', kTextShown) != std::string_view::npos;
          // The precision is needed because the view has no terminating null.
          std::snprintf(line + at, sizeof line - at, "  \"%.*s\"%s", static_cast<int>(head.size()),
                        head.data(), more ? " ..." : "");
        } else {
          statistics(pair.values, line + at, sizeof line - at);
        }
        out.line(line);
        return true;
      });
  if (!read) return kFaulty;
  const std::int64_t pairs = *read;
  out.format("%" PRId64 " pair%s, %" PRId64 " set%s", pairs, pairs == 1 ? "" : "s", sets,
             sets == 1 ? "" : "s");
  out.flush();
  return kFine;
}

}  // namespace fld::tool
