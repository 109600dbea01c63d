// libFuzzer harness: every input is a field file that pillar::describe reads as a dataset, in the
// ways of describe_properties.h. Nothing in the API ends the process, so a call that reaches the
// termination routine is a finding, as is a sanitizer report, a signal, a hang or an input that
// breaks one of the properties of describe_properties.h.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPILLAR_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target describe_fuzzer
//   mkdir -p corpus-describe && build-fuzz/describe_fuzzer -fork=4 -max_len=16384
//   -max_total_time=1900 -timeout=10 corpus-describe tests/fuzz/describe/seeds tests/fuzz/seeds
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "tests/fuzz/describe_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string broken;
  try {
    broken = fld::fuzz::describing::broken_describe_property(bytes);
  } catch (const fld::RunEnded& end) {
    broken = "the API reached the termination routine, status " + std::to_string(end.status);
  }
  if (!broken.empty()) {
    std::fprintf(stderr, "%s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
