// Test helpers: temporary directories, file bytes, and a small fixture encoder that is independent
// of the library, so a fixture never proves the code that wrote it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace fld::test {

// Makes `dir` the working directory for the object's life.
class InDir {
 public:
  explicit InDir(const std::string& dir);
  ~InDir();

 private:
  std::string old_;
};

std::string read_file(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir);
void write_file(const std::string& path, std::string_view bytes);

// Bytes of integers in a chosen order, and one framed record of unformatted bytes.
std::string bytes32(std::int32_t v, bool big_endian = false);
std::string bytes64(std::int64_t v, bool big_endian = false);
std::string framed(std::string_view payload, bool big_endian = false);

// Field-file records as they lie on disk. A character word holds a 4-character code and four
// blanks: in reading order in big-endian mode, reversed in host order.
std::string char_word_bytes(std::string_view code, bool big_endian = false);
std::string label_record(std::string_view kind, std::int64_t step, std::string_view name,
                         std::int64_t level, std::int64_t ilg, std::int64_t jlat,
                         std::int64_t word7, std::int64_t npack, bool big_endian = false);
std::string words_record(std::span<const std::int64_t> words, bool big_endian = false);
std::string values_record(std::span<const double> values, bool big_endian = false);

// The exit banner line of a run ended by a routine NAME with code N, newline included.
std::string banner(std::string_view name, std::int64_t code);

// The gfortran found when the project was configured, or empty.
std::string gfortran();
// Runs a command line through the shell from `dir`; returns its exit status.
int run_in(const std::string& dir, const std::string& command);

}  // namespace fld::test
