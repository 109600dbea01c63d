// Field files read back with the library's own record reader, RECGET then RECUP2, for the checks
// that compare a program's output with what that reader makes of its input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace fld::test {

struct Decoded {
  std::vector<std::int64_t> label;  // the 8 label words
  std::vector<double> values;       // as many as the label calls for
};

// Every pair of the file, in reading order.
std::vector<Decoded> decoded_by_reader(const std::string& path);

// Gives each of `pairs` the values the reader decodes from the file's pair in its place; the file
// must hold at least that many pairs.
void decode_into(const std::string& path, std::vector<Pair>& pairs);

}  // namespace fld::test
