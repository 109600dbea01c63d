// The metadata pairs a run carries from its input to its output, so that the columns describe
// themselves: read once, before the run, from the input's text pairs.
#include <pillar/cf.h>
#include <pillar/fieldfile.h>

#include "driver/driver.h"

namespace fld {

std::vector<CarriedPair> metadata_pairs(const std::string& input) {
  std::vector<CarriedPair> carried;
  pillar::Reader reader;
  if (!reader.open(input,
                   {.order = pillar::ByteOrder::from_environment, .decode = false, .skim = true}))
    return carried;
  pillar::Pair pair;
  while (reader.next(pair) == pillar::Outcome::pair)
    if (pair.label.kind == "CHAR" && pillar::metadata_body(pair.text))
      carried.push_back({pair.words, std::string(pair.text)});
  return carried;
}

}  // namespace fld
