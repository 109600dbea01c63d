#include "support/support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fld::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "fieldtest.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

InDir::InDir(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

InDir::~InDir() {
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

std::string framed(std::string_view payload, bool big_endian) {
  const std::string m = bytes32(static_cast<std::int32_t>(payload.size()), big_endian);
  return m + std::string(payload) + m;
}

std::string gfortran() {
  const std::string found = GFORTRAN_EXECUTABLE;
  return found.find("NOTFOUND") == std::string::npos ? found : std::string();
}

int run_in(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fld::test
