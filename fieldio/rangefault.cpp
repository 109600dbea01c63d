#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "fieldio/fieldio.h"
#include "fieldio/rangefault.h"
#include "runtime/runtime.h"

namespace fld::detail {
namespace {

// Neither an infinity nor a NaN, told from the bits alone: a signalling NaN in a floating-point
// compare would raise the very trap this check is there to prevent.
bool finite_bits(double x) {
  return (std::bit_cast<std::uint64_t>(x) & 0x7FF0000000000000u) != 0x7FF0000000000000u;
}

// The largest double below 2^1023: a result whose half lies above it is 2^1024 or more, an
// overflow.
constexpr double kHalfMax = DBL_MAX / 2;

// The shortest form that reads back as x. A NaN is named from its bits: formatting a signalling
// one would raise the invalid-operation trap the range check exists to keep away.
std::size_t shortest(double x, char* at, char* end) {
  if (!finite_bits(x) && (std::bit_cast<std::uint64_t>(x) & 0x000FFFFFFFFFFFFFu) != 0) {
    const std::string_view nan = std::bit_cast<std::uint64_t>(x) >> 63 ? "-nan" : "nan";
    const std::size_t n = std::min(nan.size(), static_cast<std::size_t>(end - at));
    std::copy_n(nan.begin(), n, at);
    return n;
  }
  return static_cast<std::size_t>(std::to_chars(at, end, x).ptr - at);
}

}  // namespace

// Unpacking forms RANGE = XMAX - XMIN, compares |RANGE| with 1.0E-38, and for every integer q of
// 0 ... BIGGEST rebuilds x = XMIN + (RANGE / BIGGEST) * q and compares |x - XMAX| with half a
// step. Each result is monotonic in q, so none overflows when RANGE, and those of q = BIGGEST,
// stay finite. They are worked out here on the halves of XMIN and XMAX, where nothing can
// overflow: halving is exact for every real that matters here, so each half result is exactly
// half the full one.
std::string_view range_fault(std::span<const std::int64_t> IBUF, std::int64_t NPACK,
                             std::span<char> out) {
  std::int64_t words[2] = {IBUF[8], IBUF[9]};  // decoded from copies: IBUF is the caller's
  double XMIN = 0.0, XMAX = 0.0;
  DECODR2(&words[0], XMIN);
  DECODR2(&words[1], XMAX);

  const char* why = nullptr;
  if (!finite_bits(XMIN) || !finite_bits(XMAX)) {
    why = "; a quantized record's range is finite";
  } else {
    const std::int64_t NBITS = 64 / NPACK;
    const double BIGGEST = static_cast<double>((std::int64_t{1} << (NBITS < 31 ? NBITS : 31)) - 1);
    // Each step only once the one before it is known to be below kHalfMax: so none of them
    // overflows either, whatever the build's order of evaluation.
    const double hmin = XMIN * 0.5, hmax = XMAX * 0.5;
    const double hrange = hmax - hmin;
    const auto wide = [&] {
      if (std::fabs(hrange) > kHalfMax) return true;
      const double hscaled = (hrange / BIGGEST) * BIGGEST;
      if (std::fabs(hscaled) > kHalfMax) return true;
      const double htop = hmin + hscaled;
      return std::fabs(htop) > kHalfMax || std::fabs(htop - hmax) > kHalfMax;
    };
    if (wide()) why = ", a range too wide to unpack";
  }
  if (!why) return {};

  char* const end = out.data() + out.size();
  char* at = out.data();
  const auto put = [&](std::string_view s) {
    for (const char c : s)
      if (at + 1 < end) *at++ = c;
  };
  char number[32];
  put("the range words hold ");
  put({number, shortest(XMIN, number, number + sizeof number)});
  put(" and ");
  put({number, shortest(XMAX, number, number + sizeof number)});
  put(why);
  return {out.data(), static_cast<std::size_t>(at - out.data())};
}

}  // namespace fld::detail
