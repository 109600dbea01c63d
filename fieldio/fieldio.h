// Field files: label and data record pairs. A label is eight 64-bit words at the head of IBUF
//   1 KIND (character word)  2 NSTEP  3 NAME (character word)  4 LEVEL
//   5 ILG  6 JLAT  7 kind-dependent descriptor  8 NPACK (packing density, magnitude 0 ... 32)
// and IBUF(9 ...) holds the image of the data record.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "fieldio/units.h"

namespace fld {

inline constexpr std::int64_t MAXPK = 18528;  // data words the driver's IBUF can hold

// The driver's label and data buffer: 8 label words, then MAXPK data words.
struct Icom {
  std::array<std::int64_t, 8 + MAXPK> IBUF{};
  void reset() { IBUF.fill(0); }
};
extern Icom ICOM;

// From the label in IBUF(1 ... 8): NPACK the density magnitude, NWDS the number of values, LEN the
// host words of label and data record together. A density above 32 prints the label and ends the
// run with LBLCHK -1. Sizes that do not fit 64-bit arithmetic come back as INT64_MAX, a record
// far too large for any buffer, which readers and packers refuse.
void LBLCHK(std::int64_t& LEN, std::int64_t& NWDS, std::int64_t& NPACK,
            std::span<const std::int64_t> IBUF);

// Sets label word K to IK for every IK other than -1.
void SETLAB(std::span<std::int64_t> IBUF, std::int64_t I1, std::int64_t I2, std::int64_t I3,
            std::int64_t I4, std::int64_t I5, std::int64_t I6, std::int64_t I7, std::int64_t I8);

// Prints label words 1 ... 8 as one line on unit 6.
void PRTLAB(std::span<const std::int64_t> IBUF);

}  // namespace fld
