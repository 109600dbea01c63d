// libFuzzer harness: every input is a GFORTRAN_CONVERT_UNIT setting that Convert::parse reads.
// Besides a sanitizer report, a signal or a hang, a finding is a text that breaks one of the
// properties of convert_properties.h: accepted or refused with a reason, and what is accepted
// behaving as the grammar says.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPILLAR_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target convert_fuzzer
//   mkdir -p corpus-convert && build-fuzz/convert_fuzzer -max_total_time=600 -timeout=10
//   corpus-convert tests/fuzz/convert/seeds
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/convert_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string broken = fld::fuzz::broken_convert_property(text);
  if (!broken.empty()) {
    std::fprintf(stderr, "GFORTRAN_CONVERT_UNIT=\"%.*s\": %s\n", static_cast<int>(text.size()),
                 text.data(), broken.c_str());
    std::abort();
  }
  return 0;
}
