// The one-electron derivative self-check on several processes: water's
// derivative matrices agree with the differences, and a perturbed matrix
// fails the check on every process, whatever the process count.
#include "selfcheck/scf_derivative_checks.hpp"

#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/response/hessian_one_electron.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace scf_derivative_checks_mpi_test {
namespace {

TEST(ScfDerivativeChecksMpi, OneElectronCheckPassesAndAPerturbedMatrixFailsEverywhere) {
  // Water with s, p on oxygen and s on hydrogen: 6 functions.
  const int n = 6, n3 = 9;
  const std::int64_t np = n * (n + 1) / 2;
  std::vector<double> reference;
  if (run_state.master) {
    using test::shell_input;
    reference = test::store_molecule_and_basis(
        "$molecule cartesian\n 8 0 0 0.12\n 1 0 0.76 -0.47\n 1 0.1 -0.74 -0.5\n$end\n",
        {{shell_input(0, {6.0, 1.1}, {0.5, 0.6}), shell_input(1, {1.3}, {1.0})},
         {shell_input(0, {1.2, 0.3}, {0.7, 0.4})}},
        {0, 1, 1});
  }
  double worst = 1.0;
  test::capture_stdout(
      [&] { worst = scf_check_one_electron_derivs(rec::Molecule, no_record, rec::Basis, 1e-14, n); });
  EXPECT_LT(worst, 1e-6);

  scf_deriv1_one_electron(rec::Molecule, rec::Basis, no_record, no_record, rec::Hx_tmp, 0, 1e-14, 0);
  if (run_state.master) {
    std::vector<double> hx = test::read_doubles(rec::Hx_tmp, n3 * np);
    hx[4 * np + 3] -= 1e-3;
    test::write_doubles(rec::Hx_tmp, hx);
  }
  test::capture_stdout([&] {
    worst = scf_check_one_electron_deriv_matrices(rec::Molecule, no_record, rec::Basis, rec::Hx_tmp,
                                                  1e-14, n);
  });
  EXPECT_NEAR(worst, 1e-3, 1e-6);
  if (!run_state.master) return;
  rec_free(rec::Hx_tmp);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  EXPECT_EQ(std::vector<double>(mol->coords, mol->coords + n3), reference);
  mem(mol, 0, -1);
}

} // namespace
}  // namespace scf_derivative_checks_mpi_test
} // namespace talvero
