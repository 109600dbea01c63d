// What a file that failed to read as a field file seems to be, from its first bytes.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "units/connection.h"

namespace fld {
namespace {

// Other kinds of file, told by the bytes they start with.
struct Magic {
  std::string_view bytes;
  const char* kind;  // completes "NAME is ..."
};
constexpr Magic kMagic[] = {
    {{"CDF\x01", 4}, "a netCDF file, not a field file (fieldfile import makes one of it)"},
    {{"CDF\x02", 4}, "a netCDF file, not a field file (fieldfile import makes one of it)"},
    {{"CDF\x05", 4}, "a netCDF file, not a field file (fieldfile import makes one of it)"},
    {{"\x89HDF\r\n\x1a\n", 8},
     "a netCDF-4/HDF5 file, not a field file (fieldfile import makes one of it)"},
    {{"\x1f\x8b", 2}, "a gzip-compressed file, not a field file; decompress it first (gunzip)"},
    {{"GRIB", 4}, "a GRIB file, not a field file"},
};

bool marker_at(File& f, std::int64_t off, bool swap, std::int32_t& m) {
  std::uint32_t u;
  if (f.read(reinterpret_cast<char*>(&u), 4, off) != 4) return false;
  m = static_cast<std::int32_t>(swap ? detail::swap32(u) : u);
  return true;
}

// The first record is framed soundly in that byte order: a leading count n >= 0 and, n bytes
// further on within the file, a trailing count equal to it.
bool sound_first_record(File& f, std::int64_t size, bool swap) {
  std::int32_t head = 0, tail = 0;
  return marker_at(f, 0, swap, head) && head >= 0 && 8 + std::int64_t{head} <= size &&
         marker_at(f, 4 + std::int64_t{head}, swap, tail) && tail == head;
}

}  // namespace

std::string_view Units::file_kind(int unit) {
  if (!connected(unit)) return {};
  const Connection& c = conn_[unit];
  if (!c.seekable) return {};  // a regular file only
  File& f = *c.file;
  const std::int64_t size = f.size();
  if (size < 0) return {};
  char head[8];
  const std::int64_t got = f.read(head, sizeof head, 0);
  if (got <= 0) return {};
  // A first record that reads soundly in the unit's own order: a field file, damaged further on.
  if (sound_first_record(f, size, c.big)) return {};
  const std::string_view start(head, static_cast<std::size_t>(got));
  const char* line = nullptr;
  for (const Magic& m : kMagic)
    if (start.starts_with(m.bytes)) line = m.kind;
  int n = 0;
  if (line) {
    n = std::snprintf(kind_buf_, sizeof kind_buf_, "%s is %s", c.shown.c_str(), line);
  } else if (sound_first_record(f, size, !c.big)) {
    // Markers are swapped in big-endian mode, this host being little-endian.
    const char* order =
        c.big ? "the file looks little-endian; unset GFORTRAN_CONVERT_UNIT or set it to native"
              : "the file looks big-endian; set GFORTRAN_CONVERT_UNIT=big_endian";
    n = std::snprintf(kind_buf_, sizeof kind_buf_, "%s: %s", c.shown.c_str(), order);
  }
  n = std::clamp(n, 0, static_cast<int>(sizeof kind_buf_) - 1);
  return {kind_buf_, static_cast<std::size_t>(n)};
}

}  // namespace fld
