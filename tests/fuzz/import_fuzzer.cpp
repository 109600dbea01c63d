// libFuzzer harness: every input is a file that `fieldfile import` reads as netCDF, through the
// command itself, into a field file in a private directory. The command must either write its
// field file (status 0, its one line on unit 6 counting the pairs, a file pillar::Reader reads to
// its end holding exactly those pairs) or refuse (status 1, nothing on unit 6, no file left in
// the directory), without ending the run or hanging; anything else (a sanitizer report, a
// signal, a hang, an allocation beyond -malloc_limit_mb, another status or listing) is a finding.
// The field file is written into a private directory, removed after each input (a finding, or a
// run stopped inside an input, leaves it), and files written are capped at 64 MiB, so a file that
// declares more than it holds cannot fill a disk.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPILLAR_FUZZ=ON -DBUILD_TESTING=OFF
//   cmake --build build-fuzz --target import_fuzzer
//   mkdir -p corpus-import && build-fuzz/import_fuzzer -fork=6 -max_len=16384 -max_total_time=1800
//   -timeout=10 corpus-import tests/fuzz/import/seeds
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fieldfile/fieldfile.h"
#include "runtime/runtime.h"
#include "tests/fuzz/harness.h"
#include "units/units.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A private directory for the field file of one input, under TMPDIR (or /tmp), removed when the
// input is done. Files written are capped, and a write past the cap fails rather than ending the
// process.
std::string make_out_dir() {
  static const bool capped = [] {
    rlimit cap{64 << 20, 64 << 20};
    std::signal(SIGXFSZ, SIG_IGN);
    return ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
  }();
  if (!capped) finding("setrlimit failed");
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/import_fuzzer.XXXXXX";
  if (!::mkdtemp(templ.data())) finding("mkdtemp failed");
  return templ;
}

// The names in the directory, which is emptied.
std::vector<std::string> take_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) finding("cannot read " + dir);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
    ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
  return names;
}

std::int64_t pairs_in(const std::string& path) {
  pillar::Reader reader;
  if (!reader.open(path))
    finding("the field file written cannot be opened: " + reader.fault().message);
  pillar::Pair pair;
  std::int64_t pairs = 0;
  while (true) {
    const pillar::Outcome next = reader.next(pair);
    if (next == pillar::Outcome::end) return pairs;
    if (next == pillar::Outcome::fault)
      finding("the field file written is faulty: " + reader.fault().message);
    ++pairs;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fld::fuzz::MemoryFile in("in.nc"), list("list");
  const std::string dir = make_out_dir(), out = dir + "/out.fld";
  in.put(data, size);
  list.put(nullptr, 0);

  // The printed output goes to the listing, appended after the emptying.
  static const int listing_fd = ::open(list.name(), O_WRONLY | O_APPEND | O_CLOEXEC);
  fld::tool::printed_output = listing_fd;
  std::string out_arg = out;
  char force[] = "--force";
  char* const args[] = {in.name(), out_arg.data(), force};
  int status = -1;
  try {
    status = fld::tool::import_netcdf(args);
  } catch (const fld::RunEnded& end) {
    finding("import ended the run with status " + std::to_string(end.status));
  }
  fld::fuzz::forget_units();

  const std::string listing = list.contents();
  std::int64_t pairs = -1;
  if (status == fld::tool::kFine) {
    long long n = -1;
    int vars = -1;
    // The line may end by naming the variables whose rows were turned south first.
    const std::size_t turned = listing.find(", rows turned south first for ");
    const std::string line =
        turned == std::string::npos ? listing : listing.substr(0, turned) + "\n";
    if (std::sscanf(line.c_str(), (out + ": %lld pair").c_str(), &n) != 1 ||
        std::sscanf(line.c_str() + std::min(line.size(), line.find(" from ")), " from %d", &vars) !=
            1 ||
        line != out + ": " + std::to_string(n) + (n == 1 ? " pair" : " pairs") + " from " +
                    std::to_string(vars) + (vars == 1 ? " variable\n" : " variables\n") ||
        listing.find('\n') + 1 != listing.size())
      finding("import wrote its file, but the listing is: " + listing);
    pairs = pairs_in(out);
    if (pairs != n)
      finding("the listing counts " + std::to_string(n) + " pairs; the file holds " +
              std::to_string(pairs));
  } else if (status == fld::tool::kFaulty) {
    if (!listing.empty()) finding("import refused the file, but the listing is: " + listing);
  } else {
    finding("import returned status " + std::to_string(status));
  }
  const std::vector<std::string> left = take_entries(dir);
  ::rmdir(dir.c_str());
  const std::size_t expected = status == fld::tool::kFine ? 1 : 0;
  if (left.size() != expected || (expected == 1 && left[0] != "out.fld")) {
    std::string names;
    for (const std::string& n : left) names += " " + n;
    finding("import returned status " + std::to_string(status) + " and left:" + names);
  }
  return 0;
}
