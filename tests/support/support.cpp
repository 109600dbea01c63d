/*
 * Encodes field-file records byte by byte and gives tests small helpers for files, directories and
 * shell commands. Each record builder joins 8-byte words into a payload and hands it to framed,
 * which puts the length around it; integers of either width go through bytes_of, the one place
 * where their byte order is decided. The same `big_endian` value must reach the words and the
 * frame of a record.
 */
#include "support/support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fld::test {

// Directory iteration has no fixed order; sorting lets a test compare the result with a literal
// list.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The old directory is stored before the change. The working directory belongs to the whole
// process, so objects must end in reverse order of their making.
InDir::InDir(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

InDir::~InDir() {
  // The error_code overload keeps a vanished directory from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Byte k of the value, counted from the least significant, goes to place k, or to n-1-k in
// big-endian order: 0x0102 in 4 bytes is 02 01 00 00 or 00 00 01 02.
static std::string bytes_of(std::uint64_t v, int n, bool big_endian) {
  std::string s(static_cast<std::size_t>(n), '\0');
  for (int k = 0; k < n; ++k) {
    const int at = big_endian ? n - 1 - k : k;
    s[static_cast<std::size_t>(at)] = static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return s;
}

std::string bytes32(std::int32_t v, bool big_endian) {
  return bytes_of(static_cast<std::uint32_t>(v), 4, big_endian);
}

std::string bytes64(std::int64_t v, bool big_endian) {
  return bytes_of(static_cast<std::uint64_t>(v), 8, big_endian);
}

// The 4-byte length counts the payload alone and stands on both sides: a 64-byte label takes 72
// bytes.
std::string framed(std::string_view payload, bool big_endian) {
  const std::string m = bytes32(static_cast<std::int32_t>(payload.size()), big_endian);
  return m + std::string(payload) + m;
}

std::string char_word_bytes(std::string_view code, bool big_endian) {
  // The code is cut to 4 characters and filled to 8: "U" gets 7 blanks, and "TEMP" reversed is 4
  // blanks and "PMET".
  std::string w =
      std::string(code.substr(0, 4)) + std::string(8 - std::min<std::size_t>(code.size(), 4), ' ');
  if (!big_endian) std::reverse(w.begin(), w.end());
  return w;
}

std::string label_record(std::string_view kind, std::int64_t step, std::string_view name,
                         std::int64_t level, std::int64_t ilg, std::int64_t jlat,
                         std::int64_t word7, std::int64_t npack, bool big_endian) {
  return framed(char_word_bytes(kind, big_endian) + bytes64(step, big_endian) +
                    char_word_bytes(name, big_endian) + bytes64(level, big_endian) +
                    bytes64(ilg, big_endian) + bytes64(jlat, big_endian) +
                    bytes64(word7, big_endian) + bytes64(npack, big_endian),
                big_endian);
}

std::string words_record(std::span<const std::int64_t> words, bool big_endian) {
  std::string payload;
  for (std::int64_t w : words) payload += bytes64(w, big_endian);
  return framed(payload, big_endian);
}

std::string values_record(std::span<const double> values, bool big_endian) {
  std::string payload;
  // bit_cast carries the exact bit pattern over, so NaNs and negative zero survive.
  for (double v : values) payload += bytes64(std::bit_cast<std::int64_t>(v), big_endian);
  return framed(payload, big_endian);
}

// `name` may have at most 8 characters, and so may the printed code, since the padding is 8 minus
// their length. A negative code changes the fill to asterisks.
std::string banner(std::string_view name, std::int64_t code) {
  const std::string fill = code >= 0 ? "--------" : "********";
  std::string line = "0" + fill + "  END  " + std::string(name) + std::string(8 - name.size(), ' ');
  for (int k = 0; k < 9; ++k) line += fill;
  const std::string n = std::to_string(code);
  return line + std::string(8 - n.size(), ' ') + n + "\n";
}

std::string gfortran() {
  const std::string found = GFORTRAN_EXECUTABLE;
  return found.find("NOTFOUND") == std::string::npos ? found : std::string();
}

int run_in(const std::string& dir, const std::string& command) {
  // The quotes let `dir` contain blanks, and && keeps the command from running where cd failed.
  const std::string line = "cd '" + dir + "' && " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fld::test
