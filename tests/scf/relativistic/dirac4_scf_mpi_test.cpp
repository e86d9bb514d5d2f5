// The four-component SCF and its gradient on several processes: with the
// spinor integrals of a spin-free Hamiltonian they reproduce the
// non-relativistic Kohn-Sham energy and gradient of the same run.
#include "dirac4_spin_free.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace dirac4_scf_mpi_test {
namespace {

TEST(Dirac4ScfMpi, SpinFreeHamiltonianGivesTheNonRelativisticEnergyAndGradient) {
  test::dc4::SpinFreeWater w;
  const std::string out = w.iterate(40);
  const std::vector<double> G = w.four_component_gradient();
  if (!run_state.master) return;
  EXPECT_NE(out.find(" converged!"), std::string::npos) << out;
  EXPECT_NEAR(test::value<double>(rec::Energy), w.energy, 1e-9);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(G[k], w.gradient[k], 1e-8) << k;
}

} // namespace
}  // namespace dirac4_scf_mpi_test
} // namespace talvero
