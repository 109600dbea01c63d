// The conversion program: every horizontal point of every set of multi-level fields becomes one
// vertical column record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fieldio/fieldio.h"
#include "runtime/progress.h"

namespace fld {

// The standard capacities of a set (MAXLEV and MAXDAT in the driver): levels, and values, the
// levels times the most values of one record at density 1.
inline constexpr std::int64_t kMaxLevels = 100;
inline constexpr std::int64_t kMaxValues = kMaxLevels * kMaxWords;

// What one run of the program can hold: levels and values of a set, words of a data record. The
// standard capacities are the defaults; a run may raise them, and its storage is sized from them
// once, at its start.
struct Capacities {
  // Far inside the 64-bit range, so that no size worked out from a capacity overflows.
  static constexpr std::int64_t kLargest = std::int64_t{1} << 40;

  std::int64_t levels = kMaxLevels;
  std::int64_t values = kMaxValues;
  std::int64_t words = kMaxWords;
};

// The capacities that `input`, a regular file, needs, from one scan of its labels: the largest
// data record in words, the most levels of a set, the most values of a set; never below `given`,
// never above Capacities::kLargest. A file that cannot be read gives what was found before.
Capacities fit_capacities(const std::string& input, const Capacities& given);

// A text pair carried from the input into the output: its label's eight words (character words
// as NC4TO8 makes them) and its text.
struct CarriedPair {
  std::array<std::int64_t, 8> label;
  std::string text;
};

// The pairs of `input`, a regular file, that hold metadata of variables kept whole (as fieldfile
// import writes them), in file order; none when it holds none or cannot be read.
std::vector<CarriedPair> metadata_pairs(const std::string& input);

// The program: binds units 1, 2 and 6 to the command line, converts every set of unit 1 into
// column records on unit 2 and ends the run through XIT("PILLAR", code). The input must exist.
// The output is left as it was until the first column record is written, and is emptied by a run
// that ends normally having written none.
// Progress is shown on standard error as `progress` says (Progress in runtime/progress.h). The
// `carried` pairs are written just before the first column record, so that the columns describe
// themselves; a run that writes no column writes none of them.
[[noreturn]] void PILLAR(const Capacities& capacities = {},
                         ProgressMode progress = ProgressMode::automatic,
                         const std::vector<CarriedPair>& carried = {});

}  // namespace fld
