// fieldfile dump FILE [--record N] [--csv]: the decoded values of every pair, or of pair N.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

// Prints the pairs of a field file as plain lines or as CSV rows. The entry point parses its
// arguments, opens the file and hands read_pairs a callback that picks the pairs to print. For
// each of them the label is formatted first, then either the text in slices or the values one by
// one, all through a single Listing. In CSV mode the label words are formatted once per pair and
// repeated at the front of its rows.
constexpr const char* kUsage =
    "Usage: fieldfile dump FILE [--record N] [--csv]\n"
    "\n"
    "Prints the decoded values of every label and data record pair of the field file\n"
    "FILE, or of pair N alone (pairs are numbered from 1, as fieldfile ls numbers them).\n"
    "Each pair is a line of its label words, then one value per line, in the shortest\n"
    "form that reads back as the same binary64 value. The text of LABL and CHAR pairs\n"
    "is printed in lines of 80 characters.\n"
    "\n"
    "--csv  one row per value, the label words in front:\n"
    "       pair,kind,step,name,level,ilg,jlat,word7,pack,index,value\n"
    "       (in pandas, read_csv(..., float_precision=\"round_trip\") reads every\n"
    "       value back exactly; its default parser may be one unit in the last place off)\n";

constexpr std::size_t kTextLine = 80;

// A code or text as a CSV field: quoted, with quotes doubled, when it holds a comma or a quote
// (or always).
std::string_view csv_field(std::string_view text, std::span<char> out, bool always = false) {
  // The result views either `text` itself or `out`, so both must outlive it. `out` needs 2 * size
  // + 2 characters for a text made of quotes alone.
  if (!always && text.find_first_of(",\"") == std::string_view::npos) return text;
  std::size_t n = 0;
  out[n++] = '"';
  for (const char c : text) {
    // A quote is written twice: a,"b becomes "a,""b".
    if (c == '"') out[n++] = '"';
    out[n++] = c;
  }
  out[n++] = '"';
  return {out.data(), n};
}

void print_pair(const pillar::Pair& pair, std::int64_t number, bool csv, Listing& out) {
  const pillar::Label& L = pair.label;
  const auto kind_code = shown_code(L.kind), name_code = shown_code(L.name);
  // A four-character code quoted in full takes at most 2 * 4 + 2 = 10 characters, within the 16 of
  // a field.
  char kind_text[4], name_text[4], kind_field[16], name_field[16];
  std::string_view kind = printable({kind_code.data(), 4}, kind_text);
  std::string_view name = printable({name_code.data(), 4}, name_text);
  char head[256];
  if (csv) {
    kind = csv_field(kind, kind_field);
    name = csv_field(name, name_field);
    // Seven integers of up to 20 characters, two codes of up to 10 and eight commas make 168, so
    // the head fits with its terminator.
    std::snprintf(head, sizeof head,
                  "%" PRId64 ",%.*s,%" PRId64 ",%.*s,%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64
                  ",%" PRId64,
                  number, static_cast<int>(kind.size()), kind.data(), L.step,
                  static_cast<int>(name.size()), name.data(), L.level, L.ilg, L.jlat, L.word7,
                  L.density);
  } else {
    out.format("pair %" PRId64 ": %.*s %" PRId64 " %.*s %" PRId64 " %" PRId64 " %" PRId64
               " %" PRId64 " %" PRId64,
               number, static_cast<int>(kind.size()), kind.data(), L.step,
               static_cast<int>(name.size()), name.data(), L.level, L.ilg, L.jlat, L.word7,
               L.density);
  }
  if (L.holds_text()) {
    const std::string_view all = pair.text;
    std::int64_t index = 0;
    // substr shortens the last slice: 200 characters print as 80, 80 and 40. An empty text prints
    // no line.
    for (std::size_t at = 0; at < all.size(); at += kTextLine) {
      char shown[kTextLine], field[2 * kTextLine + 2];
      const std::string_view text = printable(all.substr(at, kTextLine), shown);
      ++index;
      if (csv) {
        // Text is always quoted, so a blank line still reads as text.
        const std::string_view quoted = csv_field(text, field, true);
        out.format("%s,%" PRId64 ",%.*s", head, index, static_cast<int>(quoted.size()),
                   quoted.data());
      } else {
        out.line(text);
      }
    }
    return;
  }
  // A row is put together by hand: millions of them go through here.
  const std::size_t head_len = csv ? std::strlen(head) : 0;
  // Behind the head go a comma, an index of up to 19 digits, a comma and a value of up to 32
  // characters: 53 of the 64.
  char row[sizeof head + 64];
  // The head is copied once, as the loop overwrites only what follows it. Without --csv the head
  // is never filled, and the length 0 copies nothing.
  std::memcpy(row, head, head_len);
  std::int64_t index = 0;
  for (const double x : pair.values) {
    std::array<char, 32> number;
    const std::string_view v = shortest(x, number);
    ++index;
    if (!csv) {
      out.line(v);
      continue;
    }
    char* at = row + head_len;
    *at++ = ',';
    // to_chars writes no terminator; its end pointer is where the next comma goes, and the row's
    // length comes from the final pointer.
    at = std::to_chars(at, row + sizeof row, index).ptr;
    *at++ = ',';
    at = std::copy(v.begin(), v.end(), at);
    out.line(std::string_view(row, static_cast<std::size_t>(at - row)));
  }
}

}  // namespace

int dump(std::span<char* const> args) {
  Listing out;
  const char* file = nullptr;
  bool csv = false;
  std::int64_t record = 0;  // 0: every pair
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a == "--help") {
      print_help(kUsage);
      return kFine;
    }
    if (a == "--csv") {
      csv = true;
    } else if (a == "--record") {
      // The lower bound 1 keeps 0 free to mean every pair. The end test must come first, since
      // args[k + 1] does not exist for a trailing --record.
      if (k + 1 == args.size() ||
          !whole_number(args[k + 1], 1, std::numeric_limits<std::int64_t>::max(), record)) {
        complain("dump: --record takes a pair number from 1 (fieldfile dump --help)");
        return kBadUsage;
      }
      // Steps over the number, which would otherwise be taken as FILE.
      ++k;
    } else if (a.starts_with("--") || file) {
      complain("dump: unexpected argument '%s' (fieldfile dump --help)", args[k]);
      return kBadUsage;
    } else {
      file = args[k];
    }
  }
  if (!file) {
    complain("dump takes a FILE (fieldfile dump --help)");
    return kBadUsage;
  }
  pillar::Reader reader;
  if (!open_file(reader, file, false)) return kFaulty;
  if (csv) out.line("pair,kind,step,name,level,ilg,jlat,word7,pack,index,value");
  const Result<std::int64_t> read =
      read_pairs(reader, file, out, [&](const pillar::Pair& pair, std::int64_t number) {
        // Pairs before the wanted one are passed over with true; once it is printed, false ends
        // the reading.
        if (record != 0 && number != record) return true;
        print_pair(pair, number, csv, out);
        return record == 0;
      });
  if (!read) return kFaulty;
  const std::int64_t pairs = *read;
  out.flush();
  // Never true for 0. With --record 5 and a file of 3 pairs nothing matched, so the count covers
  // the whole file and can be quoted in the message.
  if (record > pairs) {
    complain("%s holds %" PRId64 " pair%s; there is no pair %" PRId64, file, pairs,
             pairs == 1 ? "" : "s", record);
    return kFaulty;
  }
  return kFine;
}

}  // namespace fld::tool
