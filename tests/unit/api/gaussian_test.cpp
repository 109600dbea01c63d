// Gaussian latitudes: the roots of P_n, checked in long double; the halves mirrored exactly; the
// rows bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <pillar/dataset.h>

namespace {

// P_n(x) in long double, by the three-term recurrence.
long double legendre(int n, long double x) {
  long double p0 = 1.0L, p1 = x;
  for (int k = 2; k <= n; ++k) {
    const long double pk = ((2.0L * k - 1.0L) * x * p1 - (k - 1.0L) * p0) / k;
    p0 = p1;
    p1 = pk;
  }
  return n == 0 ? 1.0L : p1;
}

TEST(GaussianLatitudes, AreTheRootsOfTheLegendrePolynomial) {
  // Two rows: P_2 vanishes at sin(latitude) = 1 / sqrt(3).
  const std::vector<double> two = pillar::gaussian_latitudes(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[1], 35.264389682754654, 1e-12);
  EXPECT_EQ(two[0], -two[1]);

  for (const int n : {1, 3, 48, 96, 160, 320, 2560}) {
    SCOPED_TRACE(n);
    const std::vector<double> lat = pillar::gaussian_latitudes(n);
    ASSERT_EQ(lat.size(), static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(lat[j], -lat[n - 1 - j]);
      if (j > 0) {
        EXPECT_LT(lat[j - 1], lat[j]);
      }
      // The root is found to within a few units in the last place of its colatitude: P_n
      // changes sign within 1e-11 degrees of it.
      const long double rad = std::acos(-1.0L) / 180.0L;
      const long double below = legendre(n, std::sin((lat[j] - 1e-11L) * rad));
      const long double above = legendre(n, std::sin((lat[j] + 1e-11L) * rad));
      EXPECT_TRUE(below == 0 || above == 0 || std::signbit(below) != std::signbit(above))
          << "row " << j << " at " << lat[j];
    }
  }
}

TEST(GaussianLatitudes, AreTheSameAgainAndBounded) {
  // Kept by size, handed out as copies: what one caller does to its latitudes, no other sees.
  std::vector<double> first = pillar::gaussian_latitudes(640);
  const std::vector<double> kept = first;
  first.assign(first.size(), 0.0);
  EXPECT_EQ(pillar::gaussian_latitudes(640), kept);
  EXPECT_TRUE(pillar::gaussian_latitudes(0).empty());
  EXPECT_TRUE(pillar::gaussian_latitudes(-1).empty());
  EXPECT_TRUE(pillar::gaussian_latitudes(pillar::kMaxGaussianRows + 1).empty());
}

}  // namespace
