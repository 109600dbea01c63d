// pillar [OPTIONS] IN OUT [LIST]: turns every horizontal point of every set of multi-level fields
// in the field file IN into one vertical column record of the field file OUT.
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "runtime/args.h"
#include "runtime/runtime.h"
#include "units/units.h"

namespace {

// Printed on two paths: bad_command_line puts it after the reason on standard error, and --help
// puts it ahead of kUsage on standard output.
constexpr const char* kUsageLine =
    "Usage: pillar [--max-levels N] [--max-values N] [--max-words N] [--fit] [--metadata] "
    "[--progress | --no-progress] [--] IN OUT [LIST]\n";

constexpr const char* kUsage =
    "\n"
    "Reads the field file IN, which holds sets of multi-level fields of kind GRID\n"
    "or ZONL, and writes the field file OUT, in which every horizontal point of\n"
    "every set is one ZONL column record of that point's values on all levels.\n"
    "\n"
    "Arguments, by position:\n"
    "  IN            the input field file (unit 1); it must exist\n"
    "  OUT           the output column file (unit 2); an existing file is replaced\n"
    "                by what the run writes, and kept as it was when the run fails\n"
    "                before writing its first column\n"
    "  LIST          the printed output (unit 6), appended to; standard output if omitted\n"
    "  _             in any position: leaves that unit unbound (it uses fort.N)\n"
    "  output=NAME   in any position: sends the printed output to NAME, appended to\n"
    "\n"
    "Options (anywhere before --; a file whose name begins with - follows --):\n"
    "  --max-levels N  levels a set may hold (default 100)\n"
    "  --max-values N  values a set may hold, levels times points (default 1852800)\n"
    "  --max-words N   words a data record may hold (default 18528)\n"
    "  --fit           raises the three limits to what IN needs, from one scan of its\n"
    "                  labels before the run (IN must be a regular file)\n"
    "  --progress      a progress line on standard error (bytes, percent, rate, time\n"
    "                  left); shown by default when standard error is a terminal and\n"
    "                  IN a regular file\n"
    "  --no-progress   no progress line\n"
    "  --metadata      writes, before the first column, the metadata pairs of IN that\n"
    "                  keep its variables whole (as fieldfile import writes them), so\n"
    "                  that the columns describe themselves to export and the Python\n"
    "                  engine (IN must be a regular file)\n"
    "  -h, --help      this text;  --version  the version\n"
    "\n"
    "Big-endian files: set GFORTRAN_CONVERT_UNIT=big_endian to read and write every\n"
    "unit most significant byte first, or big_endian:1 for the input alone.\n"
    "\n"
    "Exit status: 0 when every set was converted; 134 after an error; 2 for a bad\n"
    "command line. The last line printed names the routine that ended the run and\n"
    "its code:\n"
    "  PILLAR  -1  the input holds no set        PILLAR  -2  a set has too many levels\n"
    "  PILLAR  -3  a set is not GRID or ZONL     PILLAR  -4  a set holds too many values\n"
    "  JCLPNT  -2  more than three arguments     JCLPNT  -4  two arguments name one file\n"
    "  JCLPNT  -7  a file name of 128 characters or more\n"
    "  JCLPNT  -8  the input does not exist\n"
    "  RECGET  -1  a data record above the word limit   RECGET  -2  a damaged input file\n"
    "  RECPUT  -1, -2  the output cannot be written  LBLCHK  -1  a packing density above 32\n"
    "  GETSET2 -1  a level of a set holds another number of values than its first\n";

// Gives main its exit status. Standard output may only buffer the text, so the flush is what
// brings out a failed write, such as one to a full disk, as status 1; it covers the usage line
// that --help queues first as well.
int print(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Callers count on this not returning: capacity would otherwise hand back a refused number, and
// main would go on without a value. It is called only before fld::PILLAR starts, so OUT still has
// its old contents.
[[noreturn]] void bad_command_line(const std::string& what) {
  std::fprintf(stderr, "pillar: %s\n%s", what.c_str(), kUsageLine);
  std::exit(2);
}

// Capacities are raised, never lowered; what the machine cannot give is refused when storage is
// sized.
constexpr std::int64_t kMaxCapacity = fld::Capacities::kLargest;

// Accepts plain decimal digits from `standard` to kMaxCapacity, both included; a sign, a blank or
// an empty text is refused. With a default of 100, "250" gives 250, while "50" is refused as too
// low.
std::int64_t capacity(std::string_view option, std::string_view text, std::int64_t standard) {
  std::int64_t n = 0;
  // Thirteen digits stay below 10^13, well inside 64 bits, so the sum below cannot overflow before
  // the range is checked. Leading zeros count towards the thirteen.
  bool digits = !text.empty() && text.size() <= 13;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') digits = false;
    // Once a character fails, the number stops growing: "12a4" leaves n at 12, and the cleared
    // flag refuses it whatever n is.
    if (digits) n = n * 10 + (ch - '0');
  }
  if (!digits || n < standard || n > kMaxCapacity)
    bad_command_line(std::string(option) + " takes a whole number from " +
                     std::to_string(standard) + " to " + std::to_string(kMaxCapacity) + ", not '" +
                     std::string(text) + "'");
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  fld::Capacities capacities;
  // An untouched copy of the defaults, used as the floor for each limit. A repeated option is
  // therefore measured against the default, not the earlier value: --max-levels 500 --max-levels
  // 200 ends at 200.
  const fld::Capacities standard;
  fld::ProgressMode progress = fld::ProgressMode::automatic;
  bool fit = false, metadata = false;
  // The argument list handed to the run: the program name, then the file arguments in their given
  // order, with the options taken out. The program name has a fallback because argc may be 0.
  std::vector<char*> args = {argc > 0 ? argv[0] : const_cast<char*>("pillar")};
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The test for an empty argument must come before a[0] is read. After the first -- everything
    // lands here, so a second -- is taken as a file name.
    if (!options || a.empty() || a[0] != '-') {
      args.push_back(argv[i]);
      continue;
    }
    if (a == "--") {
      options = false;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsageLine, stdout);
      return print(kUsage);
    } else if (a == "--version") {
      return print("pillar " PILLAR_VERSION "\n");
    } else if (a == "--fit") {
      fit = true;
    } else if (a == "--metadata") {
      metadata = true;
    } else if (a == "--progress" || a == "--no-progress") {
      progress = a == "--progress" ? fld::ProgressMode::on : fld::ProgressMode::off;
    } else {
      // A limit may be written --max-levels=200 or --max-levels 200. Without an equals sign, eq is
      // npos and substr takes the whole argument as the name. Other options take no value, so
      // --fit=1 ends up here as unknown.
      const std::size_t eq = a.find('=');
      const std::string_view name = a.substr(0, eq);
      // A pointer to member lets one call to capacity serve all three limits: the same member
      // picks the default to compare with and the field to set.
      std::int64_t fld::Capacities::*member = nullptr;
      if (name == "--max-levels") member = &fld::Capacities::levels;
      if (name == "--max-values") member = &fld::Capacities::values;
      if (name == "--max-words") member = &fld::Capacities::words;
      if (member == nullptr) bad_command_line("unknown option " + std::string(a));
      std::string_view value;
      // A value given separately is the next argument, whatever it looks like: in --max-levels
      // --fit, the text --fit is consumed as the value and then refused by capacity. An empty
      // value after the equals sign is refused there too.
      if (eq != std::string_view::npos)
        value = a.substr(eq + 1);
      else if (i + 1 < argc)
        value = argv[++i];
      else
        bad_command_line(std::string(name) + " needs a value");
      capacities.*member = capacity(name, value, standard.*member);
    }
  }
  // A bare pillar has no file to read: it says how to call it instead of reading fort.1.
  if (args.size() == 1) bad_command_line("no input and output file given");

  // A listing that goes to a closed pipe is a write that fails, reported and ended with status
  // 134 like any other, not the death by signal that SIGPIPE would be.
  std::signal(SIGPIPE, SIG_IGN);
  // The input is the first argument, unless that leaves unit 1 unbound.
  const std::string_view first = args[1];
  const std::string input(first == "_" || first.starts_with("output=") ? "fort.1" : first);
  fld::detail::name_abort_notice("pillar", input);
  // Sizing reads the labels once before the run reads the file: a pipe cannot be read twice. A
  // missing input is left to the binding, which refuses it.
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes the test below.
  if (fit && ::stat(input.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      bad_command_line(
          "--fit reads the input twice, and " + fld::detail::shown_name(input) +
          " is not a regular file: give --max-levels, --max-values and --max-words instead");
    capacities = fld::fit_capacities(input, capacities);
  }
  std::vector<fld::CarriedPair> carried;
  // The file is looked up again because --metadata may be given without --fit. A missing input
  // leaves `carried` empty and goes on to the run, whereas an existing one that yields no pairs
  // stops here.
  if (metadata && ::stat(input.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      bad_command_line("--metadata reads the input twice, and " + fld::detail::shown_name(input) +
                       " is not a regular file");
    carried = fld::metadata_pairs(input);
    if (carried.empty())
      bad_command_line("--metadata: " + fld::detail::shown_name(input) +
                       " holds no metadata of variables kept whole (fieldfile import writes it); "
                       "leave --metadata out, and give export --grid-from the file the input was "
                       "made from");
  }
  // The list ends with a null pointer, as argv does, and the count leaves it out: for pillar IN
  // OUT the vector holds four entries and the count is 3. Adding entries after data() is taken
  // could move the array.
  args.push_back(nullptr);
  fld::set_args(static_cast<int>(args.size()) - 1, args.data());
  // This call has no normal return: its loop runs until a call such as XIT ends the process, with
  // code 0 once the sets run out and the output is flushed.
  fld::PILLAR(capacities, progress, carried);
}
