// The block eigen step of the Dirac-Coulomb SCF on the one-electron problem
// of a hydrogen-like ion in a large even-tempered s basis, the matrices in
// closed form: its lowest positive-energy level equals the Dirac value
// c^2 (sqrt(1 - (Z/c)^2) - 1) to the basis error, and the non-relativistic
// value -Z^2/2 when c is scaled up.
#include "scf/relativistic/dirac_dft_scf.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace dirac_dft_scf_test {

namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

i64 pk(i64 i) { return i * (i + 1) / 2; }

// Packed A^(-1/2) of a packed positive definite A (test's own).
Vec inverse_sqrt(const Vec& A, int n) {
  Vec T = A, V(static_cast<std::size_t>(n) * n), w(n);
  talvero::eig_sym(T.data(), V.data(), w.data(), n);
  Vec R(static_cast<std::size_t>(pk(n)), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += V[i + k * n] * V[j + k * n] / std::sqrt(w[k]);
      R[pk(i) + j] = s;
    }
  return R;
}

struct level_case {
  double Z, c, expected;
};

double dirac_1s(double Z, double c) { return c * c * (std::sqrt(1.0 - Z * Z / (c * c)) - 1.0); }

// s Gaussians exp(-a r^2) on a point nucleus of charge Z, before
// normalisation: S = (pi/p)^(3/2), T = 3ab/p S, V = -2 pi Z / p,
// W = <grad a| -Z/r |grad b> = -8 pi Z ab / p^2 (p = a + b). The small-component blocks follow the kinetic balance with the
// small component (1/2) sigma.p of the function: S_SS = T / 2,
// H_SS = W / 4 - 2 c^2 S_SS, H_LS = c T.
struct block_model {
  int n = 0;
  Vec S, H, Co; // S_LL, S_SS packed; H_LL, H_SS packed, H_LS dense; S^(-1/2) blocks
  Vec C, e;     // the positive-energy solutions
};

block_model solved_model(double Z, double c, int n) {
  const double pi = std::numbers::pi;
  Vec a(n);
  for (int k = 0; k < n; ++k) a[k] = 0.005 * Z * Z * std::pow(2.2, k);
  const i64 P = pk(n);
  block_model m;
  m.n = n;
  Vec& S = m.S;
  Vec& H = m.H;
  S.assign(2 * P, 0.0);
  H.assign(2 * P + static_cast<i64>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double p = a[i] + a[j];
      const double scale = std::pow(pi / (2.0 * a[i]), -0.75) * std::pow(pi / (2.0 * a[j]), -0.75);
      const double Sab = std::pow(pi / p, 1.5) * scale;
      const double Tab = 3.0 * a[i] * a[j] / p * Sab;
      const double Vab = -2.0 * pi * Z / p * scale;
      const double Wab = -8.0 * pi * Z * a[i] * a[j] / (p * p) * scale;
      const i64 q = pk(i) + j;
      S[q] = Sab;
      S[P + q] = 0.5 * Tab;
      H[q] = Vab;
      H[P + q] = 0.25 * Wab - 2.0 * c * c * 0.5 * Tab;
      H[2 * P + i + static_cast<i64>(j) * n] = c * Tab;
      H[2 * P + j + static_cast<i64>(i) * n] = c * Tab;
    }
  m.Co = inverse_sqrt(Vec(S.begin(), S.begin() + P), n);
  const Vec CoS = inverse_sqrt(Vec(S.begin() + P, S.end()), n);
  m.Co.insert(m.Co.end(), CoS.begin(), CoS.end());
  m.C.assign(2 * static_cast<std::size_t>(n) * n, 0.0);
  m.e.assign(n, 0.0);
  talvero::scf_dirac_dft_eigen(H.data(), H.data() + P, H.data() + 2 * P, m.Co.data(), S.data(),
                               m.C.data(), m.e.data(), n);
  return m;
}

// Element (i, j) of the packed block b of a model matrix.
double packed(const Vec& A, i64 P, int b, int i, int j) {
  return A[b * P + pk(std::max(i, j)) + std::min(i, j)];
}

// The lowest positive-energy level of the model.
double lowest_positive_level(double Z, double c, int n) {
  const block_model m = solved_model(Z, c, n);
  const i64 P = pk(n);
  // The orbital is normalised in the block metric.
  double norm = 0.0;
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        norm += m.C[b * n * n + i] * packed(m.S, P, b, i, j) * m.C[b * n * n + j];
  EXPECT_NEAR(norm, 1.0, 1e-9);
  return m.e[0];
}

TEST(DiracDftEigen, HydrogenLikeLowestLevelMatchesDiracFormula) {
  talvero::test::init_runtime();
  const double c = 137.0359895;
  const level_case cases[] = {
      {1.0, c, dirac_1s(1.0, c)},
      {20.0, c, dirac_1s(20.0, c)},
      {80.0, c, dirac_1s(80.0, c)},
      {20.0, 1e5, -200.0},
  };
  for (const level_case& k : cases) {
    const double e = lowest_positive_level(k.Z, k.c, 32);
    // The basis error of the 32 functions is 7e-8 Z^2, from above.
    EXPECT_NEAR(e, k.expected, 1e-7 * k.Z * k.Z) << "Z = " << k.Z << " c = " << k.c;
    EXPECT_GT(e, k.expected) << "Z = " << k.Z << " c = " << k.c;
  }
  // The relativistic shift itself is resolved: Z = 80 lies 0.14 Z^2 / 2
  // below the non-relativistic level.
  EXPECT_LT(lowest_positive_level(80.0, c, 32), -3200.0 - 300.0);
}

// The eigenpairs themselves, not only the level: the residual of the block
// equations, (F - e S) C in the orthonormal basis of each block
// (S^(-1/2) applied), for the three lowest levels of Z = 3. At the
// physical speed of light as at large ones (the non-relativistic limit an
// SCF may be run in) it stays near round-off of the orbital energies, not
// of the 2 c^2 of the small block.
TEST(DiracDftEigen, PositiveEnergyPairsSolveTheBlockEquationsAtAnySpeedOfLight) {
  talvero::test::init_runtime();
  const int n = 24;
  const i64 P = pk(n), nn = static_cast<i64>(n) * n;
  // The largest element for c and its bound; from the full diagonalisation
  // alone it was 7e-12, 3e-8, 3e-6 and 0.12.
  const struct {
    double c, bound;
  } cases[] = {{137.0359895, 1e-9}, {1e4, 1e-9}, {1e5, 1e-9}, {1e6, 1e-7}};
  for (const auto& [c, bound] : cases) {
    const block_model m = solved_model(3.0, c, n);
    const double* CL = m.C.data();
    const double* CS = m.C.data() + nn;
    const double* HLS = m.H.data() + 2 * P;
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
      // In extended precision: the terms of the small-component row are of
      // the size c, and the residual is far below their round-off.
      using ld = long double;
      std::vector<ld> r(2 * static_cast<std::size_t>(n), 0.0L);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          r[i] += (ld(packed(m.H, P, 0, i, j)) - ld(m.e[k]) * packed(m.S, P, 0, i, j)) *
                      CL[j + k * n] +
                  ld(HLS[i + static_cast<i64>(j) * n]) * CS[j + k * n];
          r[n + i] += (ld(packed(m.H, P, 1, i, j)) - ld(m.e[k]) * packed(m.S, P, 1, i, j)) *
                          CS[j + k * n] +
                      ld(HLS[j + static_cast<i64>(i) * n]) * CL[j + k * n];
        }
      for (int b = 0; b < 2; ++b)
        for (int i = 0; i < n; ++i) {
          ld g = 0.0L;
          for (int j = 0; j < n; ++j) g += packed(m.Co, P, b, i, j) * r[b * n + j];
          worst = std::max(worst, static_cast<double>(std::fabs(g)));
        }
    }
    EXPECT_LT(worst, bound) << "c = " << c;
  }
}

} // namespace

}  // namespace dirac_dft_scf_test
