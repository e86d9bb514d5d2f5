// Test cycle of the four-component test SCF on a hydrogen-like ion: the
// set-up solves the one-electron Dirac problem (lowest level the Dirac 1s
// energy), and the first iteration forms the density of the test spinors
// and goes on to the operator build, which stops here for want of the
// exchange-correlation records of a DFT run (the whole cycle runs end to
// end after the Dirac-Coulomb Kohn-Sham SCF).
#include "scf/relativistic/dirac_test_cycle.hpp"

#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace dirac_test_cycle_test {
namespace {

constexpr double kC = 137.035999084;

TEST(DiracTestCycle, SetUpSolvesTheIonAndTheCyclePassesTheDensity) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(64, 64);
    const int Z = 10;
    test::store_model_molecule({Z}, {0.0, 0.0, 0.0});
    molecule_rec* mol = mol_load(0, rec::Molecule);
    mol->charge[0] = Z;
    mol_store(rec::Molecule, mol);
    std::vector<shell_input_rec> shells, fit_shells;
    for (int k = 0; k < 24; ++k)
      shells.push_back(test::shell_input(0, {Z * Z * 0.01 * std::pow(2.5, k)}, {1.0}, {1.0, 1.0}));
    for (int k = 0; k < 4; ++k)
      fit_shells.push_back(test::shell_input(0, {std::pow(3.0, k)}, {1.0}));
    const int index = 0;
    const shell_set_rec* set = bas_shell_set_build(shells.data(), 24, 1);
    basis_rec* basis = bas_build(1, &index, &set, mol->coords);
    basis->c137 = kC;
    bas_store(rec::Basis, basis);
    const shell_set_rec* fit_set = bas_shell_set_build(fit_shells.data(), 4, 0);
    bas_store(rec::Basis2, bas_build(1, &index, &fit_set, mol->coords));
    mem(mol, 0, -1);
    test::write_doubles(rec::fa, std::vector<double>(4, 0.0));
    scf_dc_test_cycle(kC, 24, 1);
  });
  EXPECT_EQ(r.status, 1);
  const std::size_t e = r.out.find("e:"), i = r.out.find("I=0");
  EXPECT_NE(e, std::string::npos) << r.out;
  EXPECT_NE(i, std::string::npos) << r.out;
  EXPECT_LT(e, i);
  EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("read 'functional'", i), std::string::npos) << r.out;
  // The first energy printed after "e:": the Dirac 1s level of Z = 10.
  const double a = 10.0 / kC, exact = kC * kC * (std::sqrt(1.0 - a * a) - 1.0);
  const double first = std::stod(r.out.substr(e + 2));
  EXPECT_NEAR(first, exact, 1e-5 * std::fabs(exact));
}

} // namespace
}  // namespace dirac_test_cycle_test
} // namespace talvero
