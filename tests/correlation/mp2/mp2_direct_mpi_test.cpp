// Integral-direct MP2 pair energies on any process count equal the MP2
// energy of the same orbitals over the stored integrals (first-index
// slabs), for all-electron and frozen-core ranges; the sort also with
// windows of one orbital.
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/half_transformed_stage.hpp"
#include "correlation/mp2/mp2_pair_energies.hpp"
#include "correlation/mp2/pair_block_sort.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "runtime/message.hpp"
#include "correlation/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace mp2_direct_mpi_test {
namespace {

using i64 = std::int64_t;

TEST(Mp2DirectMpi, EqualsStoredIntegralPairEnergies) {
  test::init_runtime(64, 256);
  test::store_stage_inputs(test::kStageWater, "6-31G*");
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  int N = 0;
  if (run_state.master) rec_read(rec::Nbasis, 0, &N, 4);
  message(&N, 1, MSG_INT, 0, 'b');
  const int nocc = 5;
  if (run_state.master) {
    // Orthonormality plays no part in either path: random orbitals.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> C(i64(N) * N), e(N);
    for (double& x : C) x = u(gen);
    for (int p = 0; p < N; ++p) e[p] = p < nocc ? -1.3 + 0.2 * p : 0.3 + 0.05 * (p - nocc);
    rec_write(rec::Ca, 0, C.data(), 8 * i64(N) * N);
    rec_write(rec::ea, 0, e.data(), 8 * i64(N));
  }
  for (int nc : {0, 1}) {
    const int n = nocc - nc;
    dcc_transform_ao_eri_first_index(rec::Rnnna, rec::VNNNN, rec::Ca, N, nc, n);
    double stored = 0.0;
    mcscf_mp2_energy_half_transformed(rec::Rnnna, rec::Ca, rec::ea, &stored, nc, n, 0, N);
    rec_free(rec::Rnnna);
    i64 blocks[5], values[5];
    half_transformed_args h;
    h.molecule = rec::Molecule;
    h.basis = rec::Basis;
    h.output = rec::Ronon;
    h.coefficients = rec::Ca;
    h.estimates = rec::QNN;
    h.blocks = blocks;
    h.values = values;
    h.threshold = 1e-13;
    h.first = nc;
    h.n = n;
    mcscf_half_transformed_integrals_stage(h);
    for (long long window : {1LL << 22, 1LL}) {
      lri_local_mp2_pair_blocks(rec::Rnono, rec::Ronon, n, window);
      double direct = 0.0;
      mcscf_mp2_energy_pair_blocks(rec::Rnono, rec::Ca, rec::ea, &direct, nc, n);
      rec_free(rec::Rnono);
      if (run_state.master) {
        EXPECT_NEAR(direct, stored, 1e-10) << nc << " " << window;
      }
    }
    rec_free(rec::Ronon);
    if (run_state.master) {
      i64 sum = 0;
      for (int p = 0; p < run_state.nproc; ++p) sum += blocks[p];
      EXPECT_EQ(sum, blocks[run_state.nproc]);
    }
  }
}

// Three atom pairs with equal value counts go round the processes, ties to
// the lower process number, on every process count.
TEST(Mp2DirectMpi, PairBalanceTiesGoToTheLowerProcess) {
  const int shell_first[] = {0, 1, 2}, atom_first_shell[] = {0, 1, 2};
  const double s[] = {1.0, 1.0};
  int owner[3];
  const int P = run_state.nproc;
  std::vector<i64> blocks(P), values(P);
  mcscf_half_transformed_pair_balance(s, shell_first, atom_first_shell, owner, blocks.data(),
                                      values.data(), 0.5, 1, 2, 2);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(owner[k], k % P) << k;
  for (int p = 0; p < P; ++p) EXPECT_EQ(values[p], (3 - p + P - 1) / P) << p;
}

} // namespace
}  // namespace mp2_direct_mpi_test
} // namespace talvero
