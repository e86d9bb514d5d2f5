// Composite Gauss-Legendre quadrature in long double: the independent
// reference of the integral tests.
#pragma once

#include <cmath>
#include <vector>

namespace talvero::test {

struct GaussLegendre {
  std::vector<long double> x, w;   // nodes and weights on [-1, 1]
};

inline GaussLegendre gauss_legendre(int n) {
  GaussLegendre g;
  g.x.resize(n);
  g.w.resize(n);
  for (int i = 0; i < n; ++i) {
    long double z = std::cos(3.14159265358979323846264338327950288L * (i + 0.75L) / (n + 0.5L));
    long double dp = 1;
    for (int it = 0; it < 100; ++it) {
      long double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const long double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const long double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-20L) break;
    }
    long double p0 = 1, p1 = z;
    for (int k = 2; k <= n; ++k) {
      const long double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
      p0 = p1;
      p1 = p2;
    }
    dp = n * (z * p1 - p0) / (z * z - 1);
    g.x[i] = z;
    g.w[i] = 2 / ((1 - z * z) * dp * dp);
  }
  return g;
}

// Integral of f over [a, b] by `panels` equal panels of the rule g.
template <class F>
long double integrate(const GaussLegendre& g, F&& f, long double a, long double b, int panels) {
  long double sum = 0;
  const long double h = (b - a) / panels;
  for (int p = 0; p < panels; ++p) {
    const long double lo = a + p * h, mid = lo + h / 2;
    for (std::size_t i = 0; i < g.x.size(); ++i) sum += h / 2 * g.w[i] * f(mid + h / 2 * g.x[i]);
  }
  return sum;
}

} // namespace talvero::test
