// Shared run-time services: ending a run, the floating-point environment, and the machine word
// codes (character words, host word widths, byte order) that the field-file routines rest on.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace fld {

// Host word widths: MACHINE, the host integer words per 64-bit file word, and INTSIZE, the host
// integer words per real. A host integer word is std::int64_t and a real binary64, so both are 1
// once set (by JCLPNT, or by the first NC4TO8); 0 at process start.
struct Machtyp {
  std::int64_t MACHINE = 0;
  std::int64_t INTSIZE = 0;
  void reset() { MACHINE = INTSIZE = 0; }
};
extern Machtyp MACHTYP;

namespace detail {
// The host tests of NC4TO8 have run and MACHTYP is set. Threads may make their first calls at
// once: the set-up runs under a lock, and a thread that sees the flag (an acquire load, a plain
// load on this host) sees MACHTYP set.
extern std::atomic<bool> nc4to8_ready;
void nc4to8_set_up();  // runs them and sets MACHTYP, once

// The word whose bytes in memory are the first 4 characters of `code` (blank-filled), then 4
// blanks. Written as arithmetic so that a literal code folds to a constant.
constexpr std::int64_t code_word(std::string_view code) {
  std::uint64_t w = 0x2020202020202020u;
  for (std::size_t I = 0; I < 4 && I < code.size(); ++I) {
    const unsigned shift = std::endian::native == std::endian::little ? 8 * I : 8 * (7 - I);
    w = (w & ~(std::uint64_t{0xFF} << shift)) |
        (std::uint64_t{static_cast<unsigned char>(code[I])} << shift);
  }
  return static_cast<std::int64_t>(w);
}
}  // namespace detail

// The character word of a 4-character code: the 8 bytes in memory are the code followed by four
// blanks. Only the first 4 characters of CHO4 are used; a shorter text is filled with blanks. The
// first call sets MACHTYP. Callers ask afresh for every comparison, so a later call only
// assembles bytes, and a code given as a literal folds to a constant.
[[gnu::always_inline]] inline std::int64_t NC4TO8(std::string_view CHO4) {
  if (!detail::nc4to8_ready.load(std::memory_order_acquire)) [[unlikely]]
    detail::nc4to8_set_up();
  return detail::code_word(CHO4);
}

// 1: a host integer word carries a whole 64-bit real. IDUMMY is not used.
std::int64_t ME32O64(std::int64_t IDUMMY);
// 1: one host integer word holds one default real. IDUMMY is not used.
std::int64_t INTEFLT(std::int64_t IDUMMY);
// True on a host that stores the least significant byte first.
bool LENDIAN();
namespace detail {
[[noreturn]] void reverse_count_fault();  // the message and the abnormal end of REVERSE
}  // namespace detail

// Reverses the 8 bytes of IX (NBYTES = 8) or the 4 low-order bytes, clearing the upper half
// (NBYTES = 4). Any other count ends the run abnormally with a message on standard error.
inline void REVERSE(std::int64_t& IX, std::int64_t NBYTES) {
  if (NBYTES == 8)
    IX = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(IX)));
  else if (NBYTES == 4)
    IX = static_cast<std::int64_t>(__builtin_bswap32(static_cast<std::uint32_t>(IX)));
  else
    detail::reverse_count_fault();
}

namespace detail {
// The unit layer lends the end of a run what it needs from the units once they exist: a line
// written on the listing (unit 6, standard output unless bound to a file) and the closing of
// every unit, false when output was lost; `failed` for an abnormal end, which removes the files
// the run created and never wrote. Until it registers, lines go to standard output and there is
// nothing to close.
struct UnitHooks {
  void (*write_listing)(std::string_view line) = nullptr;
  bool (*close_all)(bool failed) = nullptr;
};
void set_unit_hooks(const UnitHooks& hooks);
const UnitHooks& unit_hooks();
// One line on the listing, through the units when they exist.
void write_listing(std::string_view line);
}  // namespace detail

namespace detail {
// A file name as messages show it: control characters (below 0x20, and 0x7f) as \n, \t, \r or
// \xHH, so that no name can start a line of its own or drive a terminal. Every other byte, a
// backslash and the bytes of UTF-8 included, stays as it is.
std::string shown_name(std::string_view name);
}  // namespace detail

// Prints the exit banner on unit 6 and ends the process: the normal stop for N >= 0 and N < -100,
// the run-time abort for -100 <= N <= -1.
[[noreturn]] void XIT(std::string_view NAME, std::int64_t N);

#if defined(FIELD_FUZZING)
// The fuzzing harness's seam, compiled into its own build only: the end of a run is thrown to
// the harness, which catches it and goes on with the next input, instead of ending the process.
struct RunEnded {
  int status;
};
namespace detail {
void run_end_reset();  // forgets that an abnormal end is under way, and any lost program output
}  // namespace detail
#endif

namespace detail {
// Writes out what the program wrote through C stdio and the C++ standard streams (printf,
// std::cout, std::clog), which the units do not hold and _Exit would lose. XIT calls it before
// the banner, so that output comes first. A failure is remembered for the normal stop.
void flush_program_output();
}  // namespace detail

// Flushes the program's own stream output (a failure turns the stop into the run-time abort),
// flushes and closes every unit, then exits with status 0. A unit that cannot be flushed or closed
// turns the stop into the run-time abort: a lost write is never reported as success.
[[noreturn]] void normal_stop();
// Flushes the program's own stream output, writes the abort notice on standard error, flushes and
// closes every unit, exits with status 134.
[[noreturn]] void abort_run();
namespace detail {
// Makes the abort notice name the program and its input, "pillar: run aborted on in.fld: exit
// status 134", so that a log of many runs says which failed; without it the notice is "run
// aborted: exit status 134". A name too long for the notice's fixed buffer leaves it as it was.
void name_abort_notice(std::string_view program, std::string_view input);
}  // namespace detail

// Makes invalid operations, division by zero and overflow trap; the trap names the condition on
// standard error and ends the run like the run-time abort. Underflow and inexact do not trap.
void set_fp_traps();

namespace detail {
// Forgets NC4TO8's one-time set-up, so a test can watch the first call set MACHTYP.
void nc4to8_reset();
}  // namespace detail

}  // namespace fld
