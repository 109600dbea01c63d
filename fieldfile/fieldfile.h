// fieldfile: looks inside field files, checks them and makes synthetic ones, a program on the
// library's API like any other: it reads through pillar::Reader and writes through pillar::Writer.
// Their file is unit 1 of their own units, so the big-endian setting reaches it as it reaches
// pillar's input: GFORTRAN_CONVERT_UNIT=big_endian, or big_endian:1 for that unit alone. Printed
// output goes to unit 6 (standard output), messages to standard error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <pillar/fieldfile.h>

namespace fld::tool {

// Exit statuses.
inline constexpr int kFine = 0;
inline constexpr int kFaulty = 1;  // the file cannot be read, is damaged, or cannot be written
inline constexpr int kBadUsage = 2;   // a bad command line

// Opens `file` for reading, strictly as check reads it or leniently as ls and dump do, with the
// values decoded or not; false after the fault's line on standard error.
bool open_file(pillar::Reader& reader, const char* file, bool strict, bool decode = true);
// A fault met reading pair `pair` of `file`, as the commands tell it: one line naming the pair
// instead of the record, then one saying what the file seems to be, when that is known.
void report(const pillar::Fault& fault, const char* file, std::int64_t pair);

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
// True, after printing `help`, when one of the arguments is --help.
bool help_asked(std::span<char* const> args, const char* help);
// Takes `arg`, not an option, as the first file or else the second; false when it is an option or
// both are taken.
bool take_file(const char* arg, const char*& first, const char*& second);
// False, after saying so, when `out` exists and the command was not told to replace it (--force).
bool may_write(const char* command, const char* out, bool force);
// The FILE of a command that takes just one. Null when the command is done, `status` set: after
// printing `help` for --help, or a message for a bad command line.
const char* only_file(std::span<char* const> args, const char* command, const char* help, int& status);

// One line on standard error: "fieldfile: " and the message.
[[gnu::format(printf, 1, 2)]] void complain(const char* fmt, ...);

// The 4 characters of a character word (label words 1 and 3), unprintable bytes shown as '?'.
std::array<char, 5> code_text(std::int64_t word);
std::array<char, 5> shown_code(std::string_view code);
// A "LABL" or "CHAR" pair, which holds text, by the set rules.
bool holds_text(const pillar::Label& label);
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
