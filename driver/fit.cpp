// The capacities an input needs, from one scan of its labels: the largest data record, and the
// levels and values of the largest set, its sets grouped as the set reader groups them.
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <pillar/fieldfile.h>

#include "driver/driver.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

std::int64_t product(std::int64_t a, std::int64_t b) {
  std::int64_t p = 0;
  return a < 0 || b < 0 || __builtin_mul_overflow(a, b, &p) ? Capacities::kLargest : p;
}

}  // namespace

Capacities fit_capacities(const std::string& input, const Capacities& given) {
  Capacities fit = given;
  pillar::Reader reader;
  // The data records are skipped, not decoded; a label that claims more than the file holds is
  // damage the run itself reports, so the scan stops there with what it has.
  // In the byte order the run reads unit 1 in.
  if (!reader.open(input,
                   {.order = pillar::ByteOrder::from_environment, .decode = false, .skim = true}))
    return fit;
  pillar::Pair pair;
  std::int64_t set = -1, levels = 0, values = 0;
  const auto end_set = [&] {
    fit.levels = std::max(fit.levels, levels);
    fit.values = std::max(fit.values, values);
  };
  while (reader.next(pair) == pillar::Outcome::pair) {
    const pillar::Label& L = pair.label;
    const std::array<std::int64_t, 8> IBUF = {NC4TO8(L.kind), L.step, NC4TO8(L.name), L.level,
                                              L.ilg,          L.jlat, L.word7,        L.density};
    std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
    detail::label_sizes(LEN, NWDS, NPACK, IBUF);
    fit.words = std::max(fit.words, std::min(LEN - 8, Capacities::kLargest));
    if (L.holds_text()) continue;
    if (pair.set != set) {
      end_set();
      set = pair.set;
      levels = values = 0;
    }
    ++levels;
    values = std::min(Capacities::kLargest, values + product(L.ilg, L.jlat));
  }
  end_set();
  fit.levels = std::min(fit.levels, Capacities::kLargest);
  return fit;
}

}  // namespace fld
