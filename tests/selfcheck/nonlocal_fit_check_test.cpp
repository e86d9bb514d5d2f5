// Fit check of the nonlocal C6 correlation: the fitted-energy phase
// against closed forms of the inverse-power two-centre integrals over s
// fit functions (Laplace transform, no integral engine), and the whole
// check on a density that the fit basis holds exactly (one atom's s
// function squared): its density line reproduces the grid values, the
// grid and fitted energies agree, and a point of weight zero leaves every
// printed number finite.
#include "selfcheck/nonlocal_fit_check.hpp"

#include "grid_check_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>

namespace talvero {
namespace nonlocal_fit_check_test {

namespace gc = test::grid_checks;
using gc::Vec;

TEST(NonlocalFitCheck, FittedEnergyMatchesClosedFormsOverSFunctions) {
  test::init_runtime(16, 16);
  gc::store_pair(2, 6, {{0, {{2.4, 0.7}, {0.6, 0.5}}}, {0, {{0.35, 1.0}}}});
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int N = fit->nf;
  const auto s = gc::s_functions(fit);
  ASSERT_EQ(static_cast<int>(s.size()), N);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec c(4 * static_cast<std::size_t>(N));
  for (double& x : c) x = u(gen);
  // (P | m^n | Q), m = 1/(r^2 + 16), n = 3, 4, 5.
  const double h = 16.0;
  std::vector<Vec> I(3, Vec(static_cast<std::size_t>(N) * N));
  for (const auto& [P, f] : s)
    for (const auto& [Q, g] : s)
      for (int n = 3; n <= 5; ++n) I[n - 3][P * N + Q] = gc::s_inverse_power(f, g, n, h);
  // Kernel elements over the quantities (j, j'), as powers of m.
  const auto K = [&](int j, int k, int P, int Q) {
    const double m3 = I[0][P * N + Q], m4 = h * I[1][P * N + Q], m5 = h * h * I[2][P * N + Q];
    if (j > k) std::swap(j, k);
    if (j == 0 && k == 0) return m3 + 3 * m4 - 8 * m5;
    if (j == 0 && k == 1) return -1.5 * m4 + m5;
    if (j == 2 && k == 2) return 2.8 * m5;
    if (j == 3 && k == 3) return 3.2 * m5;
    return 0.0;
  };
  double ref = 0.0;
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k)
      for (int P = 0; P < N; ++P)
        for (int Q = 0; Q < N; ++Q) ref += c[j * N + P] * K(j, k, P, Q) * c[k * N + Q];
  ref *= -0.75;
  ASSERT_GT(std::fabs(ref), 1e-6);
  EXPECT_NEAR(test_df6_fitted_energy(c.data(), fit), ref, 1e-8 * std::fabs(ref));
  mem(mol, 0, -1);
}

struct Sums {
  double sx, sf, sxx, sdd;
};

TEST(NonlocalFitCheck, ExactlyFittedDensityAndTheTwoEnergies) {
  test::init_runtime(64, 32);
  // rho = chi_A^2 = exp(-1.6 r_A^2) up to its factor: the first fit shell.
  gc::store_pair(40, 110, {{0, {{1.6, 1.0}}}, {0, {{0.45, 1.0}}}, {1, {{0.9, 1.0}}}});
  const Vec D = {1.0, 0.0, 0.0};
  rec_write_as(rec::D, D.data(), 3);
  // One inner point of weight zero.
  const double zero = 0.0;
  rec_write_as(rec::grid_W, &zero, 1, 5);
  const std::string out = test::capture_stdout([] {
    test_df6_nonlocal_fit_check(rec::Molecule, rec::Basis, rec::Basis2, rec::D, rec::Grid,
                                rec::grid_W);
  });
  ASSERT_NE(out.find("v,c:\n"), std::string::npos) << out;
  const std::regex line("\ns = +(\\S+) +(\\S+) ss = +(\\S+) +(\\S+)");
  std::vector<Sums> sums;
  for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m)
    sums.push_back({std::stod((*m)[1]), std::stod((*m)[2]), std::stod((*m)[3]), std::stod((*m)[4])});
  ASSERT_EQ(sums.size(), 5u) << out;
  for (const Sums& s : sums) {
    for (double x : {s.sx, s.sf, s.sxx, s.sdd}) EXPECT_TRUE(std::isfinite(x));
    EXPECT_GT(s.sx, 0.0);
    // The fit leaves less than the values themselves.
    EXPECT_LT(s.sdd, s.sxx);
  }
  // The density lies in the fit space: fitted and grid values agree.
  EXPECT_NEAR(sums[0].sf, sums[0].sx, 1e-4 * sums[0].sx);
  EXPECT_LT(sums[0].sdd, 1e-10 * sums[0].sxx);
  std::vector<double> E;
  const std::regex energy("\nE = +(\\S+)");
  for (std::sregex_iterator m(out.begin(), out.end(), energy), end; m != end; ++m)
    E.push_back(std::stod((*m)[1]));
  ASSERT_EQ(E.size(), 2u) << out;
  EXPECT_LT(E[0], 0.0);
  EXPECT_NEAR(E[1], E[0], 0.05 * std::fabs(E[0]));
}

} // namespace nonlocal_fit_check_test
} // namespace talvero
