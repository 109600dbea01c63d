/*
 * Reads a field file record by record into label words and unpacked doubles, and hands those
 * values to fixture pairs matched by position.
 */
#include "support/decoded.h"

#include <gtest/gtest.h>

#include <utility>

#include "fieldio/fieldio.h"

namespace fld::test {

std::vector<Decoded> decoded_by_reader(const std::string& path) {
  constexpr int kUnit = 47;
  std::vector<std::int64_t> ibuf(8 + kMaxWords);
  std::vector<Decoded> pairs;
  units().open(kUnit, path, Form::unformatted);
  units().rewind(kUnit);
  for (;;) {
    bool ok = false;
    RECGET(kUnit, -1, 0, 0, 0, ibuf, kMaxWords, ok);
    if (!ok) break;
    std::int64_t len = 0, nwds = 0, npack = 0;
    // LBLCHK has to come first: its nwds sizes the vector that RECUP2 then fills through a bare
    // pointer.
    LBLCHK(len, nwds, npack, ibuf);
    Decoded d{{ibuf.begin(), ibuf.begin() + 8},
              std::vector<double>(static_cast<std::size_t>(nwds))};
    RECUP2(d.values.data(), ibuf);
    pairs.push_back(std::move(d));
  }
  units().close(kUnit);
  return pairs;
}

void decode_into(const std::string& path, std::vector<Pair>& pairs) {
  std::vector<Decoded> decoded = decoded_by_reader(path);
  // On failure this returns at once, leaving pairs unchanged; surplus decoded pairs are ignored.
  ASSERT_GE(decoded.size(), pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) pairs[k].values = std::move(decoded[k].values);
}

}  // namespace fld::test
