// Inside the API: what the reader and the writer share, on top of the record layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <pillar/fieldfile.h>

#include "units/convert.h"
#include "units/fault.h"

namespace pillar::detail {

// Each reader and writer has units of its own, one stream over one file: its file on unit 1, to
// which GFORTRAN_CONVERT_UNIT applies as it does to the input of the command-line tools, and no
// standard streams.
inline constexpr int kUnit = 1;
inline constexpr int kUnits = kUnit + 1;

// The byte order asked for, as a unit setting. False, with the fault, for a malformed
// GFORTRAN_CONVERT_UNIT, in the words the command-line tools use.
bool convert_for(ByteOrder order, fld::Convert& convert, fld::Fault& fault);

// The library's fault as the API gives it: the same kind, place and words; `about` what the file
// seems to be, when a read of it failed and it is no field file.
Fault to_public(const fld::Fault& fault, std::string about = {});
// A fault found by the API itself, the file named as it was given.
fld::Fault fault_of(fld::FaultKind kind, std::string_view file, std::int64_t record,
                    std::int64_t offset, std::string what);

// A label's eight words in host form, and back.
void to_words(const Label& label, std::span<std::int64_t> IBUF);
Label from_words(std::span<const std::int64_t> IBUF);

}  // namespace pillar::detail
