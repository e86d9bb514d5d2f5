// A slow dense reference solver for the tests: Gaussian elimination with
// partial pivoting of A x = b, A n x n column-major (element (r, c) at
// r + n c).
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace talvero::test {

inline std::vector<double> solve_linear(std::vector<double> A, std::vector<double> b, int n) {
  auto at = [&](int r, int c) -> double& { return A[std::size_t(r) + std::size_t(n) * c]; };
  for (int k = 0; k < n; ++k) {
    int piv = k;
    for (int r = k + 1; r < n; ++r)
      if (std::fabs(at(r, k)) > std::fabs(at(piv, k))) piv = r;
    if (piv != k) {
      for (int c = 0; c < n; ++c) std::swap(at(k, c), at(piv, c));
      std::swap(b[std::size_t(k)], b[std::size_t(piv)]);
    }
    for (int r = k + 1; r < n; ++r) {
      const double f = at(r, k) / at(k, k);
      if (f == 0.0) continue;
      for (int c = k; c < n; ++c) at(r, c) -= f * at(k, c);
      b[std::size_t(r)] -= f * b[std::size_t(k)];
    }
  }
  std::vector<double> x(std::size_t(n), 0.0);
  for (int k = n - 1; k >= 0; --k) {
    double s = b[std::size_t(k)];
    for (int c = k + 1; c < n; ++c) s -= at(k, c) * x[std::size_t(c)];
    x[std::size_t(k)] = s / at(k, k);
  }
  return x;
}

} // namespace talvero::test
