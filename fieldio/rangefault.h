// Inside the record layer: which range words of a quantized record can be unpacked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fld::detail {

// For a quantized record read into IBUF (density NPACK of 2 and more, its range words read): empty
// when its range words XMIN and XMAX can be unpacked, else what is wrong with them, in `out`.
// Unpacking raises no floating-point condition on any payload exactly when both are finite and XMAX
// - XMIN, and the rebuilding of the largest integer, stay finite. A writer's packing rebuilds its
// largest value the same way, so it makes no other range words but from a field whose values all
// lie below -1.0E38 and reach to within a few units in the last place of -DBL_MAX.
std::string_view range_fault(std::span<const std::int64_t> IBUF, std::int64_t NPACK,
                             std::span<char> out);

}  // namespace fld::detail
