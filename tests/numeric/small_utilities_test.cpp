/*
 * Checks the bond distance threshold against its closed form for covalent pairs (third argument 1)
 * and hydrogen bonds (0), including atomic numbers without a radius or beyond the table.
 */
#include "numeric/small_utilities.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace {

constexpr double kBohr = 1.0 / 0.529177249; // bohr per angstrom

TEST(BondThreshold, CovalentAndHydrogenBondDistances) {
  const double x = 0.3;
  const double rH = 0.35 * kBohr, rC = 0.70 * kBohr, rO = 0.60 * kBohr;
  // In angstrom this is 0.70 + 0.60 + 1.2 * 0.42 / 1.30 = 1.688; with x = 0 only the sum of radii
  // remains.
  EXPECT_NEAR(spf_bond_threshold(6, 8, 1, x), rC + rO + 4 * x * rC * rO / (rC + rO), 1e-12);
  EXPECT_NEAR(spf_bond_threshold(8, 6, 1, x), spf_bond_threshold(6, 8, 1, x), 1e-15);
  EXPECT_NEAR(spf_bond_threshold(1, 8, 0, x), 2 * x * rH + 1.89 * kBohr, 1e-12);
  EXPECT_NEAR(spf_bond_threshold(7, 1, 0, x), 2 * x * rH + 1.91 * kBohr, 1e-12);
  EXPECT_NEAR(spf_bond_threshold(1, 9, 0, x), 2 * x * rH + 1.78 * kBohr, 1e-12);
  EXPECT_NEAR(spf_bond_threshold(1, 16, 0, x), 2 * x * rH + 2.44 * kBohr, 1e-12);
  // Carbon adds no distance of its own, unlike N, O, F and S above.
  EXPECT_NEAR(spf_bond_threshold(1, 6, 0, x), 2 * x * rH, 1e-12);
  EXPECT_EQ(spf_bond_threshold(6, 8, 0, x), 0.0);
  EXPECT_EQ(spf_bond_threshold(1, 1, 0, x), 0.0);
  EXPECT_NEAR(spf_bond_threshold(105, 92, 1, 0.0), 2.8 * kBohr, 1e-12);
  EXPECT_EQ(spf_bond_threshold(0, 0, 1, x), 0.0); // radius 0 for both, no division by zero
  EXPECT_NEAR(spf_bond_threshold(200, 105, 1, 0.0), 2.8 * kBohr, 1e-12); // beyond the table
}

} // namespace
} // namespace talvero
