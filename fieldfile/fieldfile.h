// fieldfile: looks inside field files, checks them and makes synthetic ones, a program on the
// library's API like any other: it reads through pillar::Reader and writes through pillar::Writer.
// Their files take the byte order GFORTRAN_CONVERT_UNIT gives unit 1, as pillar's input takes it:
// GFORTRAN_CONVERT_UNIT=big_endian, or big_endian:1 for that unit alone. Printed output goes to
// standard output, messages to standard error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <pillar/fieldfile.h>

namespace fld::tool {

// Set when a library was left in a state that its own handler at exit cannot end: the program
// then ends without running the exit handlers, once its output is written out.
inline bool skip_exit_handlers = false;

// The descriptor the printed lines go to: standard output, or a file put in its place.
inline int printed_output = 1;
// Ends the process as a run that cannot go on ends: `line` and the notice on standard error,
// status 134.
[[noreturn]] void end_abnormally(std::string_view line);

// Exit statuses.
inline constexpr int kFine = 0;
inline constexpr int kFaulty = 1;    // the file cannot be read, is damaged, or cannot be written
inline constexpr int kBadUsage = 2;  // a bad command line

// Opens `file` for reading, strictly as check reads it or leniently as ls and dump do, with the
// values decoded or not; false after the fault's line on standard error.
bool open_file(pillar::Reader& reader, const char* file, bool strict, bool decode = true,
               bool skim = false);
// A fault met reading pair `pair` of `file`, as the commands tell it: one line naming the pair
// instead of the record, then one saying what the file seems to be, when that is known.
void report(const pillar::Fault& fault, const char* file, std::int64_t pair);

// Printed lines, gathered into writes of a few kilobytes on the printed output; one that fails
// ends the process abnormally, naming standard output.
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
// False, after saying so, when `out` names the same file as `in` (null for a command without an
// input), even through a link, or exists and the command was not told to replace it (--force).
bool may_write(const char* command, const char* in, const char* out, bool force);
// The FILE of a command that takes just one. Null when the command is done, `status` set: after
// printing `help` for --help, or a message for a bad command line.
const char* only_file(std::span<char* const> args, const char* command, const char* help,
                      int& status);

// One line on standard error: "fieldfile: " and the message.
[[gnu::format(printf, 1, 2)]] void complain(const char* fmt, ...);

// A command's failure, carried up unchanged from where it is found to where it is told: the one
// line it prints on standard error, after "fieldfile: ", or none when it has been told already (a
// reader's fault, which names the pair).
struct Failure {
  std::string line;
};
// The failure whose line `fmt` formats.
[[gnu::format(printf, 1, 2)]] Failure failure(const char* fmt, ...);

// What a step that can fail gives back: a T, or the Failure.
template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}
  explicit operator bool() const { return v_.index() == 0; }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  Failure& failure() { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure f) : f_(std::move(f)) {}
  explicit operator bool() const { return !f_; }
  Failure& failure() { return *f_; }

 private:
  std::optional<Failure> f_;
};
using Status = Result<void>;

// Reads the pairs of `file`, open in `reader`, in order: each is handed to `each` with its number
// from 1, until the end of the file, a fault, or `each` returning false. A fault is told, after
// the lines `out` holds, naming its pair, and gives a Failure with no line; else the number of
// pairs read.
Result<std::int64_t> read_pairs(pillar::Reader& reader, const char* file, Listing& out,
                                const std::function<bool(const pillar::Pair&, std::int64_t)>& each);

// The file a command writes its output into.
struct Output {
  std::string file;    // a temporary file beside the target, or the target when it is a device
  std::string opened;  // the same file by a name no library rewrites
  // With Creation::by_writer, true when `file` is not there yet: the writer creates it by the name
  // `opened`, exclusively (never through a file of that name), and calls `created` at once, which
  // gives the new file its name `file`. False when `file` exists (a device), to be written into.
  bool fresh = false;
  std::function<Status()> created;
};
// Who makes the temporary file: write_whole, empty, for a writer that opens it (Output::opened is
// then the name of its descriptor), or the writer itself. A library that opens a file it is told
// to create by the name of an empty one would empty it again, and a file emptied by a later open
// is written out to the disk when it is closed, which a file created by its own open is not.
enum class Creation { beforehand, by_writer };
// Writes `target` whole or not at all: `write` makes `Output::file`, beside `target` in its
// directory and used by no other run, and it is then renamed over `target`. A device or FIFO is
// written into, since the rename would put a file in its place. A Failure on the way, an
// exception of the standard library (memory that cannot be had, a size a container cannot take),
// or a signal that ends the process (all but SIGKILL), removes the file; the Failure is told on
// standard error, naming `target`, and the result is false. An exception is told so too, naming
// `source`, the file the output is made from.
bool write_whole(const std::string& target, const std::string& source,
                 const std::function<Status(const Output&)>& write,
                 Creation creation = Creation::beforehand);
// "/proc/self/fd/N" for the file open on `fd`, or `name` where there is no such directory.
std::string by_descriptor(int fd, const std::string& name);

// The 4 characters of a character word (label words 1 and 3), unprintable bytes shown as '?'.
std::array<char, 5> code_text(std::int64_t word);
std::array<char, 5> shown_code(std::string_view code);
// `text` with unprintable bytes shown as '?' and trailing blanks removed, into `out`.
std::string_view printable(std::string_view text, std::span<char> out);
// The character word of `text` when it is a code of 1 to 4 printable characters, with no blank
// or comma; false otherwise.
bool read_code(std::string_view text, std::int64_t& word);
// A real in the shortest form that reads back as the same bits.
std::string_view shortest(double x, std::span<char, 32> out);
// The whole number `text` names, when it is one in min ... max.
bool whole_number(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& n);

// The commands; `args` are the words after the command's name. Each returns the exit status.
int ls(std::span<char* const> args);
int info(std::span<char* const> args);
int select(std::span<char* const> args);
// Exit status 0 the same, 1 different, 2 trouble, as cmp and diff give it.
int diff(std::span<char* const> args);
int dump(std::span<char* const> args);
int check(std::span<char* const> args);
int make(std::span<char* const> args);
// To and from netCDF; built only with the netCDF library (FIELDFILE_NETCDF).
int export_netcdf(std::span<char* const> args);
int import_netcdf(std::span<char* const> args);

}  // namespace fld::tool
