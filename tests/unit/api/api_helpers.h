// What the API tests share: files of records parsed back into words, and the big-endian image of
// a host-order file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fld::test {

// The records of a host-order file of one-piece records, each as its 8-byte words.
inline std::vector<std::vector<std::int64_t>> records_of(const std::string& bytes) {
  std::vector<std::vector<std::int64_t>> records;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::int32_t n = 0;
    std::memcpy(&n, bytes.data() + at, 4);
    std::vector<std::int64_t> words(static_cast<std::size_t>(n) / 8);
    if (n > 0) std::memcpy(words.data(), bytes.data() + at + 4, static_cast<std::size_t>(n));
    records.push_back(std::move(words));
    at += 8 + static_cast<std::size_t>(n);
  }
  return records;
}

// The same file in big-endian mode: every marker and every 8-byte word byte-reversed.
inline std::string big_endian_image(const std::string& bytes) {
  std::string out = bytes;
  for (std::size_t at = 0; at + 8 <= out.size();) {
    std::uint32_t n = 0;
    std::memcpy(&n, out.data() + at, 4);
    const std::uint32_t m = __builtin_bswap32(n);
    std::memcpy(out.data() + at, &m, 4);
    for (std::size_t w = 0; w < n / 8; ++w) {
      std::uint64_t v = 0;
      std::memcpy(&v, out.data() + at + 4 + 8 * w, 8);
      v = __builtin_bswap64(v);
      std::memcpy(out.data() + at + 4 + 8 * w, &v, 8);
    }
    std::memcpy(out.data() + at + 4 + n, &m, 4);
    at += 8 + n;
  }
  return out;
}

}  // namespace fld::test
