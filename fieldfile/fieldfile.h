// fieldfile: looks inside field files, checks them and makes synthetic ones, through the library's
// own record reader, unpacker and record writer. The file of every command is unit 1, so the
// big-endian setting reaches it as it reaches pillar's input: GFORTRAN_CONVERT_UNIT=big_endian,
// or big_endian:1 for that unit alone. Printed output goes to unit 6 (standard output), messages
// to standard error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace fld::detail {
struct Fault;
}  // namespace fld::detail

namespace fld::tool {

inline constexpr int kUnit = 1;

// Exit statuses.
inline constexpr int kFine = 0;
inline constexpr int kFaulty = 1;  // the file cannot be read, is damaged, or cannot be written
inline constexpr int kBadUsage = 2;   // a bad command line

// The largest pair the commands decode or make: 2^22 values (2048 x 2048 points), its data record
// at most as many words. Larger pairs are still read and checked, just not decoded.
inline constexpr std::int64_t kValues = std::int64_t{1} << 22;

// The run's fixed storage, shared by the commands (one runs per process): a label and data
// buffer as the record layer wants it, and the values of one pair.
extern std::array<std::int64_t, 8 + kValues> IBUF;
extern std::array<double, kValues> VALUES;

// Reads the pairs of a file in order through the library's pair reader, counting them and their
// sets as the set reader groups them.
class Pairs {
 public:
  enum class Next { pair, end, fault };

  // Connects `file` (an existing file only) to unit 1; false when it cannot, problem() saying why.
  bool open(std::string_view file);
  // Reads the next pair; with `decode` its values (or text) too, when it fits VALUES. `strict`
  // also refuses records longer than their label calls for. After Next::fault, problem() names
  // the file, the pair, the byte offset and what is wrong.
  Next next(bool decode, bool strict);
  std::string_view problem() const { return {problem_.data(), problem_len_}; }
  // After Next::fault, what the file seems to be when it is another kind of file or in the other
  // byte order, with what to do (Units::file_kind); else empty.
  std::string_view kind() const { return kind_; }
  // The problem as one line on standard error, and the file's kind as another when known.
  void report() const;

  // The pair just read.
  std::int64_t index() const { return pairs_; }    // 1, 2, ...
  std::int64_t offset() const { return offset_; }  // byte offset of its label record
  std::span<const std::int64_t> label() const { return {IBUF.data(), 8}; }
  bool text() const { return text_; }               // a "LABL" or "CHAR" pair
  bool decoded() const { return decoded_; }         // values() or text_bytes() hold it
  std::span<const double> values() const;           // its decoded reals
  std::string_view text_bytes() const;              // its text, 8 characters a word

  std::int64_t pairs() const { return pairs_; }
  std::int64_t sets() const { return sets_; }
  std::string_view file() const { return file_; }

 private:
  [[gnu::format(printf, 2, 3)]] void set_problem(const char* fmt, ...);
  [[nodiscard]] Next fault(const detail::Fault& fault);

  std::string_view file_;
  std::array<char, 1024> problem_{};
  std::size_t problem_len_ = 0;
  std::string_view kind_;  // held by the units
  std::int64_t pairs_ = 0;
  std::int64_t sets_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t count_ = 0;  // reals or text words decoded
  bool text_ = false;
  bool decoded_ = false;
  bool in_set_ = false;
  std::int64_t set_name_ = 0;
  std::int64_t set_level_ = 0;
};

// Printed lines, gathered into formatted writes of a few kilobytes on unit 6.
class Listing {
 public:
  void line(std::string_view text);
  [[gnu::format(printf, 2, 3)]] void format(const char* fmt, ...);
  void flush();

 private:
  static constexpr std::size_t kCapacity = 4000;  // within one formatted write
  std::array<char, kCapacity> buf_{};
  std::size_t len_ = 0;
};

// Prints a command's help text, which ends in a line feed.
void print_help(const char* text);
// The FILE of a command that takes just one. Null when the command is done, `status` set: after
// printing `help` for --help, or a message for a bad command line.
const char* only_file(std::span<char* const> args, const char* command, const char* help, int& status);

// One line on standard error: "fieldfile: " and the message.
[[gnu::format(printf, 1, 2)]] void complain(const char* fmt, ...);

// The 4 characters of a character word (label words 1 and 3), unprintable bytes shown as '?'.
std::array<char, 5> code_text(std::int64_t word);
// `text` with unprintable bytes shown as '?' and trailing blanks removed, into `out`.
std::string_view printable(std::string_view text, std::span<char> out);
// A real in the shortest form that reads back as the same bits.
std::string_view shortest(double x, std::span<char, 32> out);
// The whole number `text` names, when it is one in min ... max.
bool whole_number(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& n);

// The commands; `args` are the words after the command's name. Each returns the exit status.
int ls(std::span<char* const> args);
int dump(std::span<char* const> args);
int check(std::span<char* const> args);
int make(std::span<char* const> args);
// To and from netCDF; built only with the netCDF library (FIELDFILE_NETCDF).
int export_netcdf(std::span<char* const> args);
int import_netcdf(std::span<char* const> args);

}  // namespace fld::tool
