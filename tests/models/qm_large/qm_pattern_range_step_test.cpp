// Regularised step in the range of a symmetric matrix: against the
// pseudo-inverse from an independent dense eigen-decomposition (a singular
// positive semi-definite B and an indefinite B with a near-zero eigenvalue
// above a negative one), the stationarity of F within the range, the closed
// forms for M = 0 and M = I, and the matrix derivative against central
// differences.
#include "models/qm_large/qm_pattern_range_step.hpp"

#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace qm_pattern_range_step_test {

using Vec = std::vector<double>;

int pk(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

Vec packed_of(const Vec& dense, int n) {
  Vec p(n * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[pk(i, j)] = dense[i * n + j];
  return p;
}

// Q diag(m) Q^T for a fixed random orthogonal Q (from the eigenvectors of a
// random symmetric matrix).
Vec with_spectrum(const Vec& m, unsigned seed) {
  const int n = static_cast<int>(m.size());
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Vec A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = u(rng);
  Vec w, Q;
  test::jacobi_eigen(A, n, w, &Q);
  Vec M(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) M[i * n + j] += Q[i + k * n] * m[k] * Q[j + k * n];
  return M;
}

Vec random_vec(int n, unsigned seed, double lo, double hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

struct Reference {
  Vec x, z;
};

// z = -B^+ M d with B = M S M + a M, the eigenvalues of magnitude below
// 2^-24 dropped, from the test's own eigen-solver.
Reference reference_step(const Vec& M, const Vec& p, const Vec& q, const Vec& s, double a) {
  const int n = static_cast<int>(p.size());
  Vec B(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) B[i * n + j] += M[i * n + k] * s[k] * M[k * n + j];
      B[i * n + j] += a * M[i * n + j];
    }
  Vec w, V;
  test::jacobi_eigen(B, n, w, &V);
  Vec d(n), t(n, 0.0);
  for (int i = 0; i < n; ++i) d[i] = s[i] * p[i] + q[i];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) t[i] += M[i * n + j] * d[j];
  Reference r{p, Vec(n, 0.0)};
  for (int k = 0; k < n; ++k) {
    if (std::fabs(w[k]) < 5.960464477539063e-8) continue;
    double c = 0;
    for (int i = 0; i < n; ++i) c += V[i + k * n] * t[i];
    for (int i = 0; i < n; ++i) r.z[i] -= V[i + k * n] * c / w[k];
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r.x[i] += M[i * n + j] * r.z[j];
  return r;
}

// dF/dz = M (S x + q) + a M z at the step, for z = the reference z.
Vec stationarity(const Vec& M, const Vec& x, const Vec& z, const Vec& q, const Vec& s, double a) {
  const int n = static_cast<int>(x.size());
  Vec g(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) g[i] += M[i * n + j] * (s[j] * x[j] + q[j] + a * z[j]);
  return g;
}

TEST(QmPatternRangeStep, SingularPositiveSemidefiniteMatrix) {
  test::init_runtime();
  const int n = 5;
  const Vec M = with_spectrum({1.5, 0.0, 0.7, 2.0, 0.0}, 3);  // rank 3
  const Vec p = random_vec(n, 4, -1, 1), q = random_vec(n, 5, -1, 1), s = random_vec(n, 6, 0.5, 2.0);
  const double a = 0.3;
  const Vec Mp = packed_of(M, n);
  Vec x(n);
  qm_range_step(x.data(), p.data(), q.data(), s.data(), Mp.data(), n, a);
  const Reference r = reference_step(M, p, q, s, a);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], r.x[i], 1e-9);
  for (double g : stationarity(M, r.x, r.z, q, s, a)) EXPECT_NEAR(g, 0.0, 1e-10);
}

TEST(QmPatternRangeStep, IndefiniteMatrixSolvesWithinTheRange) {
  // S = I and M = Q diag(m) Q^T give B = Q diag(m^2 + a m) Q^T: with a = 1
  // the eigenvalues -0.1875, 0, 0.75 and 6, the zero one above the
  // negative one.
  test::init_runtime();
  const int n = 4;
  const Vec M = with_spectrum({-0.25, -1.0, 0.5, 2.0}, 8);
  const Vec p = random_vec(n, 9, -1, 1), q = random_vec(n, 10, -1, 1), s(n, 1.0);
  const double a = 1.0;
  const Vec Mp = packed_of(M, n);
  Vec x(n);
  qm_range_step(x.data(), p.data(), q.data(), s.data(), Mp.data(), n, a);
  const Reference r = reference_step(M, p, q, s, a);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], r.x[i], 1e-9);
  // The residual of F's stationarity lies along B's null vector only: it
  // vanishes within the range of B.
  const Vec g = stationarity(M, r.x, r.z, q, s, a);
  Vec w, V;
  Vec B(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) B[i * n + j] += M[i * n + k] * M[k * n + j];
      B[i * n + j] += a * M[i * n + j];
    }
  test::jacobi_eigen(B, n, w, &V);
  for (int k = 0; k < n; ++k) {
    double c = 0;
    for (int i = 0; i < n; ++i) c += V[i + k * n] * g[i];
    if (std::fabs(w[k]) > 1e-6) {
      EXPECT_NEAR(c, 0.0, 1e-10) << k;
    }
  }
  for (double v : x) EXPECT_LT(std::fabs(v), 1e3);
}

TEST(QmPatternRangeStep, ClosedForms) {
  test::init_runtime();
  const int n = 4;
  const Vec p = random_vec(n, 11, -1, 1), q = random_vec(n, 12, -1, 1), h = random_vec(n, 13, -1, 1);
  const Vec s = random_vec(n, 14, 0.5, 1.5), zero(n * (n + 1) / 2, 0.0);
  Vec x(n), G(n * (n + 1) / 2, 7.0);
  qm_range_step(x.data(), p.data(), q.data(), s.data(), zero.data(), n, 0.4);
  EXPECT_EQ(x, p);
  qm_range_step_matrix(G.data(), h.data(), p.data(), q.data(), s.data(), zero.data(), 0.4, n);
  EXPECT_EQ(G, zero);
  // M = I, S = I, a = 0: x = -q up to the relative shift 2^-40.
  Vec I(n * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i) I[pk(i, i)] = 1.0;
  const Vec one(n, 1.0);
  qm_range_step(x.data(), p.data(), q.data(), one.data(), I.data(), n, 0.0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], -q[i], 1e-11);
  // n = 0 writes nothing.
  double untouched = 3.0;
  qm_range_step(&untouched, p.data(), q.data(), s.data(), I.data(), 0, 0.0);
  qm_range_step_matrix(&untouched, h.data(), p.data(), q.data(), s.data(), I.data(), 0.0, 0);
  EXPECT_EQ(untouched, 3.0);
}

TEST(QmPatternRangeStep, MatrixDerivativeAgainstCentralDifferences) {
  test::init_runtime();
  const int n = 4;
  const Vec M = with_spectrum({1.2, 0.6, 2.0, 0.9}, 15);
  const Vec p = random_vec(n, 16, -1, 1), q = random_vec(n, 17, -1, 1), s = random_vec(n, 18, 0.5, 1.5);
  const Vec W = with_spectrum({1.0, 2.0, 0.5, 1.5}, 19), c = random_vec(n, 20, -1, 1);
  const double a = 0.25;
  // E(x) = 1/2 x^T W x + c^T x, h = W x + c.
  auto energy = [&](const Vec& Mp, Vec* h) {
    Vec x(n);
    qm_range_step(x.data(), p.data(), q.data(), s.data(), Mp.data(), n, a);
    double E = 0;
    for (int i = 0; i < n; ++i) {
      double wx = 0;
      for (int j = 0; j < n; ++j) wx += W[i * n + j] * x[j];
      E += 0.5 * x[i] * wx + c[i] * x[i];
      if (h) (*h)[i] = wx + c[i];
    }
    return E;
  };
  const Vec Mp = packed_of(M, n);
  Vec h(n), G(n * (n + 1) / 2);
  energy(Mp, &h);
  qm_range_step_matrix(G.data(), h.data(), p.data(), q.data(), s.data(), Mp.data(), a, n);
  for (auto [i, j] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{3, 0}, std::pair{3, 3}}) {
    // Packed element (i, j) stands for M_ij and M_ji together.
    const double fd = test::central_difference(
        [&](double e) {
          Vec Me = Mp;
          Me[pk(i, j)] += e;
          return energy(Me, nullptr);
        },
        0.0, 1e-4);
    const double expect = i == j ? G[pk(i, j)] : 2 * G[pk(i, j)];
    EXPECT_NEAR(fd, expect, 1e-8) << i << "," << j;
  }
}

} // namespace qm_pattern_range_step_test
} // namespace talvero
