// Fitted-density projection against the independent three-centre reference,
// linearity and set independence, screening of distant pairs, the
// attenuated operator against its closed form.
#include "integrals/coulomb_fit/fit_projection.hpp"

#include "fit_projection_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace talvero::test {
namespace fit_projection_test {
namespace {

struct Geometry {
  std::string name;
  std::vector<double> coords;
  std::vector<int> element;
};

std::vector<Geometry> geometries() {
  return {
      {"three close atoms", {0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}},
      // Far enough for the point-charge tail of the tight fit exponents.
      {"two distant atoms", {0.0, 0.0, 0.0, 0.4, -0.3, 10.5}, {0, 1}},
      {"single atom", {0.2, -0.1, 0.3}, {0}},
  };
}

class FitProjectionReference : public ::testing::TestWithParam<int> {};

TEST_P(FitProjectionReference, MatchesTheReferenceForTwoDensities) {
  init_runtime(32, 16);
  const Geometry g = geometries()[GetParam()];
  FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
  const auto T = sys.reference_tensor();
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const auto D = random_packed(sys.packed(), 2, 11u + GetParam());
  const auto ref = reference_projection(T, D.data(), nbf, nfit, 2);
  const double scale = max_abs(ref);
  ASSERT_GT(scale, 0.0);
  for (double thr : {0.0, 1e-12}) {
    // The old contents of d must not matter.
    std::vector<double> d(ref.size(), std::numeric_limits<double>::quiet_NaN());
    int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 2, 0.0, thr);
    EXPECT_LT(max_abs_diff(d.data(), ref.data(), ref.size()), 1e-12 * scale)
        << g.name << " thr " << thr;
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, FitProjectionReference, ::testing::Values(0, 1, 2));

TEST(FitProjection, IsLinearAndTheSetsAreIndependent) {
  init_runtime(32, 16);
  const Geometry g = geometries()[0];
  FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
  const std::size_t U = sys.packed();
  const int nfit = sys.nfit();
  const auto D = random_packed(U, 3, 5u);
  const double thr = 1e-12;
  // Sets (D0, D1) and (D2, D1): the second set's vector is the same.
  std::vector<double> pair01(2 * nfit), pair21(2 * nfit);
  std::vector<double> in21(2 * U);
  std::copy(D.begin() + 2 * U, D.end(), in21.begin());
  std::copy(D.begin() + U, D.begin() + 2 * U, in21.begin() + U);
  int2e_coulomb_fit_rhs(D.data(), pair01.data(), sys.orbital, sys.fit, 2, 0.0, thr);
  int2e_coulomb_fit_rhs(in21.data(), pair21.data(), sys.orbital, sys.fit, 2, 0.0, thr);
  const double scale = max_abs(pair01);
  EXPECT_LE(max_abs_diff(pair01.data() + nfit, pair21.data() + nfit, nfit), 1e-15 * scale);
  // One set alone gives the same vector as in a pair of sets.
  std::vector<double> single(nfit);
  int2e_coulomb_fit_rhs(D.data(), single.data(), sys.orbital, sys.fit, 1, 0.0, thr);
  EXPECT_LE(max_abs_diff(single.data(), pair01.data(), nfit), 1e-15 * scale);
  // d(a D0 + b D2) = a d(D0) + b d(D2).
  const double a = 0.7, b = -1.9;
  std::vector<double> mix(U);
  for (std::size_t k = 0; k < U; ++k) mix[k] = a * D[k] + b * D[2 * U + k];
  std::vector<double> dmix(nfit);
  int2e_coulomb_fit_rhs(mix.data(), dmix.data(), sys.orbital, sys.fit, 1, 0.0, thr);
  for (int P = 0; P < nfit; ++P)
    EXPECT_NEAR(dmix[P], a * pair01[P] + b * pair21[P], 1e-12 * scale) << P;
}

TEST(FitProjection, PairsBelowTheThresholdContributeNothing) {
  init_runtime(32, 16);
  // At 9 bohr every |cA cB K| of the two atoms is far below 1e-3.
  FitSystem sys({0.0, 0.0, 0.0, 0.0, 9.0, 0.0}, {0, 1}, orbital_elements(), fit_elements());
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const int n0 = sys.orbital->atom_first[1];
  std::vector<double> D(sys.packed(), 0.0);
  for (int m = n0; m < nbf; ++m)
    for (int n = 0; n < n0; ++n) D[static_cast<std::size_t>(m) * (m + 1) / 2 + n] = 1.0 + m - n;
  std::vector<double> d(nfit, 1.0);
  int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, 0.0, 1e-3);
  for (int P = 0; P < nfit; ++P) EXPECT_EQ(d[P], 0.0) << P;
  // With thr = 0 the same block does contribute.
  int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, 0.0, 0.0);
  EXPECT_GT(max_abs(d), 0.0);
}

// One primitive s function on each of two atoms and one s fit function:
// (ab|erfc(sqrt(w) r)/r|c) = 2 pi^(5/2)/(p q sqrt(p+q)) E_ab
//                            [F0(rho R^2) - sqrt(v/rho) F0(v R^2)],
// rho = pq/(p+q), v = rho w/(rho + w).
TEST(FitProjection, AttenuatedOperatorMatchesTheClosedForm) {
  init_runtime(32, 16);
  const double a = 0.9, b = 1.7, q = 0.6, w = 0.35;
  const std::vector<std::vector<ShellSpec>> orb = {{{0, {{a, 1.0}}}}, {{0, {{b, 1.0}}}}};
  const std::vector<std::vector<ShellSpec>> fit = {{{0, {{q, 1.0}}}}, {}};
  const std::vector<double> xyz = {0.1, 0.2, -0.3, 1.0, -0.4, 0.8};
  FitSystem sys(xyz, {0, 1}, orb, fit);
  // Density: only the off-diagonal element (counted twice in the sum).
  const std::vector<double> D = {0.0, 1.0, 0.0};
  double d = 0.0;
  int2e_coulomb_fit_rhs(D.data(), &d, sys.orbital, sys.fit, 1, w, 1e-14);
  const auto F0 = [](double x) {
    return x < 1e-14 ? 1.0 : 0.5 * std::sqrt(M_PI / x) * std::erf(std::sqrt(x));
  };
  const double p = a + b;
  double AB2 = 0.0, PC2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double P = (a * xyz[k] + b * xyz[3 + k]) / p;
    AB2 += (xyz[k] - xyz[3 + k]) * (xyz[k] - xyz[3 + k]);
    PC2 += (P - xyz[k]) * (P - xyz[k]);
  }
  const double rho = p * q / (p + q), v = rho * w / (rho + w);
  const double value = 2.0 * std::pow(M_PI, 2.5) / (p * q * std::sqrt(p + q)) *
                       std::exp(-a * b / p * AB2) * (F0(rho * PC2) - std::sqrt(v / rho) * F0(v * PC2));
  EXPECT_NEAR(d, 2.0 * value, 1e-13 * std::fabs(value));
}

TEST(FitProjection, DistantPairsVanishUnderTheAttenuatedOperator) {
  init_runtime(32, 16);
  // Fit functions only on atom 1, density only on atom 0, 25 bohr away.
  const std::vector<std::vector<ShellSpec>> fit = {{}, fit_elements()[1]};
  FitSystem sys({0.0, 0.0, 0.0, 0.0, 0.0, 25.0}, {0, 1}, orbital_elements(), fit);
  const int n0 = sys.orbital->atom_first[1];
  std::vector<double> D(sys.packed(), 0.0);
  for (int m = 0; m < n0; ++m) D[static_cast<std::size_t>(m) * (m + 1) / 2 + m] = 1.0;
  std::vector<double> d(sys.nfit(), 1.0);
  int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, 1.0, 1e-12);
  for (double x : d) EXPECT_EQ(x, 0.0);
  // The plain operator sees the far charge.
  int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, 0.0, 1e-12);
  EXPECT_GT(max_abs(d), 0.0);
}

} // namespace
}  // namespace fit_projection_test
} // namespace talvero::test
