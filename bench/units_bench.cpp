// Throughput of the unit layer on the record pattern of a column file (a 64-byte label record, then
// a data record of 35 words, many times), beside a plain block copy of a file of the same size, as
// cp makes one. Bytes processed count every byte moved to or from the file system, so a copy and a
// write followed by a read of the same file move the same amount.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "units/units.h"

namespace fld {
namespace {

constexpr std::int64_t kPairs = 100000;
constexpr std::int64_t kLabelWords = 8;
constexpr std::int64_t kDataWords = 35;
constexpr std::int64_t kFileBytes = kPairs * (8 * kLabelWords + 8 + 8 * kDataWords + 8);
constexpr int kUnit = 10;

// A scratch directory for the run, removed at exit; null when none can be made.
const test::TempDir* scratch() {
  static const std::unique_ptr<test::TempDir> dir = []() -> std::unique_ptr<test::TempDir> {
    try {
      return std::make_unique<test::TempDir>();
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }();
  return dir.get();
}

// Each timed write goes to a new file, as a run's output does: emptying the last round's file
// would wait for its pages to reach the disk, which measures the disk rather than the code.
void remove_untimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  state.ResumeTiming();
}

struct Pair {
  std::array<std::int64_t, kLabelWords> label{};
  std::array<std::int64_t, kDataWords> data{};
};

Pair sample_pair() {
  Pair p;
  p.label = {0x20202020'4C4E4F5A, 0, 0x20202020'504D4554, 1, kDataWords, 1, 0, 1};
  for (std::int64_t j = 0; j < kDataWords; ++j) {
    p.data[static_cast<std::size_t>(j)] = 0x3FF0000000000000 + j * 0x0000100000001111;
  }
  return p;
}

bool write_pairs(Units& u, Pair& p) {
  for (std::int64_t n = 0; n < kPairs; ++n) {
    p.label[1] = n;
    if (u.write_words(kUnit, p.label) != Io::ok || u.write_words(kUnit, p.data) != Io::ok) {
      return false;
    }
  }
  return true;
}

bool read_pairs(Units& u, Pair& p) {
  for (std::int64_t n = 0; n < kPairs; ++n) {
    if (u.read_words(kUnit, p.label) != Io::ok || u.read_words(kUnit, p.data) != Io::ok) {
      return false;
    }
  }
  return true;
}

// Writes the file; with the argument 1 also rewinds and reads it back through the same unit.
void BM_UnitsColumnWrite(benchmark::State& state) {
  if (scratch() == nullptr) return state.SkipWithError("no scratch directory");
  const bool read_back = state.range(0) != 0;
  const std::string path = scratch()->file("columns.fld");
  Pair p = sample_pair();
  for (auto _ : state) {
    remove_untimed(state, path);
    Units u;
    u.open(kUnit, path, Form::unformatted);
    if (!write_pairs(u, p)) return state.SkipWithError("write failed");
    if (read_back) {
      u.rewind(kUnit);
      if (!read_pairs(u, p)) return state.SkipWithError(u.fault().line().c_str());
    }
    u.close(kUnit);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * (read_back ? 2 : 1) * kFileBytes);
}
BENCHMARK(BM_UnitsColumnWrite)
    ->ArgName("read_back")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_UnitsColumnRead(benchmark::State& state) {
  if (scratch() == nullptr) return state.SkipWithError("no scratch directory");
  const std::string path = scratch()->file("columns.fld");
  Pair p = sample_pair();
  {
    Units u;
    u.open(kUnit, path, Form::unformatted);
    if (!write_pairs(u, p)) return state.SkipWithError("write failed");
    u.close(kUnit);
  }
  for (auto _ : state) {
    Units u;
    u.open(kUnit, path, Form::unformatted);
    if (!read_pairs(u, p)) return state.SkipWithError(u.fault().line().c_str());
    u.close(kUnit);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_UnitsColumnRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Copies `from` to `to` in 1 MiB blocks; false when a read or write fails.
bool copy_blocks(const std::string& from, const std::string& to, std::vector<char>& block) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = in >= 0 && out >= 0;
  while (ok) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::write(out, block.data(), static_cast<std::size_t>(n)) == n;
  }
  if (in >= 0) ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

void BM_CopyBlocks(benchmark::State& state) {
  if (scratch() == nullptr) return state.SkipWithError("no scratch directory");
  const std::string from = scratch()->file("source.bin");
  const std::string to = scratch()->file("copy.bin");
  {
    std::vector<char> bytes(static_cast<std::size_t>(kFileBytes), '\x5a');
    const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == kFileBytes;
    if (fd >= 0) ::close(fd);
    if (!ok) return state.SkipWithError("cannot make the source file");
  }
  std::vector<char> block(std::size_t{1} << 20);
  for (auto _ : state) {
    remove_untimed(state, to);
    if (!copy_blocks(from, to, block)) return state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * 2 * kFileBytes);
}
BENCHMARK(BM_CopyBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fld

BENCHMARK_MAIN();
