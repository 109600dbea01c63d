// libFuzzer harness: every input is a file that `fieldfile check` reads, through the command
// itself. The command must find the file sound (status 0, its one line on unit 6) or faulty
// (status 1, nothing on unit 6, the fault on standard error), and do so without ending the run,
// raising an invalid operation, a division by zero or an overflow, or hanging; anything else (a
// sanitizer report, a signal, a hang, a floating-point flag, another status or listing) is a
// finding.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPILLAR_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target check_fuzzer
//   mkdir -p corpus-check && build-fuzz/check_fuzzer -max_total_time=600 -timeout=10 corpus-check
//   tests/fuzz/check/seeds
#include <fcntl.h>
#include <fenv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fieldfile/fieldfile.h"
#include "runtime/runtime.h"
#include "tests/fuzz/harness.h"
#include "units/units.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The file checked, and the listing that stands for standard output (emptied before each run).
  static fld::fuzz::MemoryFile in("in"), list("list");
  in.put(data, size);
  list.put(nullptr, 0);

  // The printed output goes to the listing, appended after the emptying.
  static const int listing_fd = ::open(list.name(), O_WRONLY | O_APPEND | O_CLOEXEC);
  fld::tool::printed_output = listing_fd;
  char* const args[] = {in.name()};
  feclearexcept(FE_ALL_EXCEPT);
  int status = -1;
  try {
    status = fld::tool::check(args);
  } catch (const fld::RunEnded& end) {
    finding("check ended the run with status " + std::to_string(end.status));
  }
  const bool flagged = fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0;
  fld::fuzz::forget_units();
  if (flagged) finding("check raised a floating-point exception flag");

  const std::string listing = list.contents();
  const std::string head = std::string(in.name()) + ": ";
  switch (status) {
    case fld::tool::kFine:
      if (!listing.starts_with(head) || !listing.ends_with(", no fault found\n") ||
          listing.find('\n') != listing.size() - 1) {
        finding("a sound file, but the listing is: " + listing);
      }
      break;
    case fld::tool::kFaulty:
      if (!listing.empty()) finding("a faulty file, but the listing is: " + listing);
      break;
    default: finding("check returned status " + std::to_string(status));
  }
  return 0;
}
