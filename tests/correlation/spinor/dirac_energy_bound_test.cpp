// The lower bound of the two-spinor SCF: one-electron Dirac levels against
// their closed forms (k = n levels c^2 (sqrt(1 - (Z/(n c))^2) - 1), the
// non-relativistic limit -Z^2 / (2 n^2)), the filling of the levels, the
// united nucleus of several charges, and the rounding margin of the test.
#include "correlation/spinor/dirac_energy_bound.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace dirac_energy_bound_test {

constexpr double kC = 137.0359895;

TEST(DiracEnergyBound, LevelsMatchClosedFormsAndTheNonRelativisticLimit) {
  // c^2 (sqrt(1 - y) - 1) in a form without cancellation.
  const auto closed = [](double y) { return -kC * kC * y / (std::sqrt(1.0 - y) + 1.0); };
  for (const double Z : {1.0, 10.0, 50.0, 80.0, 92.0}) {
    const double za = Z / kC;
    EXPECT_NEAR(mcm_dirac_level_energy(Z, kC, 1, 1), closed(za * za), 1e-13 * Z * Z);
    EXPECT_NEAR(mcm_dirac_level_energy(Z, kC, 2, 2), closed(za * za / 4.0), 1e-13 * Z * Z);
    // Relativity binds every level more strongly; 2p3/2 above 2s1/2.
    EXPECT_LT(mcm_dirac_level_energy(Z, kC, 2, 1), -Z * Z / 8.0);
    EXPECT_GT(mcm_dirac_level_energy(Z, kC, 2, 2), mcm_dirac_level_energy(Z, kC, 2, 1));
  }
  const double c = 1e6;
  for (int n = 1; n <= 4; ++n)
    for (int k = 1; k <= n; ++k)
      EXPECT_NEAR(mcm_dirac_level_energy(7.0, c, n, k), -49.0 / (2.0 * n * n), 1e-8) << n << k;
  // Z = 92: c^2 (sqrt(1 - (92/c)^2) - 1) evaluated by hand.
  EXPECT_NEAR(mcm_dirac_level_energy(92.0, kC, 1, 1), -4861.198023119, 1e-6);
  // A point charge at or above c binds no k = 1 level.
  EXPECT_EQ(mcm_dirac_level_energy(140.0, kC, 1, 1), -2.0 * kC * kC);
}

TEST(DiracEnergyBound, ElectronsFillTheLowestLevels) {
  // Non-relativistic limit: 1s^2 2s^2 2p^6 of Z = 10 gives -(100/2)(2 + 8/4).
  EXPECT_NEAR(mcm_dirac_electron_sum(10.0, 1e6, 10), -200.0, 1e-4);
  // 3 electrons: 1s^2 and one n = 2, k = 1 level.
  const double e1 = mcm_dirac_level_energy(30.0, kC, 1, 1);
  const double e21 = mcm_dirac_level_energy(30.0, kC, 2, 1);
  const double e22 = mcm_dirac_level_energy(30.0, kC, 2, 2);
  EXPECT_DOUBLE_EQ(mcm_dirac_electron_sum(30.0, kC, 3), 2 * e1 + e21);
  EXPECT_DOUBLE_EQ(mcm_dirac_electron_sum(30.0, kC, 10), 2 * e1 + 4 * e21 + 4 * e22);
  EXPECT_EQ(mcm_dirac_electron_sum(30.0, kC, 0), 0.0);
  EXPECT_EQ(mcm_dirac_electron_sum(150.0, kC, 2), -4.0 * kC * kC);
}

TEST(DiracEnergyBound, UnitedNucleusAndMargin) {
  const double charges[3] = {8.0, 1.0, -1.0}; // a negative charge counts as none
  EXPECT_DOUBLE_EQ(mcm_dirac_energy_bound(charges, 3, kC, 10, 9.2),
                   9.2 + mcm_dirac_electron_sum(9.0, kC, 10));
  const double bound = mcm_dirac_level_energy(10.0, kC, 1, 1);
  EXPECT_FALSE(mcm_energy_below_bound(bound, bound));
  EXPECT_FALSE(mcm_energy_below_bound(bound * (1.0 + 1e-10), bound));
  EXPECT_TRUE(mcm_energy_below_bound(bound * (1.0 + 1e-8), bound));
  EXPECT_TRUE(mcm_energy_below_bound(-1.4e5, bound));
}

} // namespace dirac_energy_bound_test
} // namespace talvero
