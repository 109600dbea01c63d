#include "fieldfile/classic_overrun.h"

#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fieldfile/fieldfile.h"

namespace fld::tool {
namespace {

std::string shown_name(std::string_view name) {
  return pillar::shown_name(name.substr(0, NC_MAX_NAME));
}

// The header's big-endian items, read from the file a block at a time. The first fault (a header
// that is short or malformed) is kept; every read after it gives 0 or nothing.
class Header {
 public:
  Header(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t at() const { return at_; }
  const std::optional<std::string>& fault() const { return fault_; }
  void malformed(std::string what) {
    if (!fault_) fault_ = std::move(what);
  }

  std::uint64_t uint(int bytes) {
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | byte();
    return fault_ ? 0 : v;
  }

  void skip(std::uint64_t n) {
    if (n > size_ - at_) past_end();
    if (!fault_) at_ += n;
  }

  std::string text(std::uint64_t n) {
    if (n > size_ - at_) past_end();
    std::string s;
    for (std::uint64_t k = 0; k < n && !fault_; ++k) s.push_back(static_cast<char>(byte()));
    return fault_ ? std::string() : s;
  }

 private:
  void past_end() {
    malformed("the header runs past the end of the file, which holds " + std::to_string(size_) +
              " bytes (is it cut short?)");
  }

  unsigned byte() {
    if (fault_) return 0;
    if (at_ >= size_) {
      past_end();
      return 0;
    }
    if (at_ < start_ || at_ >= start_ + len_) {
      start_ = at_;
      const ssize_t n = ::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(at_));
      if (n <= 0) {
        malformed("the header cannot be read");
        return 0;
      }
      len_ = static_cast<std::uint64_t>(n);
    }
    return static_cast<unsigned char>(block_[at_++ - start_]);
  }

  std::optional<std::string> fault_;
  int fd_;
  std::uint64_t size_;
  std::uint64_t at_ = 0, start_ = 0, len_ = 0;
  std::array<char, 65536> block_{};
};

// Lengths padded to 4 bytes; one that cannot be padded is past the end of any file.
std::uint64_t pad4(std::uint64_t n) {
  return n > std::numeric_limits<std::uint64_t>::max() - 3
             ? std::numeric_limits<std::uint64_t>::max()
             : n + (4 - n % 4) % 4;
}

// Bytes of one value of a netCDF-3 type; 0 for no such type.
std::uint64_t type_size(std::uint64_t type) {
  switch (type) {
    case 1:
    case 2:
    case 7: return 1;  // byte, char, ubyte
    case 3:
    case 8: return 2;  // short, ushort
    case 4:
    case 5:
    case 9: return 4;  // int, float, uint
    case 6:
    case 10:
    case 11: return 8;  // double, int64, uint64
    default: return 0;
  }
}

struct Variable {
  std::string name;
  std::uint64_t bytes = 0;  // of one record for a record variable, else of all of it
  std::uint64_t begin = 0;
  bool record = false;
};

// The reason the netCDF-3 file open as `fd`, of `size` bytes, cannot hold what its header
// declares: a header that ends early or is malformed, or the first variable whose data reaches
// past the end ("variable T: its data ends at byte E; the file holds S bytes"); nothing when it
// holds it all.
std::optional<std::string> classic_overrun(int fd, std::uint64_t size) {
  Header h(fd, size);
  std::vector<Variable> vars;
  std::uint64_t numrecs = 0;
  bool streaming = false;
  if (h.text(3) != "CDF") return h.fault() ? h.fault() : "the header does not begin with CDF";
  const std::uint64_t version = h.uint(1);
  if (h.fault()) return h.fault();
  if (version != 1 && version != 2 && version != 5)
    return "the header names format version " + std::to_string(version);
  // Counts, lengths and dimension ids are 8 bytes in the 64-bit data format, offsets 8 bytes
  // beyond the classic format.
  const int count = version == 5 ? 8 : 4;
  const int offset = version == 1 ? 4 : 8;
  numrecs = h.uint(count);
  streaming = numrecs == (count == 8 ? ~std::uint64_t{0} : 0xFFFFFFFFu);
  const auto name = [&] {
    const std::uint64_t n = h.uint(count);
    std::string s = h.text(n);
    h.skip(pad4(n) - n);
    return s;
  };
  // The length of a list of items of `tag`; 0 after a fault.
  const auto list = [&](std::uint64_t tag) -> std::uint64_t {
    const std::uint64_t t = h.uint(4), n = h.uint(count);
    if (t != tag && !(t == 0 && n == 0))
      h.malformed("the header is malformed at byte " + std::to_string(h.at() - 4 - count));
    return h.fault() ? 0 : n;
  };
  const auto attributes = [&] {
    for (std::uint64_t n = list(12), k = 0; k < n && !h.fault(); ++k) {
      const std::string att = name();
      const std::uint64_t bytes = type_size(h.uint(4));
      const std::uint64_t len = h.uint(count);
      if (h.fault()) return;
      if (bytes == 0) return h.malformed("attribute " + shown_name(att) + " has no netCDF-3 type");
      if (len > size / bytes)
        return h.malformed("attribute " + shown_name(att) + " declares " + std::to_string(len) +
                           " values, more than the file holds bytes");
      h.skip(pad4(len * bytes));
    }
  };
  std::vector<std::uint64_t> dims;
  for (std::uint64_t n = list(10), k = 0; k < n && !h.fault(); ++k) {
    name();
    dims.push_back(h.uint(count));
    if (dims.size() > size)
      h.malformed("the header declares more dimensions than the file holds bytes");
  }
  if (!h.fault()) attributes();
  for (std::uint64_t n = h.fault() ? 0 : list(11), k = 0; k < n && !h.fault(); ++k) {
    Variable v;
    v.name = name();
    const std::uint64_t rank = h.uint(count);
    if (h.fault()) break;
    if (rank > size) {
      h.malformed("variable " + shown_name(v.name) +
                  " has more dimensions than the file holds bytes");
      break;
    }
    std::uint64_t values = 1;
    bool overflow = false;
    for (std::uint64_t d = 0; d < rank && !h.fault(); ++d) {
      const std::uint64_t id = h.uint(count);
      if (h.fault()) break;
      if (id >= dims.size()) {
        h.malformed("variable " + shown_name(v.name) + " names a dimension that is not there");
        break;
      }
      if (dims[id] == 0 && d == 0) {
        v.record = true;
        continue;
      }
      overflow = overflow || __builtin_mul_overflow(values, dims[id], &values);
    }
    if (!h.fault()) attributes();
    const std::uint64_t bytes = h.fault() ? 0 : type_size(h.uint(4));
    if (h.fault()) break;
    if (bytes == 0) {
      h.malformed("variable " + shown_name(v.name) + " has no netCDF-3 type");
      break;
    }
    h.uint(count);  // the size the writer gave; the size is worked out here, as readers do
    v.begin = h.uint(offset);
    if (h.fault()) break;
    if (overflow || __builtin_mul_overflow(values, bytes, &v.bytes))
      return "variable " + shown_name(v.name) + ": its size does not fit 64 bits";
    vars.push_back(std::move(v));
  }
  if (h.fault()) return h.fault();
  // Records hold every record variable in turn, each padded to 4 bytes unless it is the only one.
  std::uint64_t recsize = 0, nrecord = 0;
  for (const Variable& v : vars) nrecord += v.record ? 1 : 0;
  for (const Variable& v : vars)
    if (v.record &&
        __builtin_add_overflow(recsize, nrecord == 1 ? v.bytes : pad4(v.bytes), &recsize))
      return "variable " + shown_name(v.name) + ": the records' size does not fit 64 bits";
  // A file written as a stream leaves its record count unknown (all ones); the library takes
  // that value as the count, and would size every record variable by it.
  if (streaming && nrecord > 0)
    return std::string(
        "its record count is the streaming value, left by a writer that never "
        "finished the file, so its records cannot be counted; write it again whole");
  for (const Variable& v : vars) {
    if (v.bytes == 0 || (v.record && numrecs == 0)) continue;
    std::uint64_t extent = v.bytes, end = 0;
    const bool overflow = (v.record && (__builtin_mul_overflow(numrecs - 1, recsize, &extent) ||
                                        __builtin_add_overflow(extent, v.bytes, &extent))) ||
                          __builtin_add_overflow(v.begin, extent, &end);
    if (overflow || end > size)
      return "variable " + shown_name(v.name) + ": its data ends at byte " +
             (overflow ? std::string("2^64 or beyond") : std::to_string(end)) +
             "; the file holds " + std::to_string(size) + " bytes (is it cut short?)";
  }
  return std::nullopt;
}

}  // namespace

// The size of the file `path`, open as `fd`. A netCDF-3 file must hold all the data its header
// declares: the library would read what is missing as zeros, and sizes its tables by the header's
// counts before it reads them, so the header is looked at first.
Result<std::uint64_t> checked_size(int fd, const char* path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure("%s: cannot open: %s", path, std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  char magic[4] = {};
  std::optional<std::string> why;
  if (::pread(fd, magic, sizeof magic, 0) == sizeof magic && std::memcmp(magic, "CDF", 3) == 0)
    why = classic_overrun(fd, size);
  if (why) return failure("%s: %s", path, why->c_str());
  return size;
}

}  // namespace fld::tool
