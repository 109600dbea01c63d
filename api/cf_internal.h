// Inside the API: the metadata text of a field, as the mapping writes it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <pillar/cf.h>

namespace pillar::detail {

// The text (after its header line) of field `f`'s metadata: what its pairs stand for, then the
// dimensions `dims` and the variables `vars` of `d` it defines (the field's own variable among
// them), and the global attributes when `globals`.
std::string cf_metadata_text(const CfDataset& d, const CfField& f, const std::vector<std::size_t>& dims,
                             const std::vector<std::size_t>& vars, bool globals);

}  // namespace pillar::detail
