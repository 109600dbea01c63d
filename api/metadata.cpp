/*
 * Turns a Metadata into text of key=value lines under a version header, and reads such text back
 * as a Metadata or as one line for display. Both readers start with lines_of, which drops the
 * blank fill and checks the header. A wrong header fails the whole parse, while a bad entry under
 * a good one is passed over and the rest still counts.
 */
#include <pillar/cf.h>
#include <pillar/metadata.h>

#include "api/text_escape.h"

#include <charconv>
#include <cstdio>

namespace pillar {
namespace {

using detail::escaped;
using detail::number;
using detail::parse_number;
using detail::unescaped;

void line(std::string& out, std::string_view key, std::string_view value) {
  // An empty value gets no line, so empty and unknown read back alike.
  if (value.empty()) return;
  out += key;
  out += '=';
  // lines_of splits at line feeds before unescaped runs, so a raw one in a value would cut the
  // entry short.
  escaped(value, out);
  out += '\n';
}

// "code:value,code:value,..."
std::optional<std::vector<LevelValue>> parse_levels(std::string_view text) {
  std::vector<LevelValue> levels;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t colon = item.find(':');
    LevelValue l;
    // The colon test must come first: with npos, colon + 1 would wrap to 0. One bad item discards
    // the whole list.
    if (colon == std::string_view::npos || !parse_number(item.substr(0, colon), l.code) ||
        !parse_number(item.substr(colon + 1), l.value))
      return std::nullopt;
    levels.push_back(l);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Refuses a trailing comma: "1:2," leaves nothing after the comma, which the loop would
    // otherwise take for a proper end.
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;
  }
  return levels;
}

// The lines of a metadata text after its header; nothing when the header is not this version's.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // These are views into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.empty() || lines[0] != kMetadataHeader) return std::nullopt;
  lines.erase(lines.begin());
  return lines;
}

}  // namespace

// Rests on the defaulted comparison, so a member added later is counted too.
bool Metadata::empty() const { return *this == Metadata{}; }

std::string metadata_text(const Metadata& m) {
  std::string out(kMetadataHeader);
  out += '\n';
  line(out, "name", m.name);
  line(out, "units", m.units);
  line(out, "standard_name", m.standard_name);
  line(out, "long_name", m.long_name);
  line(out, "time.units", m.time_units);
  line(out, "time.calendar", m.time_calendar);
  line(out, "lev.name", m.lev_name);
  line(out, "lev.units", m.lev_units);
  line(out, "lev.positive", m.lev_positive);
  std::string levels;
  for (const LevelValue& l : m.lev_values) {
    if (!levels.empty()) levels += ',';
    levels += std::to_string(l.code);
    levels += ':';
    levels += number(l.value);
  }
  line(out, "lev.values", levels);
  line(out, "grid", m.grid);
  // Tests presence, not the number, so a start of 0 is written.
  if (m.lon_start) line(out, "lon.start", number(*m.lon_start));
  // Rounds up to whole words: 61 bytes become 68 / 8 * 8 = 64, and 64 stays 64. The fill follows
  // the last line feed, so stripping it cannot touch a value ending in blanks.
  out.resize((out.size() + 7) / 8 * 8, ' ');
  return out;
}

std::optional<Metadata> parse_metadata(std::string_view text) {
  const auto lines = lines_of(text);
  if (!lines) return std::nullopt;
  Metadata m;
  for (const std::string_view l : *lines) {
    // Splits at the first equals sign, so a=b=c gives key a and value b=c.
    const std::size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = l.substr(0, eq);
    const std::optional<std::string> value = unescaped(l.substr(eq + 1));
    if (!value) continue;
    std::string* field = key == "name"            ? &m.name
                         : key == "units"         ? &m.units
                         : key == "standard_name" ? &m.standard_name
                         : key == "long_name"     ? &m.long_name
                         : key == "time.units"    ? &m.time_units
                         : key == "time.calendar" ? &m.time_calendar
                         : key == "lev.name"      ? &m.lev_name
                         : key == "lev.units"     ? &m.lev_units
                         : key == "lev.positive"  ? &m.lev_positive
                                                  : nullptr;
    // When a key is repeated, the last usable value wins.
    if (field) {
      *field = *value;
    } else if (key == "lev.values") {
      if (auto levels = parse_levels(*value)) m.lev_values = std::move(*levels);
    } else if (key == "grid") {
      if (*value == "gaussian" || *value == "regular") m.grid = *value;
    } else if (key == "lon.start") {
      double x = 0.0;
      if (parse_number(std::string_view(*value), x)) m.lon_start = x;
    }
  }
  return m;
}

std::string metadata_line(std::string_view text) {
  const auto lines = lines_of(text);
  if (!lines) {
    // The second version, whose pairs fieldfile ls shows alike.
    const std::string head = std::string(kMetadataHeader2) + "\n";
    // The line feed in head keeps a longer version number that starts with the same digit from
    // matching.
    if (!text.starts_with(head)) return {};
    std::string out(kMetadataHeader2);
    std::string_view rest = text.substr(head.size());
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    for (bool first = true; !rest.empty(); first = false) {
      const std::size_t end = rest.find('\n');
      out += first ? ": " : "; ";
      out += rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return out;
  }
  std::string out(kMetadataHeader);
  for (std::size_t k = 0; k < lines->size(); ++k) {
    // Entries stay escaped as stored: name=T and units=K show as "fieldfile-metadata 1: name=T;
    // units=K".
    out += k == 0 ? ": " : "; ";
    out += (*lines)[k];
  }
  return out;
}

}  // namespace pillar
