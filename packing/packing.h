// Quantized packing: a field's values mapped linearly onto NBITS-bit unsigned integers between
// the field's minimum and maximum, and those integers placed into 64-bit words.
//
// Payload layout (one 64-bit host word per file word): each word is two 32-bit groups, the upper
// group first; a group holds floor(32 / NBITS) right-aligned fields, the first value most
// significant, so no field straddles a group. Spare bits at the top of a group, and the fields
// after the last value, are 0. Only the low min(NBITS, 31) bits of an integer are stored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fld {

// Scatters J(1 ... IDIM), NBITS (1 ... 32) bits each, into the ceil(IDIM / NPACK64) words of the
// packed area at JPAK. Words past the packed area are not touched. A width outside 1 ... 32
// prints its line on unit 6 and aborts the run. JPAK and J must not overlap.
void SBYTESB(std::int64_t* JPAK, const std::int64_t* J, std::int64_t NBITS, std::int64_t IDIM);

// Gathers IDIM integers of NBITS bits from the packed area at JPAK into J(1 ... IDIM); never reads
// past the packed area nor writes past the IDIM-th value. Fields come back as their bits (never
// negative). A bad width ends the run as in SBYTESB, before anything is written. JPAK and J must
// not overlap.
void GBYTESB(const std::int64_t* JPAK, std::int64_t* J, std::int64_t NBITS, std::int64_t IDIM);

// Packs (KIND >= 0) or unpacks (KIND < 0) NWDS values at NBITS (2 ... 32) bits each. Packing
// returns XMIN and XMAX and leaves in X the values a reader rebuilds; unpacking takes XMIN and
// XMAX and rebuilds X. IX is the integer work array and may be the same storage as X. A width
// above 32 ends the run with PAKFLD -1, below 2 with PAKFLD -2.
void PAKFLD(double* X, std::int64_t* IX, std::int64_t* IXPAK, std::int64_t NWDS, std::int64_t NBITS,
            double& XMIN, double& XMAX, std::int64_t KIND);

namespace detail {

// XMIN and XMAX as the scan "if X(I) < XMIN then XMIN = X(I); if X(I) > XMAX then XMAX = X(I)"
// from 1.0E38 and -1.0E38 leaves them: the range PAKFLD packs between, which a writer checks before
// packing. NaN never wins a comparison, so that scan ends on the
// numerically smallest (largest) value, and among equal values on the first of them. Equal doubles
// differ in their bits only when they are zeros of opposite sign, so the lanes' result, computed
// in any order, is the scan's unless it is a zero; then the first zero of the field is the answer.
void scan_range(const double* X, std::size_t n, double& XMIN, double& XMAX);

// GBYTESB for a packed area at any alignment (a record's words in a unit's buffer lie 4 bytes
// past its marker): its words are loaded by memcpy.
void gather_bytes(const char* JPAK, std::int64_t* J, std::int64_t NBITS, std::int64_t IDIM);

// PAKFLD's unpacking into X with X and IX one storage, from a packed area at any alignment:
// what PAKFLD(X, X, IXPAK, ...) with KIND < 0 makes of the same words, bit for bit, and the
// same ends of the run for a width outside 2 ... 32. The packed words are only read.
void unpack_bytes(double* X, const char* IXPAK, std::int64_t NWDS, std::int64_t NBITS, double XMIN,
                  double XMAX);

// What PAKFLD's unpacking does with X and IX one storage, at the widths it does in one pass (8, 16
// and 32 bits): X(1 ... n) rebuilt straight from the packed words at JPAK (at any alignment)
// between XMIN and XMAX, whose range must be more than 1.0E-38, without the integers. Another
// width returns false and touches nothing. The machine's widest kernel is used, the baseline
// (SSE2) one if baseline is true: the results are the same, which the tests check on every
// machine.
bool unpack_direct(double* X, const char* JPAK, std::size_t n, std::int64_t NBITS, double XMIN,
                   double XMAX, bool baseline = false);

}  // namespace detail

}  // namespace fld
