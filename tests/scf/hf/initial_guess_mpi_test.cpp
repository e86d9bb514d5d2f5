// The starting guess on every process count: a water dimer large enough for
// the collective products and eigen-solvers to split their work; the
// master's orbitals are S-orthonormal and diagonalise h + J of the model
// density (model-density guess) on any number of processes, and the
// minimal-basis guess is orthonormal with ascending virtual energies.
#include "scf/hf/initial_guess.hpp"

#include "../initial_guess_test_support.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace initial_guess_mpi_test {
namespace {

using test::StageAtom;
using dvec = std::vector<double>;

std::vector<StageAtom> water_dimer() {
  std::vector<StageAtom> atoms = test::kStageWater;
  for (StageAtom a : test::kStageWater) {
    a.x += 5.6;
    a.y += 0.4;
    atoms.push_back(a);
  }
  return atoms;
}

// Master: packed S and h + J(model density), built collectively.
void model_matrices(dvec& S, dvec& H, int& n) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  n = basis->nf;
  S.assign(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  H = S;
  int1e_overlap(S.data(), basis, 1e-12);
  int1e_kinetic(H.data(), basis, 1e-12);
  int1e_nuclear_attraction(H.data(), basis, mol, 1e-12);
  dvec a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  basis_rec* model = scf_guess_model_density_basis(mol, nullptr, a.data());
  const dvec c(static_cast<std::size_t>(model->nf), 1.0);
  int2e_coulomb_fit_jmat(H.data(), c.data(), basis, model, 1, 0.0, 1e-12);
  mem(mol, 0, -1);
}

TEST(InitialGuessMpi, ModelDensityAndMinimalBasisOnAnyProcessCount) {
  for (int type : {2, 1}) {
    SCOPED_TRACE(type);
    test::store_guess_inputs(water_dimer(), "cc-pVTZ", type, 10, 10);
    test::capture_stdout([] { scf_initial_guess(); });
    dvec S, H;
    int n = 0;
    model_matrices(S, H, n);
    ASSERT_EQ(n, 116);
    int ok = 1;
    if (run_state.master) {
      const dvec C = test::read_doubles(rec::Ca, static_cast<std::int64_t>(n) * n);
      const dvec e = test::read_doubles(rec::ea, n);
      const double orth = test::max_off_diag(test::sandwich(C, test::unpacked(S, n), n, n),
                                             nullptr, n);
      EXPECT_LT(orth, 1e-9);
      if (type == 2) {
        const double diag = test::max_off_diag(test::sandwich(C, test::unpacked(H, n), n, n),
                                               e.data(), n);
        EXPECT_LT(diag, 1e-8);
        for (int k = 1; k < n; ++k) EXPECT_LE(e[k - 1], e[k]);
      } else {
        // The 14 minimal-basis orbitals first, then the virtual complement.
        for (int k = 15; k < n; ++k) EXPECT_LE(e[k - 1], e[k]);
      }
      EXPECT_EQ(test::read_doubles(rec::Cb, static_cast<std::int64_t>(n) * n), C);
      EXPECT_EQ(test::read_doubles(rec::scf_Gmax, 1)[0], 1.0);
      ok = !::testing::Test::HasFailure();
    }
    message(&ok, 1, MSG_INT, 0, 'b');
    EXPECT_EQ(ok, 1);
  }
}

} // namespace
}  // namespace initial_guess_mpi_test
} // namespace talvero
