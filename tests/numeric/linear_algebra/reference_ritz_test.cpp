// The lowest Ritz pair over the reference and kept vectors against a dense
// Jacobi reference: in a full space (the vectors span every excitation,
// orthonormal, mixed or with a repeated vector) the Ritz pair is the
// matrix's lowest eigenpair in intermediate normalisation; in a part of the
// space its energy is the lowest eigenvalue of the projected matrix, above
// the true one. The variant for matrices that are not symmetric solves the
// projected equations themselves (their residual vanishes in a full space)
// and agrees with the symmetric one on a symmetric matrix.
#include "numeric/linear_algebra/reference_ritz.hpp"

#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace reference_ritz_test {
namespace {

using Vec = std::vector<double>;

// A CI matrix over the reference (index 0, energy 0) and n excitations:
// diagonal 0.1 + 0.05 k, random couplings of size 0.05, and a near-
// degenerate pair low in the excitations so that the lowest root has a
// small reference part.
Vec ci_matrix(int n, unsigned seed) {
  const int d = n + 1;
  const Vec r = test::random_vec(static_cast<std::size_t>(d) * d, seed);
  Vec A(static_cast<std::size_t>(d) * d, 0.0);
  for (int i = 0; i < d; ++i)
    for (int j = 0; j <= i; ++j) {
      const double v = i == j ? (i == 0 ? 0.0 : 0.1 + 0.05 * i) : 0.05 * r[i * d + j];
      A[i * d + j] = A[j * d + i] = v;
    }
  A[1 * d + 1] = A[2 * d + 2] = 0.01;
  A[1 * d + 0] = A[0 * d + 1] = 0.2;
  return A;
}

struct Projection {
  Vec S, h, H;
};

// The figures of the vectors x_k (columns of X over the n excitations).
Projection project(const Vec& A, int n, const Vec& X, int m) {
  const int d = n + 1;
  Projection p;
  for (int k = 0; k < m; ++k) {
    double hk = 0.0;
    for (int a = 0; a < n; ++a) hk += A[(a + 1) * d] * X[k * n + a];
    p.h.push_back(hk);
    for (int l = 0; l <= k; ++l) {
      double s = 0.0, h = 0.0;
      for (int a = 0; a < n; ++a) {
        s += X[k * n + a] * X[l * n + a];
        for (int b = 0; b < n; ++b) h += X[k * n + a] * A[(a + 1) * d + b + 1] * X[l * n + b];
      }
      p.S.push_back(s);
      p.H.push_back(h);
    }
  }
  return p;
}

TEST(ReferenceRitz, FullSpacesGiveTheLowestEigenpair) {
  const int n = 6, d = n + 1;
  const Vec A = ci_matrix(n, 7);
  Vec w, V;
  test::jacobi_eigen(A, d, w, &V);
  const Vec R = test::random_vec(static_cast<std::size_t>(n) * n, 11);
  struct Case {
    const char* name;
    Vec X;
    int m;
  };
  Vec unit(static_cast<std::size_t>(n) * n, 0.0), mixed(unit), repeated;
  for (int k = 0; k < n; ++k) unit[k * n + k] = 1.0;
  for (int k = 0; k < n; ++k)
    for (int a = 0; a < n; ++a) mixed[k * n + a] = (a == k ? 2.0 : 0.0) + R[k * n + a];
  repeated = mixed;
  repeated.insert(repeated.end(), mixed.begin() + 2 * n, mixed.begin() + 3 * n);
  const Case cases[] = {{"unit", unit, n}, {"mixed", mixed, n}, {"repeated", repeated, n + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Projection p = project(A, n, c.X, c.m);
    const reference_ritz_result r = reference_ritz_lowest(p.S.data(), p.h.data(), p.H.data(), c.m);
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(r.energy, w[0], 1e-12);
    EXPECT_NEAR(std::fabs(r.reference), std::fabs(V[0]), 1e-10);
    // The vector sum c_k x_k is the eigenvector over its reference part.
    for (int a = 0; a < n; ++a) {
      double x = 0.0;
      for (int k = 0; k < c.m; ++k) x += r.c[k] * c.X[k * n + a];
      EXPECT_NEAR(x, V[a + 1] / V[0], 1e-9) << a;
    }
  }
}

TEST(ReferenceRitz, PartialSpaceGivesTheProjectedLowestAboveTheTrueOne) {
  const int n = 6, d = n + 1, m = 3;
  const Vec A = ci_matrix(n, 5);
  const Vec X = test::random_vec(static_cast<std::size_t>(m) * n, 3);
  const Projection p = project(A, n, X, m);
  const reference_ritz_result r = reference_ritz_lowest(p.S.data(), p.h.data(), p.H.data(), m);
  ASSERT_TRUE(r.found);
  // The projected matrix over an orthonormal basis of (reference, X).
  Vec B(static_cast<std::size_t>(d) * (m + 1), 0.0);
  B[0] = 1.0;
  for (int k = 0; k < m; ++k) {
    double* b = B.data() + static_cast<std::size_t>(k + 1) * d;
    for (int a = 0; a < n; ++a) b[a + 1] = X[k * n + a];
    for (int l = 0; l <= k; ++l) {
      const double* q = B.data() + static_cast<std::size_t>(l) * d;
      double o = 0.0;
      for (int i = 0; i < d; ++i) o += q[i] * b[i];
      for (int i = 0; i < d; ++i) b[i] -= o * q[i];
    }
    double s = 0.0;
    for (int i = 0; i < d; ++i) s += b[i] * b[i];
    for (int i = 0; i < d; ++i) b[i] /= std::sqrt(s);
  }
  Vec P(static_cast<std::size_t>(m + 1) * (m + 1), 0.0), wp, wa;
  for (int i = 0; i <= m; ++i)
    for (int j = 0; j <= m; ++j)
      for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b) P[i * (m + 1) + j] += B[i * d + a] * A[a * d + b] * B[j * d + b];
  test::jacobi_eigen(P, m + 1, wp);
  test::jacobi_eigen(A, d, wa);
  EXPECT_NEAR(r.energy, wp[0], 1e-12);
  EXPECT_GT(r.energy, wa[0]);
}

// The full matrix H[k + m l] = <x_k|A x_l> of the vectors X.
Vec project_full(const Vec& A, int n, const Vec& X, int m) {
  const int d = n + 1;
  Vec H(static_cast<std::size_t>(m) * m, 0.0);
  for (int k = 0; k < m; ++k)
    for (int l = 0; l < m; ++l)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
          H[k + m * l] += X[k * n + a] * A[(a + 1) * d + b + 1] * X[l * n + b];
  return H;
}

TEST(ReferenceRitz, GeneralMatricesSolveTheProjectedEquations) {
  const int n = 6, d = n + 1;
  const Vec R = test::random_vec(static_cast<std::size_t>(n) * n, 11);
  Vec mixed(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int a = 0; a < n; ++a) mixed[k * n + a] = (a == k ? 2.0 : 0.0) + R[k * n + a];
  // A symmetric matrix: the energy of the symmetric solver.
  const Vec S = ci_matrix(n, 7);
  const Projection ps = project(S, n, mixed, n);
  const reference_ritz_result sym =
      reference_ritz_lowest(ps.S.data(), ps.h.data(), ps.H.data(), n);
  const Vec Hs = project_full(S, n, mixed, n);
  const reference_ritz_result gen =
      reference_ritz_lowest_general(ps.S.data(), ps.h.data(), Hs.data(), n);
  ASSERT_TRUE(sym.found && gen.found);
  EXPECT_NEAR(gen.energy, sym.energy, 1e-12);
  // Not symmetric (the excitation block skewed by 0.02): in the full space
  // x = sum c_k x_k solves h + A x = E x with E = h . x.
  Vec A = S;
  const Vec skew = test::random_vec(static_cast<std::size_t>(d) * d, 13);
  for (int a = 1; a < d; ++a)
    for (int b = 1; b < d; ++b) A[a * d + b] += 0.02 * skew[a * d + b];
  const Projection p = project(A, n, mixed, n); // S and h; its H is unused
  const Vec H = project_full(A, n, mixed, n);
  const reference_ritz_result r = reference_ritz_lowest_general(p.S.data(), p.h.data(), H.data(), n);
  ASSERT_TRUE(r.found);
  Vec x(static_cast<std::size_t>(n), 0.0);
  for (int a = 0; a < n; ++a)
    for (int k = 0; k < n; ++k) x[a] += r.c[k] * mixed[k * n + a];
  double e = 0.0;
  for (int a = 0; a < n; ++a) e += A[(a + 1) * d] * x[a];
  EXPECT_NEAR(r.energy, e, 1e-10);
  for (int a = 0; a < n; ++a) {
    double g = A[(a + 1) * d] - r.energy * x[a];
    for (int b = 0; b < n; ++b) g += A[(a + 1) * d + b + 1] * x[b];
    EXPECT_NEAR(g, 0.0, 1e-10) << a;
  }
  // The lowest such root: below the symmetric matrix's lowest plus the skew.
  EXPECT_LT(r.energy, sym.energy + 0.05);
}

} // namespace
} // namespace reference_ritz_test
} // namespace talvero
