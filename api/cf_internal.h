// Inside the API: the metadata text of a field, as the mapping writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pillar/cf.h>
#include <pillar/metadata.h>

namespace pillar::detail {

// The text (after its header line) of field `f`'s metadata: what its pairs stand for, then the
// dimensions `dims` and the variables `vars` of `d` it defines (the field's own variable among
// them), and the global attributes when `globals`.
std::string cf_metadata_text(const CfDataset& d, const CfField& f,
                             const std::vector<std::size_t>& dims,
                             const std::vector<std::size_t>& vars, bool globals);

// The level codes import chooses for levels of these values: the values times the smallest power
// of 10 up to 10^9 that gives each its own code of at most 10 digits; nothing when none does.
// `scale` is told the power chosen.
std::optional<std::vector<std::int64_t>> automatic_codes(const std::vector<double>& values,
                                                         double* scale = nullptr);

// The first version's metadata of field `f` of a file fieldfile export wrote from a field file
// without metadata; `steps_are_times` when its steps are the time coordinate's values.
Metadata cf_first_version(const CfDataset& d, const CfField& f, bool steps_are_times);

// The variables an attribute names: its words, leaving out the "term:" keys of formula_terms,
// cell_measures and the long form of grid_mapping.
std::vector<std::string> named_in(const std::string& text);

}  // namespace pillar::detail
