// The metadata of version 2 narrowed to the fields select copies: a file whose metadata keeps a
// dimension of time or level whole reads back with every step and level of the original, those
// not chosen as missing fields; narrowed, it reads back as cdo seldate and sellevel write theirs.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pillar/fieldfile.h>

namespace fld::tool {

// A text pair as select read it.
struct TextPiece {
  std::int64_t offset = 0;
  pillar::Label label;
  std::string text;
};

// The new bytes of the metadata pairs among `pieces` (the text pairs of the file, in its order)
// when only the fields `chosen` are copied (their steps and levels by field name, as
// pillar::Label::name holds it): the time and level dimensions of the metadata hold the indexes of
// the steps and levels chosen, and so do the variables along them. By the offset of each pair to
// be replaced: the first pair of a field name's metadata takes all its new pairs, the others
// nothing; the metadata of a field name none of whose fields is chosen, and that defines nothing
// but its own variable, is replaced by nothing. Empty when nothing is narrowed: no metadata of
// version 2, every step, level and name chosen, or metadata it does not narrow (names that need
// escaping, text along a narrowed dimension).
std::map<std::int64_t, std::string> narrowed_metadata(
    const std::vector<TextPiece>& pieces,
    const std::map<std::string, std::set<std::pair<std::int64_t, std::int64_t>>>& chosen);

}  // namespace fld::tool
