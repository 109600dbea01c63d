// Field files: label and data record pairs. A label is eight 64-bit words at the head of IBUF
//   1 KIND (character word)  2 NSTEP  3 NAME (character word)  4 LEVEL
//   5 ILG  6 JLAT  7 kind-dependent descriptor  8 NPACK (packing density, magnitude 0 ... 32)
// and IBUF(9 ...) holds the image of the data record.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "runtime/runtime.h"
#include "units/units.h"

namespace fld {

// The standard capacity of a data record, in words (MAXPK in the driver); larger grids may raise
// it.
inline constexpr std::int64_t kMaxWords = 18528;

// The driver's label and data buffer: 8 label words, then kMaxWords data words.
struct Icom {
  std::array<std::int64_t, 8 + kMaxWords> IBUF{};
  void reset() { IBUF.fill(0); }
};
extern Icom ICOM;

namespace detail {
// Whether a label of kind KIND (label word 1) holds text: "LABL" and "CHAR" pairs hold text words,
// every other kind values. Every rule that tells text from values asks this.
inline bool holds_text(std::int64_t KIND) {
  return KIND == NC4TO8("LABL") || KIND == NC4TO8("CHAR");
}

// Whether label word 8 is a density: its magnitude 0 ... 32. INT64_MIN, which has no magnitude in
// 64 bits, is not.
constexpr bool density_word(std::int64_t word8) { return word8 >= -32 && word8 <= 32; }

// LBLCHK for any label.
void label_sizes(std::int64_t& LEN, std::int64_t& NWDS, std::int64_t& NPACK,
                 std::span<const std::int64_t> IBUF);
// A label's sizes as LBLCHK gives them, worked out once by the reader of its pair and handed on.
struct Sizes {
  std::int64_t LEN = 0, NWDS = 0, NPACK = 0;
};
}  // namespace detail

// From the label in IBUF(1 ... 8): NPACK the density magnitude, NWDS the number of values, LEN the
// host words of label and data record together. A density above 32 prints the label and ends the
// run with LBLCHK -1. Sizes that do not fit 64-bit arithmetic come back as INT64_MAX, a record
// far too large for any buffer, which readers and packers refuse. A host word is a file word, so
// LEN counts file words too. Every record read or written asks it, so the usual label (a field of
// IEEE words) is answered here and every other one by detail::label_sizes.
inline void LBLCHK(std::int64_t& LEN, std::int64_t& NWDS, std::int64_t& NPACK,
                   std::span<const std::int64_t> IBUF) {
  const std::int64_t KIND = IBUF[0];
  if (IBUF[7] == 1 && KIND != NC4TO8("LABL") && KIND != NC4TO8("SPEC") && KIND != NC4TO8("FOUR") &&
      !__builtin_mul_overflow(IBUF[4], IBUF[5], &NWDS) && !__builtin_add_overflow(NWDS, 8, &LEN)) {
    NPACK = 1;
    return;
  }
  detail::label_sizes(LEN, NWDS, NPACK, IBUF);
}

// Sets label word K to IK for every IK other than -1.
void SETLAB(std::span<std::int64_t> IBUF, std::int64_t I1, std::int64_t I2, std::int64_t I3,
            std::int64_t I4, std::int64_t I5, std::int64_t I6, std::int64_t I7, std::int64_t I8);

// Prints label words 1 ... 8 as one line on unit 6.
void PRTLAB(std::span<const std::int64_t> IBUF);

// On disk every character word (label words 1 and 3, and every data word of "LABL" and "CHAR"
// records) lies in the unit's byte order like any number, so in host order its characters are
// stored reversed. The reader and the writer reverse them in IBUF around each transfer.

// Reads the next record of unit NF: its first max(LENGTH, 0) words into IBUF, the rest skipped.
// OK on success; at the end of the file LENGTH becomes 0; after a read error (a shorter record,
// broken framing) LENGTH is kept. Nothing is printed.
void RDBUF(std::int64_t NF, std::span<std::int64_t> IBUF, std::int64_t& LENGTH, bool& OK);
// Skips the next record of unit NF whole; OK and LENGTH as for RDBUF.
void RDSKIP(std::int64_t NF, std::int64_t& LENGTH, bool& OK);

// Reads label records of unit |NFL| (rewound first when NFL < 0), skipping the data record of
// each that does not match, until a label matches the selectors; then reads its data record into
// IBUF(9 ...), which holds MAXPK words. Selectors: KIND a character word or -1 (any); NAME 0 or
// "NEXT" (the next pair of the right kind), -1 or "  -1" (any name), or a character word; NSTEP
// and LEVEL a value or -1 (any). OK is false only at the end of the input, when the file ends
// where a label record would begin. A data record longer than its label calls for is read for the
// label's words, the rest skipped. A damaged record, or a label record without its data record,
// prints one line naming the file and record (and, on standard error, what the file is when
// Units::file_kind knows) and ends the run with RECGET -2; a data record larger than MAXPK prints
// the buffer line and ends it with RECGET -1.
void RECGET(std::int64_t NFL, std::int64_t KIND, std::int64_t NSTEP, std::int64_t NAME,
            std::int64_t LEVEL, std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK);
namespace detail {
// RECGET, handing back the matched label's sizes when OK.
void RECGET(std::int64_t NFL, std::int64_t KIND, std::int64_t NSTEP, std::int64_t NAME,
            std::int64_t LEVEL, std::span<std::int64_t> IBUF, std::int64_t MAXPK, bool& OK,
            Sizes& sizes);
}  // namespace detail

// A program that can give the reader a larger buffer says how: RECGET calls the hint with the data
// words a record needs when they pass MAXPK, after the buffer line and before the run ends.
using BufferHint = void (*)(std::int64_t words);
void set_buffer_hint(BufferHint hint);

// Writes IBUF(1 ... max(LENGTH, 0)) as one record on unit NF; OK on success. Nothing is printed.
void WRTBUF(std::int64_t NF, std::span<const std::int64_t> IBUF, std::int64_t LENGTH, bool& OK);

// Writes the label record and the data record that the label in IBUF calls for on unit NF. IBUF
// comes back bit for bit as it went in. A record that cannot be written ends the run: RECPUT -1
// for the label record, -2 for the data record (also when IBUF is shorter than the label says,
// before anything is written).
void RECPUT(std::int64_t NF, std::span<std::int64_t> IBUF);
namespace detail {
// RECPUT on unit `unit` of `u`, handing back what went wrong instead of ending the run:
// Io::error with `fault` of kind too_large when IBUF is shorter than the label says (nothing
// written), or the unit's write fault, its `data` telling whether the label record or the data
// record was not written. IBUF comes back as it went in, whatever the outcome.
[[nodiscard]] Io put_pair(Units& u, int unit, std::span<std::int64_t> IBUF, Fault& fault);

}  // namespace detail

// Fills the data part of IBUF (MAXPK words) from the NWDS values in LCM, in the form the label's
// density names: 0 host words, 1 IEEE value words, 2 and more quantized, with the range words in
// front. Written densities are capped at 4 (a warning, once per run) and density 3 draws an
// advisory once per run. For densities of 2 and more LCM comes back holding the quantized images.
// A record larger than MAXPK prints the label and ends the run with RECPK2 -2.
void RECPK2(std::span<std::int64_t> IBUF, std::int64_t MAXPK, double* LCM);
namespace detail {
// RECPK2 for a density already within -4 ... 4, without its messages: false, with nothing packed,
// when the record would be larger than MAXPK.
[[nodiscard]] bool RECPK2(std::span<std::int64_t> IBUF, std::int64_t MAXPK, double* LCM);
}  // namespace detail

// Rebuilds the NWDS values of the record in IBUF into LCM ("LABL" and "CHAR" text words are
// copied bit for bit). Negative zeros in value and range words become zeros, in IBUF too. After
// quantized "SPEC" and "FOUR" records the imaginary parts that word 7 and word 5 name are cleared.
void RECUP2(double* LCM, std::span<std::int64_t> IBUF);
namespace detail {
// RECUP2 with the label's sizes already worked out (its density in range).
void RECUP2(double* LCM, std::span<std::int64_t> IBUF, const Sizes& sizes);
// The same for a quantized record of NWDS > 0 values whose data words lie from `payload` on, at
// any alignment (IBUF's own, or a unit's buffer, which is only read), its range words in
// IBUF(9 ... 10).
void RECUP2(double* LCM, std::span<std::int64_t> IBUF, const char* payload, const Sizes& sizes);
}  // namespace detail

// IEEE binary64 value and range words. The host's reals are binary64 too, so each is a bit copy
// that stores the negative-zero pattern as zero; no floating-point operation touches a value, so
// NaN payloads, infinities and subnormals pass unchanged.
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == sizeof(std::int64_t));
void IEEEPK(std::int64_t NWDS, const double* LCM, std::int64_t* IEEEF);  // reals to words
void IEEEUP(std::int64_t NWDS, double* LCM, std::int64_t* IEEEF);        // words to reals
void ENCODR2(std::int64_t* IEEEF, double X);                             // one range word
void DECODR2(std::int64_t* IEEEF, double& X);

}  // namespace fld
