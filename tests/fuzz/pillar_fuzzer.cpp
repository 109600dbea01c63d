// libFuzzer harness: every input is a field file that pillar converts, through the same routines
// as the program (binding, record reader, set reader, unpack, column writer). A run must end
// through the termination routine, with status 0 or 134, and without raising an invalid
// operation, a division by zero or an overflow; anything else (a sanitizer report, a signal, a
// hang, a floating-point flag) is a finding.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPILLAR_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target pillar_fuzzer
//   mkdir -p corpus && build-fuzz/pillar_fuzzer -max_total_time=600 -timeout=10 corpus
//   tests/fuzz/seeds
#include <fenv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "binding/binding.h"
#include "driver/driver.h"
#include "fieldio/fieldio.h"
#include "runtime/args.h"
#include "runtime/runtime.h"
#include "sets/sets.h"
#include "tests/fuzz/harness.h"
#include "units/units.h"

namespace {

// Everything one run leaves behind: the units, the shared records of the binding, the buffer of
// the driver.
void forget_run() {
  fld::fuzz::forget_units();
  fld::JCLPNTU = {};
  fld::JCLPNTC = {};
  fld::JCLPNTP = {};
  fld::JCLPNTA = {};
  fld::JCLPNTD = {};
  fld::JCLPNTR = {};
  fld::ICOM.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input, and the listing (emptied before each run); the columns go to /dev/null.
  static fld::fuzz::MemoryFile in("in"), list("list");
  in.put(data, size);
  list.put(nullptr, 0);

  static char arg0[] = "pillar", arg2[] = "/dev/null";
  static char* argv[] = {arg0, in.name(), arg2, list.name(), nullptr};
  fld::set_args(4, argv);
  feclearexcept(FE_ALL_EXCEPT);
  int status = -1;
  try {
    fld::PILLAR();
  } catch (const fld::RunEnded& end) {
    status = end.status;
  }
  const bool flagged = fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0;
  forget_run();
  if (status != 0 && status != 134) {
    std::fprintf(stderr, "the run ended with status %d\n", status);
    std::abort();
  }
  if (flagged) {
    std::fprintf(stderr, "the run raised a floating-point exception flag\n");
    std::abort();
  }
  return 0;
}
