// pillar IN OUT [LIST]: turns every horizontal point of every set of multi-level fields in the
// field file IN into one vertical column record of the field file OUT.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "fieldio/units.h"

namespace {

constexpr const char* kUsage =
    "Usage: pillar IN OUT [LIST]\n"
    "\n"
    "Reads the field file IN, which holds sets of multi-level fields of kind GRID\n"
    "or ZONL, and writes the field file OUT, in which every horizontal point of\n"
    "every set is one ZONL column record of that point's values on all levels.\n"
    "\n"
    "Arguments, by position:\n"
    "  IN            the input field file (unit 1)\n"
    "  OUT           the output column file (unit 2); an existing file is overwritten\n"
    "  LIST          the printed output (unit 6), appended to; standard output if omitted\n"
    "  _             in any position: leaves that unit unbound\n"
    "  output=NAME   in any position: sends the printed output to NAME, appended to\n"
    "\n"
    "Big-endian files: set GFORTRAN_CONVERT_UNIT=big_endian to read and write every\n"
    "unit most significant byte first, or big_endian:1 for the input alone.\n"
    "\n"
    "Exit status: 0 when every set was converted; 134 after an error. The last line\n"
    "printed names the routine that ended the run and its code:\n"
    "  PILLAR  -1  the input holds no set        PILLAR  -2  a set has more than 100 levels\n"
    "  PILLAR  -3  a set is not GRID or ZONL     PILLAR  -4  a set holds more than 1852800 values\n"
    "  JCLPNT  -2  more than three arguments     JCLPNT  -4  two arguments name one file\n"
    "  JCLPNT  -7  a file name of 128 characters or more\n"
    "  RECGET  -1  a data record above 18528 words   RECGET  -2  a damaged input file\n"
    "  RECPUT  -1, -2  the output cannot be written  LBLCHK  -1  a packing density above 32\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("pillar " PILLAR_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A listing that goes to a closed pipe is a write that fails, reported and ended with status
  // 134 like any other, not the death by signal that SIGPIPE would be.
  std::signal(SIGPIPE, SIG_IGN);
  fld::set_args(argc, argv);
  fld::PILLAR();
}
