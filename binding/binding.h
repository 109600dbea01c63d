// Binding a program's numbered units to the file names on its command line.
//
// JCLPNT takes the program's unit list: the J-th command-line argument names the file of the J-th
// unit of the list. "_" leaves a unit unbound, "output=NAME" sends the printed output (unit 6) to
// NAME and "input=NAME" connects standard input (unit 5) to NAME. What was bound is kept in the
// shared records below, which start the process as zero bytes.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

namespace fld {

inline constexpr std::size_t kMaxListUnits = 90;  // units a list can hold
inline constexpr std::size_t kUnitTable = 100;    // unit magnitudes 1 ... 100
inline constexpr std::size_t kArgChars = 128;     // characters of an argument
inline constexpr std::size_t kLineChars = 512;    // characters of the reconstructed command line

using Text128 = std::array<char, kArgChars>;

// Entries are numbered from 0: IUST[k - 1] and FD[k - 1] belong to unit k.
struct Jclpntu {
  std::array<std::int64_t, kUnitTable> IUA{};   // the units bound, in binding order; the rest 0
  std::array<std::int64_t, kUnitTable> IUST{};  // -1 formatted (and units 5, 6), 1 unformatted
};
struct Jclpntc {
  std::array<std::int64_t, kUnitTable> FD{};  // J + 2 for the unit at list position J
};
struct Jclpntp {
  bool APPNDMD = false;  // argument files are opened at their end
};
struct Jclpnta {
  std::array<Text128, kMaxListUnits> ARG{};  // the arguments, blank-filled to 128 characters
};
struct Jclpntd {
  bool LDIR = false;  // directory mode: the first argument may name a directory
  std::int64_t LENDIR = 0;
  Text128 DIRNAM{};
};
struct Jclpntr {
  bool STDOUT = false;  // unit 6 is still standard output
};
// Set by the program before the call: MUSTEX[k - 1] for a unit k that reads a file, which its
// argument must name as it already exists. JCLPNT refuses a missing one (code -8) before it opens
// anything, instead of creating it empty, so a mistyped or misplaced name costs no file.
struct Jclpnte {
  std::array<bool, kUnitTable> MUSTEX{};
};

extern Jclpntu JCLPNTU;
extern Jclpntc JCLPNTC;
extern Jclpntp JCLPNTP;
extern Jclpnta JCLPNTA;
extern Jclpntd JCLPNTD;
extern Jclpntr JCLPNTR;
extern Jclpnte JCLPNTE;

// Binds the first NF units of the list IU to the command-line arguments, sets MACHTYP, prints the
// reconstructed command line on unit 6 and, when the list holds unit 5 and no argument bound it,
// hands unit 5 this run's input cards. On return NF is the number of entries placed in IUA. A
// refusal ends the run with JCLPNT -1 ... -8; for -2, -4 and -8 a line on standard error says
// which arguments are at fault.
void JCLPNT(std::int64_t& NF, std::span<const std::int64_t> IU);

// The call as programs write it: JCLPNT(NFIL, 1, 2, 6).
template <std::integral... Unit>
void JCLPNT(std::int64_t& NF, Unit... IU) {
  const std::array<std::int64_t, sizeof...(IU)> list{static_cast<std::int64_t>(IU)...};
  JCLPNT(NF, std::span<const std::int64_t>(list));
}

// Connects UNIT to FILNAME (trailing blanks ignored) in the form FORMAT ("FORMATTED" or
// "UNFORMATTED"), creating a missing file, positioned after the last record of an existing one.
// IOS is 0, or the error number of a failure; the run goes on either way, and a unit whose open
// failed keeps the connection it had.
void OFAPPND(std::int64_t UNIT, std::string_view FILNAME, std::string_view FORMAT,
             std::int64_t& IOS);

// Asks the probe tool dirprobe whether the path ARG names a directory. When it does, DIRNAM
// receives the name the tool reports, LENDIR its length and LDIR is true; otherwise LDIR is false,
// LENDIR the length of ARG and DIRNAM unchanged. The tool is the dirprobe beside the running
// program (without one, a line on standard error says so and ARG is no directory); its result
// file lies in a directory made for it under $TMPDIR (or /tmp), read on unit 98 and removed.
void DIRTST(std::string_view ARG, bool& LDIR, std::int64_t& LENDIR, Text128& DIRNAM);

namespace detail {

// The input-card step: connects unit 5 to "Ftn_Unit_5" holding the cards of "Input_Cards" up to
// the first separator card ("+W 00" or "*EOR"), and leaves the cards after it in "Input_Cards".
// LINE is the caller's line buffer, which holds each card while it is copied.
void input_cards(std::span<char, kLineChars> LINE);

// The length of a text without its trailing blanks.
std::size_t trimmed_length(std::string_view text);

}  // namespace detail

}  // namespace fld
