// Quantized packing of a field: value x becomes the integer
//     truncate(XSCAL * (x - XMIN) + 0.5),   XSCAL = BIGGEST / (XMAX - XMIN),
// with BIGGEST = 2^min(NBITS, 31) - 1, and a reader rebuilds
//     XMIN + ((XMAX - XMIN) / BIGGEST) * integer,
// taken as XMAX itself when within half a step of it. Packing leaves in X what a reader will
// rebuild, so the writer's later use of the field agrees with every reader's.
//
// Arithmetic is IEEE double, each operation rounded by itself in the order written (the build
// keeps the compiler from contracting or reordering it). The range words come from a file, so a
// range of 1.0E-38 or less is taken as a constant field whatever the integers say.
//
// X and IX may be the same storage (callers pass one real array for both): each pass reads value
// I in one form before writing it in the other, and nothing reads an index after another has
// written it.
//
// Speed: the quantize and rebuild passes take blocks of kBlock values, loading a whole block
// before storing any of it: with the two arrays possibly overlapping, that is what lets g++ -O2
// vectorise each block without run-time overlap checks. The integers always lie in 0 ... 2^31 - 1,
// so converting through 32 bits is exact and lets the packed double <-> int32 conversions of SSE2
// be used. The minimum and maximum are kept in kBlock independent lanes and combined at the end,
// which gives the same result as the one-by-one scan (see scan_range).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "packing/packing.h"
#include "runtime/runtime.h"

namespace fld {
namespace {

constexpr double VLARGE = 1.0E38;
constexpr double SMALL = 1.0E-38;
constexpr double HALF = 0.5;
constexpr std::size_t kBlock = 8;

// The integer of one value; XSCAL * (x - XMIN) + 0.5 lies in 0 ... BIGGEST + 0.5.
inline std::int64_t quantize(double x, double XMIN, double XSCAL) {
  return static_cast<std::int32_t>((XSCAL * (x - XMIN)) + HALF);
}

// One rebuilt value, snapped to XMAX within TEST of it (a select, not a branch).
inline double rebuild_one(double q, double XMIN, double XMAX, double XSCALI, double TEST) {
  const double x = XMIN + (XSCALI * q);
  return std::fabs(x - XMAX) < TEST ? XMAX : x;
}

// XMIN and XMAX as the scan "if X(I) < XMIN then XMIN = X(I); if X(I) > XMAX then XMAX = X(I)"
// from VLARGE and -VLARGE leaves them. NaN never wins a comparison, so that scan ends on the
// numerically smallest (largest) value, and among equal values on the first of them. Equal doubles
// differ in their bits only when they are zeros of opposite sign, so the lanes' result, computed
// in any order, is the scan's unless it is a zero; then the first zero of the field is the answer.
void scan_range(const double* X, std::size_t n, double& XMIN, double& XMAX) {
  double lo[kBlock], hi[kBlock];
  std::fill_n(lo, kBlock, VLARGE);
  std::fill_n(hi, kBlock, -VLARGE);
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t l = 0; l < kBlock; ++l) {
      const double x = X[i + l];
      lo[l] = x < lo[l] ? x : lo[l];
      hi[l] = x > hi[l] ? x : hi[l];
    }
  }
  double mn = VLARGE, mx = -VLARGE;
  for (std::size_t l = 0; l < kBlock; ++l) {
    if (lo[l] < mn) mn = lo[l];
    if (hi[l] > mx) mx = hi[l];
  }
  for (std::size_t l = 0; l < n % kBlock; ++l, ++i) {  // the last, short block
    if (X[i] < mn) mn = X[i];
    if (X[i] > mx) mx = X[i];
  }
  if (mn == 0.0) mn = *std::find(X, X + n, 0.0);
  if (mx == 0.0) mx = *std::find(X, X + n, 0.0);
  XMIN = mn;
  XMAX = mx;
}

// A range too small to scale by: both ends become one, the one nearer zero when they have
// opposite signs.
void settle(double& XMIN, double& XMAX) {
  if (XMAX >= 0.0 && XMIN >= 0.0) {
    XMAX = XMIN;
  } else if (XMAX <= 0.0 && XMIN <= 0.0) {
    XMIN = XMAX;
  } else if (std::fabs(XMAX) >= std::fabs(XMIN)) {
    XMAX = XMIN;
  } else {
    XMIN = XMAX;
  }
}

// IX(I) = integer of X(I).
void quantize_all(const double* X, std::int64_t* IX, std::size_t n, double XMIN, double XSCAL) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    double x[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) x[l] = X[i + l];
    std::int64_t q[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) q[l] = quantize(x[l], XMIN, XSCAL);
    for (std::size_t l = 0; l < kBlock; ++l) IX[i + l] = q[l];
  }
  for (std::size_t l = 0; l < n % kBlock; ++l, ++i) IX[i] = quantize(X[i], XMIN, XSCAL);
}

// X(I) rebuilt from IX(I), which holds 0 ... 2^31 - 1.
void rebuild_all(double* X, const std::int64_t* IX, std::size_t n, double XMIN, double XMAX,
                 double XSCALI, double TEST) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::int32_t q[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) q[l] = static_cast<std::int32_t>(IX[i + l]);
    double x[kBlock];
    for (std::size_t l = 0; l < kBlock; ++l) x[l] = rebuild_one(q[l], XMIN, XMAX, XSCALI, TEST);
    for (std::size_t l = 0; l < kBlock; ++l) X[i + l] = x[l];
  }
  for (; i < n; ++i) {
    X[i] = rebuild_one(static_cast<std::int32_t>(IX[i]), XMIN, XMAX, XSCALI, TEST);
  }
}

void rebuild(double* X, const std::int64_t* IX, std::size_t n, double XMIN, double XMAX,
             double RANGE, double BIGGEST) {
  const double TEST = (RANGE / BIGGEST) * HALF;
  const double XSCALI = RANGE / BIGGEST;
  rebuild_all(X, IX, n, XMIN, XMAX, XSCALI, TEST);
}

}  // namespace

void PAKFLD(double* X, std::int64_t* IX, std::int64_t* IXPAK, std::int64_t NWDS,
            std::int64_t NBITS, double& XMIN, double& XMAX, std::int64_t KIND) {
  if (NBITS > 32) XIT("PAKFLD", -1);
  if (NBITS < 2) XIT("PAKFLD", -2);
  const std::int64_t LARGEST = (std::int64_t{1} << std::min<std::int64_t>(NBITS, 31)) - 1;
  const double BIGGEST = static_cast<double>(LARGEST);
  const std::size_t n = NWDS > 0 ? static_cast<std::size_t>(NWDS) : 0;

  if (KIND < 0) {
    GBYTESB(IXPAK, IX, NBITS, NWDS);
    const double RANGE = XMAX - XMIN;
    if (std::fabs(RANGE) <= SMALL) {
      settle(XMIN, XMAX);
      std::fill_n(X, n, XMIN);
      return;
    }
    rebuild(X, IX, n, XMIN, XMAX, RANGE, BIGGEST);
    return;
  }

  scan_range(X, n, XMIN, XMAX);
  const double RANGE = XMAX - XMIN;
  if (std::fabs(RANGE) <= SMALL) {
    std::fill_n(IX, n, std::int64_t{0});
    settle(XMIN, XMAX);
    SBYTESB(IXPAK, IX, NBITS, NWDS);
    std::fill_n(X, n, XMIN);
    return;
  }
  const double XSCAL = BIGGEST / RANGE;
  quantize_all(X, IX, n, XMIN, XSCAL);
  SBYTESB(IXPAK, IX, NBITS, NWDS);
  rebuild(X, IX, n, XMIN, XMAX, RANGE, BIGGEST);
}

}  // namespace fld
