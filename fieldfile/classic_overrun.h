// Where the data of a netCDF-3 file (classic, 64-bit offset or 64-bit data) ends by its header.
// The netCDF library reads a variable that reaches past the end of the file as if the missing
// bytes were zeros, without an error; this tells such a file from a whole one.
#pragma once

#include <cstdint>

#include "fieldfile/fieldfile.h"

namespace fld::tool {

// The size of the file `path`, open as `fd`. A netCDF-3 file must hold all the data its header
// declares: the library would read what is missing as zeros, and sizes its tables by the header's
// counts before it reads them, so the header is looked at first. A Failure names what is wrong.
Result<std::uint64_t> checked_size(int fd, const char* path);

}  // namespace fld::tool
