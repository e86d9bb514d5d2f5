// Boys localisation response: at a Boys maximum, central differences of
// <U(X), M> over the packed dipole elements reproduce the response W of the
// solver; the Hessian product has the documented diagonal; one orbital has
// no pairs; the record driver keeps the block's columns and accumulates;
// for a linear function of the localised orbitals of several orbitals, the
// driver's derivatives by the canonical orbitals and by the dipole
// matrices equal central differences through the localisation itself.
#include "scf/local/localization_response.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "scf/local/orbital_localization.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace localization_response_test {
namespace {

class LocalizationResponseTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

std::int64_t pair_slot(int p, int q) {
  return p >= q ? std::int64_t{p} * (p + 1) / 2 + q : std::int64_t{q} * (q + 1) / 2 + p;
}

// A Boys maximum: random dipole matrices with spread diagonals, swept.
std::vector<double> converged_dipoles(int n, unsigned seed) {
  const std::int64_t P = std::int64_t{n} * (n + 1) / 2;
  std::vector<double> X = test::random_vec(std::size_t(3 * P), seed), U(std::size_t(n) * n);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i) X[c * P + pair_slot(i, i)] += 1.5 * i * (c + 1) - 2.0 * (i % 2);
  test::capture_stdout([&] { lri_boys_jacobi_sweeps(X.data(), U.data(), nullptr, n, 1e-12); });
  return X;
}

// <U(X), M> with U the Boys rotation from X and M the antisymmetric matrix of rhs.
double projected_rotation(std::vector<double> X, const std::vector<double>& rhs, int n) {
  std::vector<double> U(std::size_t(n) * n);
  test::capture_stdout([&] { lri_boys_jacobi_sweeps(X.data(), U.data(), nullptr, n, 1e-12); });
  double s = 0.0;
  for (int p = 1; p < n; ++p)
    for (int q = 0; q < p; ++q)
      s += rhs[pair_slot(p, q)] * (U[p + std::size_t(q) * n] - U[q + std::size_t(p) * n]);
  return s;
}

TEST_F(LocalizationResponseTest, ResponseIsTheDerivativeOfTheBoysRotation) {
  const int n = 5;
  const std::int64_t P = n * (n + 1) / 2;
  const std::vector<double> X = converged_dipoles(n, 21);
  const std::vector<double> rhs = test::random_vec(std::size_t(P), 5);
  std::vector<double> W(std::size_t(3 * P));
  test::capture_stdout([&] { lri_boys_response_solve(X.data(), W.data(), rhs.data(), n, 1e-12); });
  double largest = 0.0;
  for (double w : W) largest = std::max(largest, std::fabs(w));
  EXPECT_GT(largest, 1e-2);
  const double h = 1e-5;
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        std::vector<double> Xp = X, Xm = X;
        Xp[c * P + pair_slot(p, q)] += h;
        Xm[c * P + pair_slot(p, q)] -= h;
        const double fd = (projected_rotation(Xp, rhs, n) - projected_rotation(Xm, rhs, n)) / (2 * h);
        const double w = (p == q ? 1.0 : 2.0) * W[c * P + pair_slot(p, q)];
        EXPECT_NEAR(fd, w, 1e-6 * (1.0 + std::fabs(w))) << c << " " << p << " " << q;
      }
}

TEST_F(LocalizationResponseTest, HessianProductDiagonalAndOneOrbital) {
  const int n = 4, m = n * (n - 1) / 2;
  const std::vector<double> X = converged_dipoles(n, 8);
  std::vector<double> diag(m), e(m), col(m);
  lri_boys_hessian_diag(diag.data(), X.data(), n);
  for (int k = 0; k < m; ++k) {
    std::fill(e.begin(), e.end(), 0.0);
    e[k] = 1.0;
    lri_boys_hessian_times(col.data(), e.data(), X.data(), n);
    EXPECT_NEAR(col[k], diag[k], 1e-12);
    // Symmetric.
    for (int l = 0; l < m; ++l) {
      std::vector<double> f(m, 0.0), row(m);
      f[l] = 1.0;
      lri_boys_hessian_times(row.data(), f.data(), X.data(), n);
      EXPECT_NEAR(row[k], col[l], 1e-12);
    }
  }
  // One orbital: no pairs, W = 0; a vanishing right-hand side gives W = 0.
  double X1[3] = {0.1, 0.2, 0.3}, W1[3] = {9, 9, 9}, r1[1] = {0.0};
  lri_boys_response_solve(X1, W1, r1, 1, 1e-12);
  EXPECT_EQ(W1[0], 0.0);
  std::vector<double> W(3 * 10, 7.0), zero(10, 0.0);
  const std::string out = test::capture_stdout(
      [&] { lri_boys_response_solve(X.data(), W.data(), zero.data(), n, 1e-12); });
  for (double w : W) EXPECT_EQ(w, 0.0);
}

// Record driver on an orthonormal toy basis (S = 1): the canonical and
// localised orbitals are unit vectors mixed by a rotation; with n = 1 the
// output equals W_in Q^T and the accumulators take C W' C^T, added on the
// second call.
TEST_F(LocalizationResponseTest, RecordDriverSingleOrbitalBlock) {
  const int nbf = 3;
  std::vector<double> S = {1, 0, 1, 0, 0, 1};
  std::vector<double> D = {0.5, 0.1, -0.2, 0.0, 0.3, 0.4, // x
                           0.2, 0.0, 0.1, 0.1, 0.0, -0.3, // y
                           -0.1, 0.2, 0.0, 0.3, 0.1, 0.6}; // z
  std::vector<double> C = {0.0, 1.0, 0.0, 0.6, 0.0, 0.8};   // two columns
  std::vector<double> L = {0.0, 1.0, 0.0, -0.6, 0.0, -0.8}; // column 1 flipped
  std::vector<double> Wi = {9, 9, 9, 1.0, 2.0, 3.0};
  test::write_doubles(rec::test::r_S, S);
  test::write_doubles(rec::test::r_D, D);
  test::write_doubles(rec::test::r_C, C);
  test::write_doubles(rec::test::r_L, L);
  test::write_doubles(rec::test::r_W, Wi);
  test::capture_stdout([&] {
    lri_localization_response(rec::test::r_D, rec::test::r_C, rec::test::r_L, rec::test::r_S, rec::test::r_W, rec::test::r_W, rec::test::r_acc, 1, 1, nbf, 0);
  });
  const std::vector<double> Wo = test::read_doubles(rec::test::r_W, 6);
  // Q = C^T S L = -1: W_out = -W_in (the response is zero for one orbital).
  EXPECT_EQ(Wo[0], 9.0);
  EXPECT_NEAR(Wo[3], -1.0, 1e-15);
  EXPECT_NEAR(Wo[5], -3.0, 1e-15);
  for (double a : test::read_doubles(rec::test::r_acc, 18)) EXPECT_EQ(a, 0.0);
}

// E = sum G(mu, p) L(mu, p) over the localised orbitals L of three
// orthonormal canonical orbitals (S = 1, four basis functions, dipole
// matrices that spread the orbitals): the driver turns G into dE/dC and the
// accumulators into dE/dD_k (each packed element standing for the full
// symmetric matrix, so the derivative by an off-diagonal packed element is
// twice the weight).
TEST_F(LocalizationResponseTest, RecordDriverDerivativesMatchDifferences) {
  const int nbf = 4, n = 3, np = nbf * (nbf + 1) / 2;
  std::vector<double> S(np, 0.0), C(std::size_t(nbf) * n), D(std::size_t(3 * np));
  for (int m = 0; m < nbf; ++m) S[pair_slot(m, m)] = 1.0;
  // Three orthonormal columns by Gram-Schmidt of a random matrix.
  const std::vector<double> r = test::random_vec(C.size(), 31);
  for (int j = 0; j < n; ++j) {
    for (int m = 0; m < nbf; ++m) C[m + nbf * j] = r[m + nbf * j] + (m == j ? 2.0 : 0.0);
    for (int k = 0; k < j; ++k) {
      double d = 0.0;
      for (int m = 0; m < nbf; ++m) d += C[m + nbf * k] * C[m + nbf * j];
      for (int m = 0; m < nbf; ++m) C[m + nbf * j] -= d * C[m + nbf * k];
    }
    double q = 0.0;
    for (int m = 0; m < nbf; ++m) q += C[m + nbf * j] * C[m + nbf * j];
    for (int m = 0; m < nbf; ++m) C[m + nbf * j] /= std::sqrt(q);
  }
  const std::vector<double> d = test::random_vec(D.size(), 37);
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < nbf; ++m)
      for (int l = 0; l <= m; ++l)
        D[k * np + pair_slot(m, l)] =
            0.3 * d[k * np + pair_slot(m, l)] + (m == l ? 0.7 * m * (k + 1) : 0.0);
  const std::vector<double> G = test::random_vec(C.size(), 41);
  // E of the canonical orbitals and dipole matrices.
  auto energy = [&](const std::vector<double>& Cc, const std::vector<double>& Dk) {
    test::write_doubles(rec::test::r_D, Dk);
    test::write_doubles(rec::test::r_C, Cc);
    test::capture_stdout([&] {
      lri_localize_orbitals_boys(rec::test::r_L, nullptr, rec::test::r_C, rec::test::r_D, 0, n,
                                 nbf);
    });
    const std::vector<double> L = test::read_doubles(rec::test::r_L, std::int64_t(C.size()));
    double e = 0.0;
    for (std::size_t k = 0; k < L.size(); ++k) e += G[k] * L[k];
    return e;
  };
  energy(C, D);
  test::write_doubles(rec::test::r_S, S);
  test::write_doubles(rec::test::r_W, G);
  test::capture_stdout([&] {
    lri_localization_response(rec::test::r_D, rec::test::r_C, rec::test::r_L, rec::test::r_S,
                              rec::test::r_W, rec::test::r_W, rec::test::r_acc, 0, n, nbf, 0);
  });
  const std::vector<double> dEdC = test::read_doubles(rec::test::r_W, std::int64_t(C.size()));
  const std::vector<double> A = test::read_doubles(rec::test::r_acc, 3 * np);
  const double h = 1e-5;
  double largest = 0.0;
  for (std::size_t k = 0; k < C.size(); ++k) {
    std::vector<double> Cp = C, Cm = C;
    Cp[k] += h;
    Cm[k] -= h;
    EXPECT_NEAR((energy(Cp, D) - energy(Cm, D)) / (2 * h), dEdC[k], 1e-7) << k;
  }
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < nbf; ++m)
      for (int l = 0; l <= m; ++l) {
        const std::int64_t e = k * np + pair_slot(m, l);
        std::vector<double> Dp = D, Dm = D;
        Dp[e] += h;
        Dm[e] -= h;
        const double w = (m == l ? 1.0 : 2.0) * A[e];
        EXPECT_NEAR((energy(C, Dp) - energy(C, Dm)) / (2 * h), w, 1e-7)
            << k << " " << m << " " << l;
        largest = std::max(largest, std::fabs(w));
      }
  EXPECT_GT(largest, 1e-2); // the localisation matters
}

} // namespace
}  // namespace localization_response_test
} // namespace talvero
