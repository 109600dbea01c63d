// Inside the API: what the reader and the writer share, on top of the record layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <pillar/fieldfile.h>

#include "units/convert.h"

namespace pillar::detail {

// Each reader and writer connects its file on this unit of its own units.
inline constexpr int kUnit = 1;

// The byte order asked for, as a unit setting. False, with the fault, for a malformed
// GFORTRAN_CONVERT_UNIT, in the words the command-line tools use.
bool convert_for(ByteOrder order, fld::Convert& convert, Fault& fault);

// "<file>: record R at byte offset O: <what>", or "<file>: byte offset O: <what>" when the record
// is not known (R < 1): the form of every fault line.
std::string fault_line(std::string_view file, std::int64_t record, std::int64_t offset,
                       std::string_view what);

// A label's eight words in host form, and back.
void to_words(const Label& label, std::span<std::int64_t> IBUF);
Label from_words(std::span<const std::int64_t> IBUF);

}  // namespace pillar::detail
