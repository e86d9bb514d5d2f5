// Set-up rules of the parametrisation task: default difference steps,
// electron counts, the energy-window weight factor, the parameters that
// concern a molecule and the cost estimates.
#include "models/model_fit/fit_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace fit_driver_test {

TEST(FitDriver, DefaultStepIsTwoToTheMinusTwelveForDmOnly) {
  for (int model : {1, 2, 3, 5, 8}) EXPECT_EQ(qm_fit_default_d1(model), 1e-4) << model;
  EXPECT_EQ(qm_fit_default_d1(6), std::ldexp(1.0, -12));
}

TEST(FitDriver, ElectronCountsAndTheirRefusals) {
  struct Case {
    int valence, charge, mult, orbitals;
    int ok, na, nb;
  } cases[] = {
      {8, 0, 1, 6, 1, 4, 4},    // water: four pairs
      {8, 1, 2, 6, 1, 4, 3},    // its cation doublet
      {8, 0, 3, 6, 1, 5, 3},    // a triplet
      {8, 0, 2, 6, 0, 0, 0},    // odd numerator: no such state
      {2, 3, 1, 6, 0, 0, 0},    // negative count
      {8, 0, 0, 6, 0, 0, 0},    // multiplicity below 1
      {2, 0, 5, 2, 0, 0, 0},    // (2 - 5 + 1) < 0
      {6, 0, 7, 4, 0, 0, 0},    // numerator 0, but six alpha in four orbitals
      {6, 0, 3, 4, 1, 4, 2},    // exactly fills the orbitals
  };
  for (const Case& c : cases) {
    int na = -7, nb = -7;
    const int rc = qm_fit_electron_counts(c.valence, c.charge, c.mult, c.orbitals, &na, &nb);
    EXPECT_EQ(rc == 0, c.ok == 1) << c.valence << " " << c.charge << " " << c.mult;
    if (c.ok) {
      EXPECT_EQ(na, c.na);
      EXPECT_EQ(nb, c.nb);
      EXPECT_EQ(na + nb, c.valence - c.charge);
      EXPECT_EQ(na - nb, c.mult - 1);
    }
  }
}

TEST(FitDriver, EnergyWindowFactor) {
  double f = 0.0;
  EXPECT_EQ(qm_fit_window_factor(-76.0, -76.0, 0.5, &f), 0);
  EXPECT_EQ(f, 1.0);
  EXPECT_EQ(qm_fit_window_factor(-75.5, -76.0, 0.5, &f), 0);  // 0.5 hartree higher
  EXPECT_NEAR(f, std::exp(-1.0), 1e-15);
  EXPECT_EQ(qm_fit_window_factor(3.0, 9.0, 0.0, &f), 0);     // no window
  EXPECT_EQ(f, 1.0);
  EXPECT_EQ(qm_fit_window_factor(-500.0, 0.0, 0.5, &f), -1);  // exp(1000) overflows
  EXPECT_EQ(qm_fit_window_factor(NAN, 0.0, 0.5, &f), -1);
}

TEST(FitDriver, ParametersConcerningAMoleculeAndCosts) {
  // Three free parameters; the second has two names (a tie).
  std::vector<fit_param_rec> d(4);
  const int ranges[4][8] = {{8, 8, -1, -1, -1, -1, -1, -1},   // oxygen
                            {6, 6, 1, 1, -1, -1, -1, -1},     // a C-H pair
                            {7, 7, -1, -1, -1, -1, -1, -1},   // nitrogen (tie)
                            {1, 1, 1, 1, -1, -1, -1, -1}};    // two hydrogens
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) d[std::size_t(i)].q[k] = ranges[i][k];
  const int lists[4] = {0, 1, 3, 4};
  const int water[3] = {8, 1, 1}, methane_frag[2] = {6, 1}, ammonia[4] = {7, 1, 1, 1};
  EXPECT_EQ(qm_fit_molecule_np(d.data(), lists, 3, water, 3), 2);        // O; H-H
  EXPECT_EQ(qm_fit_molecule_np(d.data(), lists, 3, methane_frag, 2), 1);  // C-H
  EXPECT_EQ(qm_fit_molecule_np(d.data(), lists, 3, ammonia, 4), 2);       // N by the tie; H-H
  // qq = 0: every range cleared, every parameter concerns every molecule,
  // and the derivative cost is t1 (2 nf + 1).
  for (fit_param_rec& p : d)
    for (int& q : p.q) q = -1;
  for (const int* z : {water, methane_frag, ammonia}) EXPECT_EQ(qm_fit_molecule_np(d.data(), lists, 3, z, 2), 3);
  const double t1 = qm_fit_cost(3, 3, 1);
  EXPECT_DOUBLE_EQ(t1, 9e-6);
  EXPECT_DOUBLE_EQ(t1 * (2 * qm_fit_molecule_np(d.data(), lists, 3, water, 3) + 1), 7 * 9e-6);
  EXPECT_DOUBLE_EQ(qm_fit_cost(8, 3, 1), 5e-5 * 27);
  EXPECT_DOUBLE_EQ(qm_fit_cost(8, 3, 2), 5e-5 * 81);
  EXPECT_DOUBLE_EQ(qm_fit_cost(1, 4, 2), 1e-6 * 64);
}

} // namespace fit_driver_test
} // namespace talvero
