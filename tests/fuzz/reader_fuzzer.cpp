// libFuzzer harness: every input is a field file that pillar::Reader reads, in every way the API
// offers, and a field of it that pillar::Writer writes and the reader reads back. Nothing in the
// API ends the process, so a call that reaches the termination routine is a finding, as is a
// sanitizer report, a signal, a hang or an input that breaks one of the properties of
// reader_properties.h.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPILLAR_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target reader_fuzzer
//   mkdir -p corpus-reader && build-fuzz/reader_fuzzer -fork=8 -max_total_time=600 -timeout=10
//   corpus-reader tests/fuzz/reader/seeds
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "tests/fuzz/reader_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string broken;
  try {
    broken = fld::fuzz::reader::broken_reader_property(bytes);
  } catch (const fld::RunEnded& end) {
    broken = "the API reached the termination routine, status " + std::to_string(end.status);
  }
  if (!broken.empty()) {
    std::fprintf(stderr, "%s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
