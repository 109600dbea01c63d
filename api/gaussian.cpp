#include <pillar/dataset.h>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace pillar {
namespace {

// P_n(x) and P_n'(x) by the three-term recurrence.
void legendre(int n, double x, double& p, double& dp) {
  double p0 = 1.0, p1 = x;
  for (int k = 2; k <= n; ++k) {
    const double pk = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
    p0 = p1;
    p1 = pk;
  }
  p = n == 0 ? 1.0 : p1;
  dp = n * (p0 - x * p1) / (1.0 - x * x);
}

// Newton iteration on P_n(cos colatitude) in the colatitude, so that roots near the poles keep
// their digits.
std::vector<double> compute(int n) {
  constexpr double pi = std::numbers::pi;
  std::vector<double> lat(static_cast<std::size_t>(n));
  for (int k = 1; k <= n / 2; ++k) {
    // The k-th root from the north, as a colatitude.
    double theta = pi * (k - 0.25) / (n + 0.5);
    // Newton converges quadratically: once a step is below 1e-10 of the colatitude, the next one
    // takes it to the last bits double precision holds, and steps after that only wander there.
    for (int it = 0; it < 100; ++it) {
      double p = 0, dp = 0;
      legendre(n, std::cos(theta), p, dp);
      const double step = p / (std::sin(theta) * dp);  // dP/dtheta = -sin(theta) P'
      theta += step;
      if (std::fabs(step) <= 1e-10 * theta) {
        legendre(n, std::cos(theta), p, dp);
        theta += p / (std::sin(theta) * dp);
        break;
      }
    }
    const double north = 90.0 - theta * (180.0 / pi);
    lat[static_cast<std::size_t>(n - k)] = north;
    lat[static_cast<std::size_t>(k - 1)] = -north;
  }
  if (n % 2 == 1) lat[static_cast<std::size_t>(n / 2)] = 0.0;
  return lat;
}

}  // namespace

std::vector<double> gaussian_latitudes(int n) {
  if (n < 0 || n > kMaxGaussianRows) return {};
  // A file's variables mostly share one grid, and the time grows with the square of the rows.
  static std::mutex lock;
  static std::map<int, std::vector<double>> known;
  const std::lock_guard held(lock);
  if (const auto it = known.find(n); it != known.end()) return it->second;
  if (known.size() >= 8) known.clear();
  return known[n] = compute(n);
}

}  // namespace pillar
