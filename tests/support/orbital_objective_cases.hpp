// Small orbital-objective problems for the rotation and normalised-orbital
// objectives: block offsets, a packed symmetric Fock matrix, orthonormal
// (or free) orbital columns, and the orbitals rotated by exp(K(theta)) in
// the pair-angle convention of mat_rotate_by_angles (K(j, i) = theta_p,
// K(i, j) = -theta_p, p = i(i-1)/2 + j), with a dense reference of the
// block-sparsity penalty.
#pragma once

#include "dense_reference.hpp"
#include "random_data.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

struct OrbitalCase {
  std::vector<int> offs; // block offsets
  int nb = 0, N = 0, n = 0;
  std::vector<double> F; // packed N x N
  std::vector<double> X; // n columns of N
};

// Columns orthonormalised by modified Gram-Schmidt.
inline void orthonormalise_columns(std::vector<double>& X, int N, int n) {
  for (int k = 0; k < n; ++k) {
    double* x = X.data() + static_cast<std::size_t>(k) * N;
    for (int l = 0; l < k; ++l) {
      const double* y = X.data() + static_cast<std::size_t>(l) * N;
      double d = 0.0;
      for (int r = 0; r < N; ++r) d += x[r] * y[r];
      for (int r = 0; r < N; ++r) x[r] -= d * y[r];
    }
    double s = 0.0;
    for (int r = 0; r < N; ++r) s += x[r] * x[r];
    s = 1.0 / std::sqrt(s);
    for (int r = 0; r < N; ++r) x[r] *= s;
  }
}

// Blocks of the given sizes, a random F and n random columns (orthonormal
// when asked; otherwise the identity-like columns plus 0.3 of noise).
inline OrbitalCase orbital_case(const std::vector<int>& sizes, int n, unsigned seed,
                                bool orthonormal) {
  OrbitalCase c;
  c.offs.push_back(0);
  for (int s : sizes) c.offs.push_back(c.offs.back() + s);
  c.nb = static_cast<int>(sizes.size());
  c.N = c.offs.back();
  c.n = n;
  c.F = random_symmetric(c.N, seed);
  c.X = random_values(static_cast<std::size_t>(c.N) * n, seed + 1);
  if (orthonormal) {
    orthonormalise_columns(c.X, c.N, n);
  } else {
    for (double& x : c.X) x *= 0.3;
    for (int k = 0; k < n && k < c.N; ++k) c.X[static_cast<std::size_t>(k) * c.N + k] += 1.0;
  }
  return c;
}

// X exp(K(theta)) for the n columns of length N.
inline std::vector<double> rotate_by_exponential(const std::vector<double>& X,
                                                 const std::vector<double>& theta, int N, int n) {
  DenseMat K(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double t = theta[static_cast<std::size_t>(i) * (i - 1) / 2 + j];
      K[dense_at(j, i, n)] = t;
      K[dense_at(i, j, n)] = -t;
    }
  return dense_mul(X, dense_exp(K, n), N, n, n);
}

// The block-sparsity penalty of n columns: t |x_A| per segment when
// c <= 0, else a s/sqrt(s + c) (b = 0) or (a/b)(1 - exp(-b s/sqrt(s + c))).
inline double penalty_reference(const std::vector<double>& X, const std::vector<int>& offs, int n,
                                double a, double b, double c) {
  const int nb = static_cast<int>(offs.size()) - 1, N = offs.back();
  double P = 0.0;
  for (int k = 0; k < n; ++k)
    for (int A = 0; A < nb; ++A) {
      double s = 0.0;
      for (int r = offs[A]; r < offs[A + 1]; ++r) s += X[k * N + r] * X[k * N + r];
      if (c <= 0.0)
        P += a * std::sqrt(s);
      else if (b == 0.0)
        P += a * s / std::sqrt(s + c);
      else
        P += a / b * (1.0 - std::exp(-b * s / std::sqrt(s + c)));
    }
  return P;
}

// Second derivative of f(t) at 0 from five points, step h: error O(h^4).
template <class Fn>
double second_difference(const Fn& f, double h) {
  return (-f(2 * h) + 16 * f(h) - 30 * f(0.0) + 16 * f(-h) - f(-2 * h)) / (12 * h * h);
}

} // namespace talvero::test
