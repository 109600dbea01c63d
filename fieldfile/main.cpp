// fieldfile COMMAND ...: looks inside field files (ls, info, dump), picks pairs out of them
// (select), compares them (diff), checks them (check), makes synthetic ones (make) and converts
// them to and from netCDF (export, import).
#include <cstdlib>
#include <cstring>
#include <span>

#include "fieldfile/fieldfile.h"

namespace {

#ifndef FIELDFILE_NETCDF
// Built without the netCDF library, the two commands are there to say so.
int without_netcdf(const char* command) {
  // The command is known but cannot be carried out, so the result is the status of a failure and
  // not that of a bad command line.
  fld::tool::complain(
      "%s: this fieldfile was built without the netCDF library (install libnetcdf-dev "
      "and configure again)",
      command);
  return fld::tool::kFaulty;
}
#endif

constexpr const char* kUsage =
    "Usage: fieldfile COMMAND ...\n"
    "\n"
    "  fieldfile ls FILE                          one line per pair, then pairs and sets\n"
    "  fieldfile info FILE [--json]               one line per variable, then totals\n"
    "  fieldfile select IN OUT [--name LIST] [--level LIST] [--step LIST] [--date LIST]\n"
    "                   [--kind LIST] [--text-pairs drop|keep] [--list] [--force]\n"
    "                                             the chosen pairs, byte for byte\n"
    "  fieldfile diff A B [--abs X] [--rel X] [--bits] [--show N] [--by-position]\n"
    "                                             status 0 the same, 1 different, 2 trouble\n"
    "  fieldfile dump FILE [--record N] [--csv]   the decoded values of the pairs\n"
    "  fieldfile check FILE                       status 0 when FILE is sound, else 1\n"
    "  fieldfile make OUT --kind KIND --dims ILG JLAT --levels L1,L2,... --steps N\n"
    "                 --name CODE[,CODE...] --density D [--seed S] [--force]\n"
    "                                             a synthetic field file\n"
    "  fieldfile export IN OUT.nc [options]       the sets of IN as netCDF variables\n"
    "  fieldfile import IN.nc OUT [options]       netCDF variables as a field file\n"
    "\n"
    "fieldfile COMMAND --help tells more. Big-endian files: GFORTRAN_CONVERT_UNIT=big_endian\n"
    "(or big_endian:1, the file being unit 1), as for pillar.\n"
    "\n"
    "Exit status: 0 done; 1 a file that cannot be read, is damaged or cannot be written,\n"
    "or (select) no field chosen; 2 a bad command line. diff: 0 the same, 1 different,\n"
    "2 trouble.\n";

}  // namespace

namespace fld::tool {
#ifndef FIELDFILE_NETCDF
// These two definitions give the command table in main the same entries whether or not the netCDF
// library is built in.
int export_netcdf(std::span<char* const>) { return without_netcdf("export"); }
int import_netcdf(std::span<char* const>) { return without_netcdf("import"); }
#endif
}  // namespace fld::tool

// Checks the byte order setting, then treats the first word as --help, --version or a command name
// looked up in a table. The chosen function gets the remaining words, and its return value becomes
// the exit status.
int main(int argc, char** argv) {
  using namespace fld::tool;
  // With argc 0 the count must be held at 0; argc - 1 would be -1 and turn into a huge size.
  const std::span<char* const> words(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  // A malformed GFORTRAN_CONVERT_UNIT ends the run (status 134) before any file is touched, as for
  // pillar.
  pillar::ByteOrder order;
  pillar::Fault fault;
  // This comes before the words are looked at, so even --help ends with status 134 when the
  // variable is malformed. The order read here is not used further in main.
  if (!pillar::environment_order(order, fault)) end_abnormally(fault.message);
  // The branches for a missing and for an unknown command only print a message and rely on this
  // starting value.
  int status = kBadUsage;
  if (words.empty()) {
    complain(
        "give a command: ls, info, select, diff, dump, check, make, export or import (fieldfile "
        "--help)");
  } else if (std::strcmp(words[0], "--help") == 0) {
    print_help(kUsage);
    status = kFine;
  } else if (std::strcmp(words[0], "--version") == 0) {
    Listing out;
    out.line("fieldfile " FIELDFILE_VERSION);
    out.flush();
    status = kFine;
  } else {
    // A new command needs a row here, and its name in kUsage and in the two messages that list the
    // commands.
    static constexpr struct {
      const char* name;
      int (*run)(std::span<char* const>);
    } kCommands[] = {{"ls", ls},
                     {"info", info},
                     {"select", select},
                     {"diff", diff},
                     {"dump", dump},
                     {"check", check},
                     {"make", make},
                     {"export", export_netcdf},
                     {"import", import_netcdf}};
    // Kept apart from status, since a command that did run may itself return kBadUsage and must
    // not then be reported as unknown.
    bool known = false;
    for (const auto& c : kCommands) {
      if (std::strcmp(words[0], c.name) == 0) {
        // The command's own name is dropped: for "fieldfile ls a.dat", ls receives just "a.dat".
        status = c.run(words.subspan(1));
        known = true;
      }
    }
    if (!known)
      complain(
          "unknown command '%s': ls, info, select, diff, dump, check, make, export or import "
          "(fieldfile --help)",
          words[0]);
  }
  // _Exit runs no atexit handlers or static destructors and need not flush stdio buffers, so a
  // command has to have written out its output before it returns.
  if (skip_exit_handlers) std::_Exit(status);
  return status;
}
