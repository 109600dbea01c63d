// Throughput of turning one full data record (18528 values) into values and back: the quantizing
// packer at 16 and 8 bits per value (4 and 8 values to a 64-bit word; unpacking also at 32 bits,
// and at 12, a width that goes through the integers rather than in one pass), the bit-field
// gather alone, the IEEE value words of density 1, beside a plain copy of the values' bytes.
// Items are values; bytes are the 8 bytes of each value, for the copy the bytes copied, so the
// rates compare directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "fieldio/fieldio.h"
#include "packing/packing.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

constexpr std::int64_t kValues = 18528;
constexpr std::int64_t kBytes = kValues * 8;

// A smooth field (a few waves over a 193 x 96 grid) with a little noise from a fixed seed.
std::vector<double> field() {
  std::vector<double> x(static_cast<std::size_t>(kValues));
  std::uint64_t s = 20240601;
  for (std::int64_t i = 0; i < kValues; ++i) {
    s = s * 6364136223846793005u + 1442695040888963407u;
    const double noise = static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
    const double lon = 2.0 * std::numbers::pi * static_cast<double>(i % 193) / 192.0;
    const double lat = std::numbers::pi * (static_cast<double>(i / 193) / 95.0 - 0.5);
    x[static_cast<std::size_t>(i)] = 273.0 + 30.0 * std::cos(lat) +
                                     5.0 * std::sin(3.0 * lon) * std::cos(2.0 * lat) + 0.05 * noise;
  }
  return x;
}

std::vector<std::int64_t> packed(std::int64_t NBITS, double& XMIN, double& XMAX) {
  std::vector<double> x = field();
  std::vector<std::int64_t> ix(x.size());
  std::vector<std::int64_t> pak(static_cast<std::size_t>(kValues / (2 * (32 / NBITS)) + 1));
  PAKFLD(x.data(), ix.data(), pak.data(), kValues, NBITS, XMIN, XMAX, 0);
  return pak;
}

void rates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * kBytes);
}

// X and IX share storage, as callers pass them. After the first round X holds the rebuilt
// values, which pack to the same integers: every round does the same work.
void BM_PakfldPack(benchmark::State& state) {
  const std::int64_t NBITS = state.range(0);
  std::vector<double> x = field();
  std::vector<std::int64_t> pak(static_cast<std::size_t>(kValues / (2 * (32 / NBITS)) + 1));
  double XMIN = 0, XMAX = 0;
  for (auto _ : state) {
    PAKFLD(x.data(), reinterpret_cast<std::int64_t*>(x.data()), pak.data(), kValues, NBITS, XMIN,
           XMAX, 0);
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(pak.data());
    benchmark::ClobberMemory();
  }
  rates(state);
}
BENCHMARK(BM_PakfldPack)->ArgName("bits")->Arg(16)->Arg(8);

void BM_PakfldUnpack(benchmark::State& state) {
  const std::int64_t NBITS = state.range(0);
  double XMIN = 0, XMAX = 0;
  std::vector<std::int64_t> pak = packed(NBITS, XMIN, XMAX);
  std::vector<double> x(static_cast<std::size_t>(kValues));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pak.data());
    PAKFLD(x.data(), reinterpret_cast<std::int64_t*>(x.data()), pak.data(), kValues, NBITS, XMIN,
           XMAX, -1);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  rates(state);
}
BENCHMARK(BM_PakfldUnpack)->ArgName("bits")->Arg(32)->Arg(16)->Arg(8)->Arg(12);

void BM_Gbytesb(benchmark::State& state) {
  const std::int64_t NBITS = state.range(0);
  double XMIN = 0, XMAX = 0;
  std::vector<std::int64_t> pak = packed(NBITS, XMIN, XMAX);
  std::vector<std::int64_t> ix(static_cast<std::size_t>(kValues));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pak.data());
    GBYTESB(pak.data(), ix.data(), NBITS, kValues);
    benchmark::DoNotOptimize(ix.data());
    benchmark::ClobberMemory();
  }
  rates(state);
}
BENCHMARK(BM_Gbytesb)->ArgName("bits")->Arg(16)->Arg(8);

// Density 1 read: value words to reals. The words keep their value from round to round (only a
// negative zero would be rewritten).
void BM_Ieeeup(benchmark::State& state) {
  const std::vector<double> from = field();
  std::vector<std::int64_t> words(from.size());
  std::memcpy(words.data(), from.data(), static_cast<std::size_t>(kBytes));
  std::vector<double> x(from.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(words.data());
    IEEEUP(kValues, x.data(), words.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  rates(state);
}
BENCHMARK(BM_Ieeeup);

// Density 1 write: reals to value words.
void BM_Ieeepk(benchmark::State& state) {
  const std::vector<double> x = field();
  std::vector<std::int64_t> words(x.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    IEEEPK(kValues, x.data(), words.data());
    benchmark::DoNotOptimize(words.data());
    benchmark::ClobberMemory();
  }
  rates(state);
}
BENCHMARK(BM_Ieeepk);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<double> from = field();
  std::vector<double> to(from.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), static_cast<std::size_t>(kBytes));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  rates(state);
}
BENCHMARK(BM_Memcpy);

}  // namespace
}  // namespace fld

BENCHMARK_MAIN();
