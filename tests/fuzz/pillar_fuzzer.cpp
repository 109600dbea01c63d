// libFuzzer harness: every input is a field file that pillar converts, through the same routines
// as the program (binding, record reader, set reader, unpack, column writer). A run must end
// through the termination routine, with status 0 or 134, and without raising an invalid
// operation, a division by zero or an overflow; anything else (a sanitizer report, a signal, a
// hang, a floating-point flag) is a finding.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DFIELD_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target pillar_fuzzer
//   build-fuzz/pillar_fuzzer -max_total_time=600 -timeout=10 CORPUS tests/fuzz/seeds
#include <fenv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "binding/binding.h"
#include "driver/driver.h"
#include "fieldio/fieldio.h"
#include "fieldio/units.h"
#include "runtime/runtime.h"

namespace {

// The run's files live in a directory of their own: "in" is the input, the columns go to
// /dev/null, the listing to "list" (emptied before each run).
std::string work_dir() {
  char dir[] = "/tmp/pillar_fuzz.XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  return dir;
}

void put_file(const char* name, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

// Everything one run leaves behind: the units (made afresh, so 5 and 6 are the standard streams
// again), the shared records of the binding, the buffer of the driver.
void forget_run() {
  if (fld::detail::the_units) {
    fld::units().close_all();
    delete fld::detail::the_units;
    fld::detail::the_units = nullptr;
  }
  fld::detail::run_end_reset();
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
  static const std::string dir = work_dir();
  static const bool in_dir = chdir(dir.c_str()) == 0;
  if (!in_dir) std::abort();
  put_file("in", data, size);
  put_file("list", nullptr, 0);

  static char arg0[] = "pillar", arg1[] = "in", arg2[] = "/dev/null", arg3[] = "list";
  static char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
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
