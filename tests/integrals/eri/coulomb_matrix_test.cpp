// The reference Coulomb matrix against the contraction of the in-core
// integral array (two independent densities, the result added to what the
// caller passed), and a single atom.
#include "integrals/eri/coulomb_matrix.hpp"

#include "../stage_test_support.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "stored_jk_test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace coulomb_matrix_test {
namespace {

// Each geometry is stored as input records and loaded back as a molecule and a basis. The full
// in-core integral array is then built and contracted explicitly with two random densities. One
// call of the driver handles both densities together, and each half of its output is compared
// element by element with its own reference.
TEST(CoulombMatrix, TwoDensitiesMatchTheInCoreContraction) {
  for (const auto& atoms : {std::vector<test::StageAtom>{{8, 0.0, 0.0, 0.0}},
                            std::vector<test::StageAtom>(test::kStageWater)}) {
    test::init_runtime(64, 64);
    test::store_stage_inputs(atoms, "cc-pVDZ");
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    const int n = basis->nf;
    // U counts the packed pairs i >= j, and the integrals are in turn packed over pairs of pairs:
    // n = 2 gives U = 3 and 6 integrals.
    const std::int64_t U = std::int64_t(n) * (n + 1) / 2;
    std::vector<double> ints(U * (U + 1) / 2);
    int2e_eri_full_incore(basis, ints.data(), 1e-14);
    const test::SymTensor t = test::tensor_of_incore(ints, basis->shell_first, basis->nshell);
    const auto D0 = test::random_packed(n, 1), D1 = test::random_packed(n, 2);
    std::vector<double> D(D0);
    D.insert(D.end(), D1.begin(), D1.end());
    // The nonzero start value exposes a driver that overwrites J instead of adding to it. Set 1
    // begins at element U, as in D.
    std::vector<double> J(2 * U, 0.5);
    gint_coulomb_matrix_2c(J.data(), D.data(), basis, 2, 1e-15);
    const auto J0 = test::coulomb_explicit(t, D0), J1 = test::coulomb_explicit(t, D1);
    for (std::int64_t k = 0; k < U; ++k) {
      ASSERT_NEAR(J[k], 0.5 + J0[k], 1e-10) << atoms.size() << " atoms, set 0 at " << k;
      ASSERT_NEAR(J[U + k], 0.5 + J1[k], 1e-10) << atoms.size() << " atoms, set 1 at " << k;
    }
    // mol was loaded before basis, so releasing the stack down to mol ends the life of both.
    mem(mol, 0, -1);
  }
}

} // namespace
}  // namespace coulomb_matrix_test
} // namespace talvero
