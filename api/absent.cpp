/*
 * Converts between one presence flag per time step and a short text of index ranges: writing
 * merges neighbouring absent steps into a run, and reading allows blanks around numbers, commas
 * and dashes but refuses the whole text for one malformed item.
 */
#include <pillar/metadata.h>

#include <charconv>
#include <cstdint>

namespace pillar {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool index_of(std::string_view text, std::uint64_t& k) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), k);
  // from_chars stops at the first character it cannot use, so the end test is what refuses "4x".
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

std::string absent_text(const std::vector<bool>& present) {
  std::string text;
  for (std::size_t t = 0; t < present.size(); ++t) {
    if (present[t]) continue;
    std::size_t last = t;
    while (last + 1 < present.size() && !present[last + 1]) ++last;
    if (!text.empty()) text += ',';
    text += std::to_string(t);
    if (last > t) text += '-' + std::to_string(last);
    // Resumes behind the run: flags 1,0,1,0,0 give "1" and then "1,3-4".
    t = last;
  }
  return text;
}

std::optional<std::vector<bool>> absent_times(std::string_view text, std::size_t times) {
  std::vector<bool> absent(times, false);
  if (trimmed(text).empty()) return absent;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trimmed(text.substr(0, comma));
    const std::size_t dash = item.find('-');
    std::uint64_t first = 0, last = 0;
    if (!index_of(trimmed(item.substr(0, dash)), first)) return std::nullopt;
    last = first;
    if (dash != std::string_view::npos &&
        (!index_of(trimmed(item.substr(dash + 1)), last) || last < first))
      return std::nullopt;
    // The second bound stops a large LAST from indexing past the vector: "2-9" with 4 times marks
    // 2 and 3.
    for (std::uint64_t t = first; t <= last && t < times; ++t) absent[t] = true;
    if (comma == std::string_view::npos) return absent;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace pillar
