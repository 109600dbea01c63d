// Lists the pairs of a field file with the minimum and maximum of each: list_pairs FILE
#include <algorithm>
#include <cstdio>

#include <pillar/fieldfile.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_pairs FILE\n");
    return 2;
  }
  pillar::Reader reader;
  if (!reader.open(argv[1])) {
    std::fprintf(stderr, "list_pairs: %s\n", reader.fault().message.c_str());
    return 1;
  }
  pillar::Pair pair;
  pillar::Outcome outcome;
  // The label, text and values of pair are read only after next returns Outcome::pair; any other
  // outcome ends the loop and is told apart below.
  while ((outcome = reader.next(pair)) == pillar::Outcome::pair) {
    const pillar::Label& l = pair.label;
    std::printf("%8lld %s %6lld %s %6lld", static_cast<long long>(pair.offset), l.kind.c_str(),
                static_cast<long long>(l.step), l.name.c_str(), static_cast<long long>(l.level));
    // This must come before the minimum and maximum: minmax_element on an empty range returns the
    // end iterator, which may not be dereferenced.
    if (pair.values.empty()) {
      std::printf("  %zu characters of text\n", pair.text.size());
      continue;
    }
    const auto [lo, hi] = std::minmax_element(pair.values.begin(), pair.values.end());
    std::printf(" %12.6g %12.6g\n", *lo, *hi);
  }
  // The loop also stops at a plain end of file, which is success; pairs listed before a fault stay
  // printed.
  if (outcome == pillar::Outcome::fault) {
    std::fprintf(stderr, "list_pairs: %s\n", reader.fault().message.c_str());
    return 1;
  }
  return 0;
}
