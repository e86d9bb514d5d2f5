// Dense references of the pair-distance penalty objective of orthonormal
// orbitals: the objective from its definition and the orbitals rotated by
// the exponential of an antisymmetric angle matrix.
//
// Y: m rows of n doubles (row i at i n); F packed symmetric n x n; z the
// atom-pair weights, packed over atoms; angles kappa_rc (r > c) at
// r(r-1)/2 + c, rotating as exp(K) Y with K(r, c) = kappa_rc = -K(c, r).
#pragma once

#include "random_data.hpp"

#include <vector>

namespace talvero::test {

// x sum_i sum_{A>B} (1 - z_AB) q_iA q_iB plus, for k > 0, the energy of the
// first k orbitals and, for k < 0, the squared off-diagonal elements of
// Y F Y^T (each pair once).
inline double pair_penalty_objective(const std::vector<double>& Y, const std::vector<double>& F,
                                     const std::vector<double>& z, const std::vector<int>& offs,
                                     int m, double x, int k) {
  const int nblk = static_cast<int>(offs.size()) - 1, n = offs[nblk];
  auto q = [&](int i, int A) {
    double s = 0.0;
    for (int u = offs[A]; u < offs[A + 1]; ++u) s += Y[i * n + u] * Y[i * n + u];
    return s;
  };
  auto phi = [&](int i, int j) {
    double s = 0.0;
    for (int u = 0; u < n; ++u)
      for (int v = 0; v < n; ++v) s += Y[i * n + u] * F[pk(u, v)] * Y[j * n + v];
    return s;
  };
  double f = 0.0;
  for (int i = 0; i < m; ++i)
    for (int A = 1; A < nblk; ++A)
      for (int B = 0; B < A; ++B) f += x * (1.0 - z[pk(A, B)]) * q(i, A) * q(i, B);
  if (k > 0)
    for (int i = 0; i < k && i < m; ++i) f += phi(i, i);
  if (k < 0)
    for (int i = 1; i < m; ++i)
      for (int j = 0; j < i; ++j) f += phi(i, j) * phi(i, j);
  return f;
}

// exp(K) Y for the m rows of length n (Taylor series; for small angles).
inline std::vector<double> rotated_by_exponential(const std::vector<double>& Y,
                                                  const std::vector<double>& kappa, int m,
                                                  int n) {
  std::vector<double> K(m * m, 0.0), E(m * m, 0.0), T(m * m, 0.0);
  for (int r = 1; r < m; ++r)
    for (int c = 0; c < r; ++c) {
      K[r + c * m] = kappa[r * (r - 1) / 2 + c];
      K[c + r * m] = -kappa[r * (r - 1) / 2 + c];
    }
  for (int i = 0; i < m; ++i) E[i + i * m] = T[i + i * m] = 1.0;
  for (int j = 1; j < 30; ++j) {
    std::vector<double> N(m * m, 0.0);
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b)
        for (int c = 0; c < m; ++c) N[a + b * m] += T[a + c * m] * K[c + b * m] / j;
    T = N;
    for (int q = 0; q < m * m; ++q) E[q] += T[q];
  }
  std::vector<double> R(static_cast<std::size_t>(n) * m, 0.0);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c)
      for (int u = 0; u < n; ++u) R[r * n + u] += E[r + c * m] * Y[c * n + u];
  return R;
}

} // namespace talvero::test
