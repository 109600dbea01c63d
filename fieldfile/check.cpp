// fieldfile check FILE: reads every pair and all of the framing; status 0 when the file is sound.
#include <cinttypes>
#include <cstring>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

constexpr const char* kUsage =
    "Usage: fieldfile check FILE\n"
    "\n"
    "Reads every label and data record pair of the field file FILE and all of its record\n"
    "framing. Exit status 0 and one line counting pairs and sets when the file is sound;\n"
    "else status 1 and one line on standard error that names the pair, the byte offset\n"
    "and what is wrong: broken or disagreeing record markers, a file that ends inside a\n"
    "record or after a label record, a packing density outside -32 ... 32, negative\n"
    "dimensions (label words 5 and 6), a label record that is not 64 bytes, a data record\n"
    "of another size than its label calls for.\n";

}  // namespace

// Soundness is judged by reading to the end: a file that cannot be opened or a fault in any pair
// gives kFaulty, and the summary line is printed only after read_pairs succeeds.
int check(std::span<char* const> args) {
  Listing out;
  int status = kFine;
  const char* file = only_file(args, "check", kUsage, status);
  // No file to check means only_file has already settled the outcome in `status`, which is passed
  // on as it is.
  if (!file) return status;
  pillar::Reader reader;
  if (!open_file(reader, file, true, false)) return kFaulty;
  std::int64_t sets = 0;
  const Result<std::int64_t> read =
      read_pairs(reader, file, out, [&](const pillar::Pair& pair, std::int64_t) {
        // Each pair carries the number of its set, so the last one seen serves as the count of
        // sets; a file without pairs leaves it at 0.
        sets = pair.set;
        return true;
      });
  if (!read) return kFaulty;
  const std::int64_t pairs = *read;
  out.format("%s: %" PRId64 " pair%s, %" PRId64 " set%s, no fault found",
             pillar::shown_name(file).c_str(), pairs, pairs == 1 ? "" : "s", sets,
             sets == 1 ? "" : "s");
  out.flush();
  return kFine;
}

}  // namespace fld::tool
