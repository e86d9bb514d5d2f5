// Explicit elements relative to the reference energy: the block diagonal and
// the singles matrix equal the operator-built Hamiltonian at the matching
// full-space determinants (with the phases between the two spaces), and the
// two-orbital CI equals a dense diagonalisation of its four determinants.
#include "correlation/ci/ci_block_diagonal.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "ci_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace talvero {
namespace ci_block_diagonal_test {
namespace {

struct Reference {
  test::ActiveIntegrals I;
  std::vector<double> H, Fa, Fb;
  std::size_t F = 0;
  double e_ref = 0.0;
};

Reference reference(int na, int nb, int n, unsigned seed) {
  Reference r;
  r.I = test::random_active_integrals(n, seed);
  const test::DeterminantBasis b = test::determinant_basis(na, nb, n);
  r.H = test::reference_hamiltonian(r.I, b);
  r.F = b.bits.size();
  r.Fa.resize(n * (n + 1) / 2);
  r.Fb.resize(n * (n + 1) / 2);
  dci_reference_fock(r.Fa.data(), r.Fb.data(), &r.e_ref, r.I.h.data(), r.I.g.data(), na, nb, n);
  return r;
}

TEST(CiBlockDiagonal, EveryBlockEqualsTheDeterminantDiagonal) {
  for (auto [na, nb, n] : {std::tuple{2, 2, 4}, {3, 1, 5}, {1, 1, 3}, {2, 0, 4}, {3, 2, 6}}) {
    const Reference r = reference(na, nb, n, 17 + n + na);
    const int K = std::min(na, n - na) + std::min(nb, n - nb);
    const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
    const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
    ASSERT_EQ(std::size_t(t.dimension), r.F);
    for (int p = 0; p <= K; ++p)
      for (int q = 0; p + q <= K; ++q) {
        const int S = t.alpha_count()[p] * t.beta_count()[q];
        if (S == 0) continue;
        std::vector<double> d(S, 7.0);
        dci_block_diagonal(d.data(), r.Fa.data(), r.Fb.data(), r.I.g.data(), na, nb, n, p, q);
        const int off = t.offset(p, q);
        for (int x = 0; x < S; ++x) {
          const std::size_t J = std::size_t(map.full_index[off + x]);
          EXPECT_NEAR(d[x], r.H[J * r.F + J] - r.e_ref, 1e-12) << na << nb << n << p << q << x;
        }
        if (p == 0 && q == 0) {
          EXPECT_EQ(d[0], 0.0);
        }
      }
  }
}

TEST(CiBlockDiagonal, SinglesMatrixEqualsTheSinglesBlockOfH) {
  for (auto [na, nb, n] : {std::tuple{1, 1, 2}, {2, 2, 4}, {3, 1, 5}, {2, 0, 3}}) {
    const Reference r = reference(na, nb, n, 5 + n);
    const dci_level_space_map map = dci_level_to_full_map(na, nb, n, 1);
    const int S = na * (n - na) + nb * (n - nb);
    ASSERT_EQ(std::size_t(S + 1), map.full_index.size());
    std::vector<double> M(S * (S + 1) / 2, 9.0);
    dci_singles_matrix(M.data(), r.Fa.data(), r.Fb.data(), r.I.g.data(), na, nb, n);
    for (int x = 0; x < S; ++x)
      for (int y = 0; y <= x; ++y) {
        const std::size_t X = std::size_t(map.full_index[1 + x]), Y = std::size_t(map.full_index[1 + y]);
        const double ref = map.sign[1 + x] * map.sign[1 + y] * r.H[X * r.F + Y] - (x == y ? r.e_ref : 0.0);
        EXPECT_NEAR(M[x * (x + 1) / 2 + y], ref, 1e-12) << na << nb << n << x << y;
      }
  }
}

// Four determinants of two electrons in two orbitals, H built by the
// Slater-Condon operator reference, diagonalised densely.
TEST(CiTwoOrbital, EqualsTheDenseFourDeterminantProblem) {
  const double h[3] = {-1.2, 0.1, -0.4};
  const double r[6] = {0.7, 0.05, 0.2, 0.5, 0.03, 0.6};
  double E[4], T[9], X[4];
  testing::internal::CaptureStdout();
  dci_two_orbital_ci(h, r, E, T, X);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("E:"), std::string::npos);
  EXPECT_NE(out.find("X:"), std::string::npos);

  test::ActiveIntegrals I;
  I.n = 2;
  I.h.assign(h, h + 3);
  I.g.assign(r, r + 6);
  I.h1 = {h[0], h[1], h[1], h[2]};
  I.full.resize(16);
  for (int p = 0; p < 2; ++p)
    for (int q = 0; q < 2; ++q)
      for (int u = 0; u < 2; ++u)
        for (int v = 0; v < 2; ++v)
          I.full[((p * 2 + q) * 2 + u) * 2 + v] = r[test::ci_pack(test::ci_pack(p, q), test::ci_pack(u, v))];
  const test::DeterminantBasis b = test::determinant_basis(1, 1, 2);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  std::vector<double> P(10), V(16), w(4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = H[i * 4 + j];
  eig_jacobi(P.data(), V.data(), w.data(), 4, 0);
  std::vector<double> e(E, E + 4);
  std::sort(e.begin(), e.end());
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(e[k], w[k], 1e-12);
  EXPECT_NEAR(E[0], -1.7675939653940356, 1e-12);
  EXPECT_NEAR(E[3], -1.3, 1e-14);
  EXPECT_NEAR(T[0], 0.97128, 5e-6);
  EXPECT_NEAR(T[1], -0.09852, 5e-6);
  EXPECT_NEAR(T[2], -0.21661, 5e-6);
  // Natural orbitals: orthonormal, the first the larger occupation of the
  // ground state's density from the dense vector (alpha occupations doubled).
  EXPECT_NEAR(X[0] * X[0] + X[1] * X[1], 1.0, 1e-12);
  EXPECT_NEAR(X[0] * X[2] + X[1] * X[3], 0.0, 1e-12);
  const double* c = V.data(); // lowest determinant vector
  double Da[3] = {0, 0, 0};   // alpha one-particle density over (a, b)
  for (int I1 = 0; I1 < 4; ++I1)
    for (int I2 = 0; I2 < 4; ++I2) {
      const std::uint64_t x = b.bits[I1], y = b.bits[I2];
      if ((x >> 2) != (y >> 2)) continue; // same beta
      const int ox = (x & 1) ? 0 : 1, oy = (y & 1) ? 0 : 1;
      Da[test::ci_pack(ox, oy)] += (ox >= oy ? 1.0 : 0.0) * c[I1] * c[I2];
    }
  const double D[3] = {2 * Da[0], 2 * Da[1], 2 * Da[2]};
  const double occ = X[0] * X[0] * D[0] + 2 * X[0] * X[1] * D[1] + X[1] * X[1] * D[2];
  const double tr = D[0] + D[2];
  const double disc = std::sqrt(0.25 * (D[0] - D[2]) * (D[0] - D[2]) + D[1] * D[1]);
  EXPECT_NEAR(tr, 2.0, 1e-12);
  EXPECT_NEAR(occ, 0.5 * tr + disc, 1e-10);
  EXPECT_NEAR(occ, 1.97119, 5e-6);
}

// Without couplings to the open-shell singlet it is an eigenvalue of its
// own, and the closed shells mix only through (ab|ab): a 2 x 2 closed form.
TEST(CiTwoOrbital, DecoupledOpenShellSinglet) {
  const double h[3] = {-1.0, 0.0, -0.3};
  const double r[6] = {0.65, 0.0, 0.15, 0.45, 0.0, 0.55};
  double E[4], T[9], X[4];
  testing::internal::CaptureStdout();
  dci_two_orbital_ci(h, r, E, T, X);
  testing::internal::GetCapturedStdout();
  const double m11 = 2 * h[0] + r[0], m22 = 2 * h[2] + r[5], m33 = h[0] + h[2] + r[3] + r[2];
  const double mid = 0.5 * (m11 + m22), half = std::sqrt(0.25 * (m11 - m22) * (m11 - m22) + r[2] * r[2]);
  std::vector<double> expect = {mid - half, mid + half, m33};
  std::sort(expect.begin(), expect.end());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(E[k], expect[k], 1e-12);
  EXPECT_NEAR(E[3], h[0] + h[2] + r[3] - r[2], 1e-14);
  EXPECT_NEAR(T[2], 0.0, 1e-12); // the ground state has no open-shell part
}

} // namespace
}  // namespace ci_block_diagonal_test
} // namespace talvero
