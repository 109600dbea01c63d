/*
 * Opens a field file and walks its pairs in order, printing a reader's fault where it occurs, so
 * callers get only false or an empty Failure.
 */
#include <cinttypes>

#include "fieldfile/fieldfile.h"

namespace fld::tool {

bool open_file(pillar::Reader& reader, const char* file, bool strict, bool decode, bool skim) {
  if (reader.open(file, {.order = pillar::ByteOrder::from_environment,
                         .strict = strict,
                         .decode = decode,
                         .skim = skim}))
    return true;
  complain("%s", reader.fault().message.c_str());
  return false;
}

// The commands name a record by its pair, not by its number in the file.
void report(const pillar::Fault& fault, const char* file, std::int64_t pair) {
  complain("%s: pair %" PRId64 ": %s record at byte offset %" PRId64 ": %s", file, pair,
           fault.data ? "data" : "label", fault.offset, fault.what.c_str());
  if (!fault.about.empty()) complain("%s", fault.about.c_str());
}

Result<std::int64_t> read_pairs(
    pillar::Reader& reader, const char* file, Listing& out,
    const std::function<bool(const pillar::Pair&, std::int64_t)>& each) {
  pillar::Pair pair;
  std::int64_t pairs = 0;
  for (;;) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::end) return pairs;
    if (next == pillar::Outcome::fault) {
      // Rows already listed go out before the complaint about the pair that follows them.
      out.flush();
      // The faulty pair is not yet counted: after 3 good pairs this names pair 4.
      report(reader.fault(), file, pairs + 1);
      return Failure{};
    }
    // Numbers start at 1; a false from `each` ends the walk as a success, its pair included in the
    // count.
    if (!each(pair, ++pairs)) return pairs;
  }
}

}  // namespace fld::tool
