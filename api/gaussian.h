// Gaussian latitudes: the roots of the Legendre polynomial P_n.
#pragma once

#include <vector>

namespace pillar::detail {

// The n Gaussian latitudes in degrees, south to north, to full double precision: Newton
// iteration on P_n(cos colatitude) in the colatitude, so roots near the poles keep their digits.
// The southern half mirrors the northern exactly.
std::vector<double> gaussian_latitudes(int n);

}  // namespace pillar::detail
