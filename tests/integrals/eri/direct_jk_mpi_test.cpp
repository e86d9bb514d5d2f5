// Integral-direct Coulomb and exchange, and the reference Coulomb matrix, on
// several processes against the stored-integral builds of the same
// densities (computed and stored by the processes in their own way), also
// with the atom pairs dealt by the work of a previous build, and
// the ladder term over pair records dealt
// over the processes against the explicit contraction.
#include "integrals/eri/direct_jk.hpp"

#include "../stage_test_support.hpp"
#include "integrals/eri/coulomb_matrix.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/message.hpp"
#include "stored_jk_test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero {
namespace direct_jk_mpi_test {
namespace {

double max_diff(const char* a, const char* b, std::int64_t n) {
  const auto x = test::read_doubles(a, n), y = test::read_doubles(b, n);
  double m = 0.0;
  for (std::int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i] - y[i]));
  return m;
}

TEST(DirectJkMpi, MatchesStoredBuildsOnEveryProcessCount) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  int n = 0;
  if (run_state.master) rec_read(rec::Nbasis, 0, &n, 4);
  message(&n, 1, MSG_INT, 0, 'b');
  const std::int64_t np = std::int64_t(n) * (n + 1) / 2;
  test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-12, 1, 1); });
  if (run_state.master) {
    const auto A = test::random_packed(n, 3), B = test::random_packed(n, 4);
    rec_write(rec::test::dA, 0, A.data(), 8 * np);
    rec_write(rec::test::dB, 0, B.data(), 8 * np);
  }
  int2e_stored_jk(rec::test::sJ, rec::test::sK, rec::test::dA, rec::VNNNN, n);
  int2e_stored_jk_uhf(rec::test::uJ, rec::test::uKa, rec::test::uKb, rec::test::dA, rec::test::dB, rec::VNNNN, n);
  const int P = run_state.nproc;
  std::vector<std::int64_t> blocks(P + 1), ints(P + 1);
  gint_direct_jk(rec::Molecule, rec::Basis, rec::test::dA, rec::test::dB, rec::dJ, rec::test::dK, 1e-12, rec::test::dKb, rec::QNN, blocks.data(),
                 ints.data(), 1);
  // Every process holds the counts; the total is the sum of the shares.
  std::vector<std::int64_t> master_counts = blocks;
  message(master_counts.data(), P + 1, MSG_LONG, 0, 'b');
  EXPECT_EQ(blocks, master_counts);
  EXPECT_EQ(blocks[P], std::accumulate(blocks.begin(), blocks.begin() + P, std::int64_t{0}));
  EXPECT_GT(ints[P], 0);
  gint_direct_jk(rec::Molecule, rec::Basis, rec::test::dA, rec::test::dB, rec::test::oJ, rec::test::oKa, 1e-12, rec::test::oKb, rec::QNN, blocks.data(),
                 ints.data(), 0);
  // Dealt by the work of a previous build: the first call records it, the
  // second deals by it; the same work on every process, the same matrices.
  std::vector<std::int64_t> work;
  for (int pass = 0; pass < 2; ++pass)
    gint_direct_jk(rec::Molecule, rec::Basis, rec::test::dA, rec::test::dB, rec::test::wJ, rec::test::wK, 1e-12,
                   rec::test::wKb, rec::QNN, blocks.data(), ints.data(), 1, 0.0, &work);
  if (P > 1) {
    ASSERT_FALSE(work.empty());
    std::vector<std::int64_t> master_work = work;
    message(master_work.data(), static_cast<int>(work.size()), MSG_LONG, 0, 'b');
    EXPECT_EQ(work, master_work);
  }
  // The reference Coulomb matrix of the same density: half the stored J.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  std::vector<double> D(np), Jref(np, 0.0);
  if (run_state.master) rec_read(rec::test::dA, 0, D.data(), 8 * np);
  gint_coulomb_matrix_2c(Jref.data(), D.data(), basis, 1, 1e-15);
  mem(mol, 0, -1);
  if (run_state.master) {
    const auto sJ = test::read_doubles(rec::test::sJ, np);
    for (std::int64_t k = 0; k < np; ++k) ASSERT_NEAR(2 * Jref[k], sJ[k], 1e-9) << k;
    EXPECT_LT(max_diff(rec::dJ, rec::test::sJ, np), 1e-9) << P;
    EXPECT_LT(max_diff(rec::test::dK, rec::test::sK, np), 1e-9) << P;
    EXPECT_LT(max_diff(rec::test::wJ, rec::test::sJ, np), 1e-9) << P;
    EXPECT_LT(max_diff(rec::test::wK, rec::test::sK, np), 1e-9) << P;
    EXPECT_LT(max_diff(rec::test::oJ, rec::test::uJ, np), 1e-9) << P;
    EXPECT_LT(max_diff(rec::test::oKa, rec::test::uKa, np), 1e-9) << P;
    EXPECT_LT(max_diff(rec::test::oKb, rec::test::uKb, np), 1e-9) << P;
  }
}

// Symmetric ladder term with the pair records dealt over the processes
// (column i on process i mod P) and the integral record split among them.
TEST(DirectJkMpi, LadderTermOverDealtPairRecords) {
  test::init_runtime(64, 64);
  const test::SymTensor t = test::make_sym_tensor({1, 3, 5, 3}, 17);
  const int N = t.N, P = run_state.nproc, me = run_state.rank;
  const std::size_t n2 = std::size_t(N) * N;
  test::write_sym_record("lV", t, [&](int k) { return k % P == me; });
  const int a = 3;
  auto X = [&](int j, int i) { return test::random_vec(n2, 100 + 10 * j + i); };
  const int columns = me < a ? (a - 1 - me) / P + 1 : 0;
  if (columns > 0) rec_alloc(rec::test::lX, 8 * std::int64_t(n2) * a * columns);
  for (int i = me; i < a; i += P)
    for (int j = 0; j < a; ++j) {
      const auto x = X(j, i);
      rec_write(rec::test::lX, 8 * std::int64_t(n2) * ((i / P) * a + j), x.data(), 8 * std::int64_t(n2));
    }
  int2e_stored_ladder(rec::test::lY, rec::test::lX, rec::test::lV, a, a, 1);
  for (int i = me; i < a; i += P)
    for (int j = 0; j < a; ++j) {
      // Place (j, i) holds Y^ji for j < i and the transpose of Y^ij for j >= i.
      const int r = j < i ? j : i, c = j < i ? i : j;
      const auto x = X(r, c);
      std::vector<double> want(n2, 0.0), got(n2);
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q)
          for (int u = 0; u < N; ++u)
            for (int v = 0; v < N; ++v) want[p + q * N] += t(p, u, q, v) * x[u + v * N];
      rec_read(rec::test::lY, 8 * std::int64_t(n2) * ((i / P) * a + j), got.data(), 8 * std::int64_t(n2));
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) {
          const double w = j < i ? want[p + q * N] : want[q + p * N];
          ASSERT_NEAR(got[p + q * N], w, 1e-11) << "pair " << j << "," << i << " on " << me;
        }
    }
}

} // namespace
}  // namespace direct_jk_mpi_test
} // namespace talvero
