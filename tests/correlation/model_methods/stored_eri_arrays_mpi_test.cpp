// The packed array of the stored integral records of several processes:
// the quartets dealt over the processes (by running number, a process may
// hold none) give the array of the whole tensor on the master, whatever
// the process count; records of real integrals (H2) give the integrals of
// the independent quadrature reference; a record without blocks gives zeros.
#include "correlation/model_methods/stored_eri_arrays.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "../../integrals/stage_test_support.hpp"
#include "magnetic_eri_reference.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/message.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace stored_eri_arrays_mpi_test {

using i64 = std::int64_t;

// The master's expanded array of the record against the tensor.
void expect_array_of(const test::SymTensor& t, double tolerance) {
  const i64 n = t.N, np = n * (n + 1) / 2, size = np * (np + 1) / 2;
  if (run_state.master) rec_alloc(rec::ci_Vnnnn, 8 * size);
  mcm_load_packed_eri(rec::ci_Vnnnn, rec::VNNNN, 1);
  if (!run_state.master) return;
  std::vector<double> got(size);
  rec_read_as(rec::ci_Vnnnn, got.data(), size);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s)
          ASSERT_NEAR(got[test::tri_index(int(test::tri_index(p, q)), int(test::tri_index(r, s)))],
                      t(p, q, r, s), tolerance)
              << p << q << r << s << ", processes " << run_state.nproc;
  rec_free(rec::ci_Vnnnn);
}

TEST(StoredEriArraysMpi, DealtQuartetsSumToTheWholeArray) {
  const test::SymTensor t = test::make_sym_tensor({1, 3, 2, 1}, 5);
  const int rank = run_state.rank, P = run_state.nproc;
  test::write_sym_record(rec::VNNNN, t, [rank, P](int k) { return k % P == rank; });
  expect_array_of(t, 1e-15);
  rec_free(rec::VNNNN);

  test::write_sym_record(rec::VNNNN, t, [](int) { return false; });
  test::SymTensor zero = t;
  std::fill(zero.T.begin(), zero.T.end(), 0.0);
  expect_array_of(zero, 0.0);
}

// The magnetic records of the processes: the master's pair-by-pair arrays
// are the sum of the slow expansions of every process's own record.
TEST(StoredEriArraysMpi, MagneticRecordsSumOverTheProcesses) {
  const std::vector<test::StageAtom> h2o = {
      {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};
  test::store_stage_inputs(h2o, "STO-3G");
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, rec::VhNNNN, 0, 1e-14,
                        1, 1);
  });
  const int n = 7;
  const i64 size = 3 * i64(n * (n + 1) / 2) * (n * (n + 1) / 2);
  std::vector<double> want = test::magnetic_pair_arrays_reference(rec::VhNNNN, n);
  message_long(want.data(), size, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_alloc(rec::tmp_Vh, 8 * size);
  mcm_load_magnetic_eri(rec::tmp_Vh, rec::VhNNNN, 1);
  if (run_state.master) {
    std::vector<double> got(size);
    rec_read_as(rec::tmp_Vh, got.data(), size);
    double largest = 0.0;
    for (i64 k = 0; k < size; ++k) {
      ASSERT_NEAR(got[k], want[k], 1e-14) << k << ", processes " << run_state.nproc;
      largest = std::max(largest, std::fabs(want[k]));
    }
    EXPECT_GT(largest, 0.1);
    rec_free(rec::tmp_Vh);
  }
  rec_free(rec::VhNNNN);
  rec_free(rec::VNNNN);
}

TEST(StoredEriArraysMpi, RecordsOfHydrogenGiveTheReferenceIntegrals) {
  // H2 in 6-31G**: s and p shells on both atoms.
  const std::vector<test::StageAtom> h2 = {{1, 0.0, 0.1, 0.0}, {1, 0.2, -0.1, 1.4}};
  test::store_stage_inputs(h2, "6-31G**");
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1,
                        1);
  });
  test::SymTensor ref;
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    ref = test::reference_tensor(basis);
    mem(mol, 0, -1);
  }
  int n = ref.N;
  message(&n, 1, MSG_INT, 0, 'b');
  ref.N = n;
  if (!run_state.master) ref.T.assign(std::size_t(n) * n * n * n, 0.0);
  expect_array_of(ref, 1e-11);
}

} // namespace stored_eri_arrays_mpi_test
} // namespace talvero
