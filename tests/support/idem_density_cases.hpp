// Inputs of the density-model tests: packed masks with a unit diagonal,
// gapped Fock-type matrices with their exact occupied projector (by an
// independent Jacobi eigen-decomposition), the multiplier that makes that
// projector stationary, unit matrices and a few packed reductions.
#pragma once

#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::test::idemc {

using dvec = std::vector<double>;

inline std::size_t packed_len(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }
// Packed position of (i, j) or (j, i); dense column-major position.
inline std::size_t packed_at(int i, int j) { return pk(i, j); }
inline std::size_t dense_at(int i, int j, int n) {
  return static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j;
}
inline dvec packed_to_dense(const dvec& P, int n) {
  dvec A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[dense_at(i, j, n)] = P[packed_at(i, j)];
  return A;
}
inline dvec dense_to_packed(const dvec& A, int n) {
  dvec P(packed_len(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[packed_at(i, j)] = A[dense_at(i, j, n)];
  return P;
}
inline dvec dense_mul(const dvec& A, const dvec& B, int n) {
  dvec C(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) C[dense_at(i, j, n)] += A[dense_at(i, k, n)] * B[dense_at(k, j, n)];
  return C;
}
inline double dense_max_diff(const dvec& a, const dvec& b) {
  double m = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

// Packed weights with a unit diagonal: 1, 0.6 or 0 off the diagonal by a
// fixed pattern (0 only when zeros is set).
inline dvec mask_weights(int n, bool zeros) {
  dvec W(packed_len(n), 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const int r = (3 * i + 5 * j) % 4;
      W[packed_at(i, j)] = r == 0 ? 1.0 : r == 1 ? 0.6 : (zeros && r == 2) ? 0.0 : 0.8;
    }
  return W;
}

// Packed matrix a*I + b*R, R random symmetric in [-1, 1).
inline dvec shifted_random(int n, unsigned seed, double a, double b) {
  dvec M = random_symmetric(n, seed);
  for (double& x : M) x *= b;
  for (int i = 0; i < n; ++i) M[packed_at(i, i)] += a;
  return M;
}

// A gapped symmetric F = U diag(e) U^T (U from a random symmetric matrix),
// N = nocc occupied levels below zero, the rest above; P the projector on
// the occupied levels, A the multiplier -(F - mu I)(2P - I) with mu = 0
// (it makes P stationary in the idempotent models with W = 1).
struct GappedCase {
  int n = 0, nocc = 0;
  dvec F, P, A;
};

inline GappedCase gapped_case(int n, int nocc, unsigned seed) {
  GappedCase g;
  g.n = n;
  g.nocc = nocc;
  dvec w, U;
  jacobi_eigen(packed_to_dense(random_symmetric(n, seed), n), n, w, &U);
  dvec e(n);
  for (int k = 0; k < n; ++k) e[k] = k < nocc ? -1.0 - 0.3 * k : 0.6 + 0.25 * (k - nocc);
  dvec Fd(static_cast<std::size_t>(n) * n, 0.0), Pd = Fd, Ad = Fd;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double u = U[dense_at(i, k, n)] * U[dense_at(j, k, n)];
        Fd[dense_at(i, j, n)] += e[k] * u;
        if (k < nocc) Pd[dense_at(i, j, n)] += u;
        Ad[dense_at(i, j, n)] += (k < nocc ? -e[k] : e[k]) * u;
      }
  g.F = dense_to_packed(Fd, n);
  g.P = dense_to_packed(Pd, n);
  g.A = dense_to_packed(Ad, n);
  return g;
}

// The unit matrix E_b: 1 at a diagonal position b, ½ at an off-diagonal one.
inline dvec unit_matrix(int n, int i, int j) {
  dvec E(packed_len(n), 0.0);
  E[packed_at(i, j)] = i == j ? 1.0 : 0.5;
  return E;
}

// Tr(X Y) of packed symmetric matrices, and the packed trace.
inline double trace_product(const dvec& X, const dvec& Y, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * X[packed_at(i, j)] * Y[packed_at(i, j)];
  return t;
}
inline double packed_trace(const dvec& X, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i) t += X[packed_at(i, i)];
  return t;
}

// The packed product X Y + Y X of symmetric X, Y, and X Y (symmetric result
// assumed: only its lower triangle is kept).
inline dvec sym_product(const dvec& X, const dvec& Y, int n) {
  const dvec a = packed_to_dense(X, n), b = packed_to_dense(Y, n);
  dvec ab = dense_mul(a, b, n), ba = dense_mul(b, a, n);
  for (std::size_t k = 0; k < ab.size(); ++k) ab[k] += ba[k];
  return dense_to_packed(ab, n);
}
inline dvec hadamard(const dvec& X, const dvec& Y) {
  dvec Z(X.size());
  for (std::size_t k = 0; k < X.size(); ++k) Z[k] = X[k] * Y[k];
  return Z;
}
inline dvec axpy(const dvec& X, const dvec& Y, double a) { // X + a Y
  dvec Z(X);
  for (std::size_t k = 0; k < X.size(); ++k) Z[k] += a * Y[k];
  return Z;
}
inline double max_abs(const dvec& X) {
  double m = 0.0;
  for (double x : X) m = std::max(m, std::fabs(x));
  return m;
}

} // namespace talvero::test::idemc
