// The block eigen step of the Dirac-Coulomb SCF on the one-electron problem
// of a hydrogen-like ion in a large even-tempered s basis, the matrices in
// closed form: its lowest positive-energy level equals the Dirac value
// c^2 (sqrt(1 - (Z/c)^2) - 1) to the basis error, and the non-relativistic
// value -Z^2/2 when c is scaled up.
#include "scf/relativistic/dirac_dft_scf.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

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
double lowest_positive_level(double Z, double c, int n) {
  const double pi = std::numbers::pi;
  Vec a(n);
  for (int k = 0; k < n; ++k) a[k] = 0.005 * Z * Z * std::pow(2.2, k);
  const i64 P = pk(n);
  Vec S(2 * P), H(2 * P + static_cast<i64>(n) * n);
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
  Vec Co = inverse_sqrt(Vec(S.begin(), S.begin() + P), n);
  const Vec CoS = inverse_sqrt(Vec(S.begin() + P, S.end()), n);
  Co.insert(Co.end(), CoS.begin(), CoS.end());
  Vec C(2 * static_cast<std::size_t>(n) * n), e(n);
  talvero::scf_dirac_dft_eigen(H.data(), H.data() + P, H.data() + 2 * P, Co.data(), C.data(),
                               e.data(), n);
  // The orbital is normalised in the block metric.
  double norm = 0.0;
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        norm += C[b * n * n + i] * S[b * P + pk(std::max(i, j)) + std::min(i, j)] *
                C[b * n * n + j];
  EXPECT_NEAR(norm, 1.0, 1e-9);
  return e[0];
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

} // namespace

}  // namespace dirac_dft_scf_test
