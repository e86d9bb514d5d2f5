// The four-component SCF driver and its gradient with spinor integrals of a
// spin-free Hamiltonian (dirac4_spin_free.hpp) must reproduce the
// non-relativistic closed-shell Kohn-Sham energy and gradient of the same
// fitted path, which the program's own DFT job gives independently (its
// gradient is checked against central differences in the end-to-end tests;
// single-point energies here build the grid from the density of each SCF
// and carry grid steps too large for central differences of their own).
#include "dirac4_spin_free.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace dirac4_scf_test {
namespace {

using test::dc4::kRecords;
using test::dc4::kSpinFree;
using Vec = std::vector<double>;

class Dirac4Scf : public ::testing::Test, public test::dc4::SpinFreeWater {};

TEST_F(Dirac4Scf, SpinFreeHamiltonianGivesTheNonRelativisticEnergyAndGradient) {
  const std::string out = iterate(40);
  EXPECT_NE(out.find(" converged!"), std::string::npos) << out;
  EXPECT_NE(out.find(" It= 0: E="), std::string::npos);
  EXPECT_NEAR(test::value<double>(rec::Energy), energy, 1e-9) << out;
  // The scratch matrices are gone; density and energy-weighted density stay.
  for (const char* r : {rec::df4_S, rec::df4_F, rec::df4_C0, rec::df4_FI, rec::df4_GI})
    EXPECT_FALSE(rec_exists(r));
  for (const char* r : {rec::df4_D, rec::df4_W, rec::d, rec::fa, rec::invA, rec::grid_W})
    EXPECT_TRUE(rec_exists(r));

  // From converged spinors: one extrapolation and diagonalisation, then the
  // energy of the new spinors in iteration 1 ends the loop.
  const std::string again = iterate(40);
  EXPECT_NE(again.find(" converged!"), std::string::npos) << again;
  EXPECT_NE(again.find(" It= 1: E="), std::string::npos) << again;
  EXPECT_EQ(again.find(" It= 2: E="), std::string::npos) << again;
  EXPECT_NEAR(test::value<double>(rec::Energy), energy, 1e-9);

  const Vec G = four_component_gradient();
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(G[k], gradient[k], 1e-8) << k;
}

// An iteration limit of 0 runs no iteration and only forms the energy-
// weighted density of the given spinors; spinors that are not orthonormal
// stop the run with a message.
TEST_F(Dirac4Scf, IterationLimitZeroAndUnusableStart) {
  const std::string out = iterate(0);
  EXPECT_EQ(out.find("It="), std::string::npos) << out;
  const Vec W = test::read_doubles(rec::df4_W, ns * (ns + 1));
  rec_alloc(rec::test::t_W, 8 * ns * (ns + 1));
  scf_dc4_weighted_density(rec::test::t_W, "C4", rec::test::e4, scf.na + scf.nb, ns);
  EXPECT_EQ(W, test::read_doubles(rec::test::t_W, ns * (ns + 1)));

  const test::ChildResult r = test::run_in_child([&] {
    Vec C = test::read_doubles(rec::test::C4, 2 * ns * ns);
    for (double& x : C) x *= 1.5;
    test::write_doubles(rec::test::C4, C);
    scf_dc4_iterate(kRecords, scf.cutij[0], 1e-8, functional, scf.na + scf.nb, ns, 5, kSpinFree);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the starting spinors are not orthonormal"), std::string::npos) << r.out;
}

} // namespace
}  // namespace dirac4_scf_test
} // namespace talvero
