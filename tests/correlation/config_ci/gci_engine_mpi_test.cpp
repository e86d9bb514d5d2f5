// Configuration-class CI engine on several processes: the element lists of
// all processes together, the sigma vectors, the diagonal and both Davidson
// iterations equal the operator-built Hamiltonian whatever the process
// count (the work is dealt by determinant index); so do the list built
// from the full determinant lists, column by column, and the packed matrix
// and the diagonal over those lists.
#include "correlation/config_ci/gci_engine.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "gci_reference.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace gci_engine_mpi_test {
namespace {

using i64 = std::int64_t;

// Every process runs the same calls in the same order, and the results are compared with the dense
// f.H on the master alone. The seven numbers passed to make fix the space and the random
// integrals.
TEST(GciEngineMpi, ListSigmaAndRootsOnEveryProcessCount) {
  const test::Fixture f = test::make(2, 2, 1, 1, 3, 4, 23);
  const gci_engine_args a = test::engine(f);
  // F is the end of the first class, so it is the size of the reference block handed to the list
  // solver.
  const i64 NT = f.NT, F = f.t.NT[1];
  // Every process's elements, summed into one dense matrix on the master.
  const i64 nh = corr_gci_build_matrix(rec::ci_HI, a);
  const std::vector<test::ListElement> list = test::read_element_list(rec::ci_HI);
  std::vector<double> S(static_cast<std::size_t>(NT * NT), 0.0);
  std::vector<double> count(1, double(list.size()));
  for (const test::ListElement& e : list) {
    // An element belongs to the process given by its higher index: with 3 processes, higher = 7
    // lies on rank 7 % 3 = 1.
    EXPECT_EQ(e.higher % run_state.nproc, run_state.rank);
    // Adding instead of assigning makes an element stored twice, on one process or on two, show up
    // as a doubled value.
    S[e.higher * NT + e.lower] += e.value;
    if (e.lower != e.higher) S[e.lower * NT + e.higher] += e.value;
  }
  // Before this sum S holds only the local share; afterwards the master's copy is the full matrix.
  message(S.data(), static_cast<int>(S.size()), MSG_DOUBLE, 0, '+');
  message(count.data(), 1, MSG_DOUBLE, 0, '+');

  std::vector<double> x(static_cast<std::size_t>(NT));
  // A formula in k gives every process the same vector without a message; k = 3 gives 111 % 101 =
  // 10, hence -0.4.
  for (i64 k = 0; k < NT; ++k) x[k] = 0.01 * double((k * 37) % 101) - 0.5;
  rec_write(rec::test::gci_x, 0, x.data(), 8 * NT);
  rec_alloc(rec::test::gci_y, 8 * NT);
  rec_alloc(rec::test::gci_w, 8 * NT);
  rec_alloc(rec::test::gci_d, 8 * NT);
  corr_gci_sigma(rec::test::gci_y, rec::test::gci_x, a, 0, 0);
  // The same product with the inactive orbitals folded.
  std::vector<int> Kf(static_cast<std::size_t>(f.t.NTf.back() * (1 + 1 + 4)));
  // These six numbers must repeat the ones given to make, or the table would describe another
  // space than the engine arguments.
  corr_gci_class_tables(nullptr, nullptr, Kf.data(), 2, 2, 1, 1, 3, 4);
  rec_write(rec::ci_Kf, 0, Kf.data(), 4 * i64(Kf.size()));
  rec_alloc(rec::test::gci_z, 8 * NT);
  corr_gci_sigma_closed(rec::test::gci_z, rec::test::gci_x, a, rec::ci_Kf, 2, 0, 0);
  corr_sparse_sigma(rec::ci_HI, rec::test::gci_x, rec::test::gci_w, 0, 1, NT);
  corr_gci_diagonal(rec::test::gci_d, a);
  rec_alloc(rec::ci_T, 8 * 2 * NT);
  rec_alloc(rec::ci_E, 8 * 2);
  // Slots 0 and 1 take the energies of the engine solver, slots 2 and 3 those of the list solver.
  std::vector<double> E(4);
  gci_solver_args s;
  s.e = a;
  s.T = rec::ci_T;
  s.E = rec::ci_E;
  s.eps = 1e-9;
  s.n = 2;
  corr_gci_davidson(s);
  // The next solver writes to the same energy record, so the first pair has to be read out before
  // it runs.
  if (run_state.master) rec_read(rec::ci_E, 0, E.data(), 16);
  mcscf_ci_list_davidson(rec::ci_HI, rec::ci_T, rec::ci_E, 0.0, 1e-9, 2, NT, F);
  if (run_state.master) rec_read(rec::ci_E, 0, E.data() + 2, 16);
  // Only the master continues, so a call that needs all processes must stay above this line.
  if (!run_state.master) return;
  EXPECT_EQ(i64(count[0]), nh);
  for (i64 k = 0; k < NT * NT; ++k) ASSERT_NEAR(S[k], f.H[k], 1e-12);
  std::vector<double> y(x.size()), w(x.size()), d(x.size()), z(x.size());
  rec_read(rec::test::gci_y, 0, y.data(), 8 * NT);
  rec_read(rec::test::gci_z, 0, z.data(), 8 * NT);
  rec_read(rec::test::gci_w, 0, w.data(), 8 * NT);
  rec_read(rec::test::gci_d, 0, d.data(), 8 * NT);
  for (i64 i = 0; i < NT; ++i) {
    double r = 0.0;
    for (i64 j = 0; j < NT; ++j) r += f.H[i * NT + j] * x[j];
    EXPECT_NEAR(y[i], r, 1e-11);
    EXPECT_NEAR(z[i], r, 1e-11);
    EXPECT_NEAR(w[i], r, 1e-11);
    EXPECT_NEAR(d[i], f.H[i * NT + i], 1e-12);
  }
  // Packed lower triangle by rows: element (i, j) with j <= i sits at i(i+1)/2 + j, so (2, 1) is
  // entry 4.
  std::vector<double> P(static_cast<std::size_t>(NT * (NT + 1) / 2));
  for (i64 i = 0; i < NT; ++i)
    for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = f.H[i * NT + j];
  std::vector<double> V(static_cast<std::size_t>(NT * NT)), ev(static_cast<std::size_t>(NT));
  eig_sym(P.data(), V.data(), ev.data(), static_cast<int>(NT));
  // k % 2 checks both solvers against the same two lowest roots, which relies on ascending
  // eigenvalues.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(E[k], ev[k % 2], 1e-9) << k;
}

TEST(GciEngineMpi, DeterminantListMatrixColumnByColumn) {
  // Seed 29 is used again below to draw the integrals for the packed builder; the two must agree
  // for f.H to remain its reference.
  const test::Fixture f = test::make(2, 2, 1, 1, 3, 4, 29);
  const i64 NT = f.NT;
  const int la = f.t.la(), lb = f.t.lb();
  // Each determinant is a row of la + lb four-byte orbital indices, alpha first.
  rec_write(rec::ci_Kn, 0, f.Kn.data(), 4 * i64(f.Kn.size()));
  corr_gci_sparse_matrix(rec::ci_HI, rec::ci_Fm, rec::ci_Rmm, rec::ci_Kn, f.n, la, lb, NT);
  std::vector<double> S(static_cast<std::size_t>(NT * NT), 0.0);
  // Starting at -1 lets the first element sit at position 0 and still pass the strict comparison.
  i64 last = -1;
  for (const test::ListElement& e : test::read_element_list(rec::ci_HI)) {
    ASSERT_LE(e.lower, e.higher);
    EXPECT_EQ(e.higher % run_state.nproc, run_state.rank);
    // With NT = 10, elements (3, 1) and (3, 3), higher index first, map to 31 and 33. A strict
    // increase proves the order and rules out duplicates, while columns held by other processes
    // merely leave gaps.
    const i64 at = i64(e.higher) * NT + e.lower; // columns, then rows ascending
    EXPECT_GT(at, last);
    last = at;
    S[e.higher * NT + e.lower] += e.value;
    if (e.lower != e.higher) S[e.lower * NT + e.higher] += e.value;
  }
  message(S.data(), static_cast<int>(S.size()), MSG_DOUBLE, 0, '+');
  std::vector<double> x(static_cast<std::size_t>(2 * NT));
  // Two vectors lie back to back, vector v starting at v * NT, so a mix-up between them changes
  // the products.
  for (i64 k = 0; k < 2 * NT; ++k) x[k] = 0.01 * double((k * 53) % 97) - 0.45;
  rec_write(rec::test::gci_x, 0, x.data(), 8 * 2 * NT);
  rec_alloc(rec::test::gci_w, 8 * 2 * NT);
  corr_sparse_sigma(rec::ci_HI, rec::test::gci_x, rec::test::gci_w, 0, 2, NT);
  if (run_state.master) {
    for (i64 k = 0; k < NT * NT; ++k) ASSERT_NEAR(S[k], f.H[k], 1e-12) << k / NT << "," << k % NT;
    std::vector<double> w(x.size());
    rec_read(rec::test::gci_w, 0, w.data(), 8 * 2 * NT);
    for (int v = 0; v < 2; ++v)
      for (i64 i = 0; i < NT; ++i) {
        double r = 0.0;
        for (i64 j = 0; j < NT; ++j) r += f.H[i * NT + j] * x[v * NT + j];
        EXPECT_NEAR(w[v * NT + i], r, 1e-11);
      }
  }
  // The explicit builders over the same lists: the packed matrix from the
  // master's lists and integrals alone, and the diagonal record.
  const test::ActiveIntegrals I = test::random_active_integrals(f.n, 29);
  const bool m = run_state.master != 0;
  std::vector<double> H(static_cast<std::size_t>(NT * (NT + 1) / 2), 0.0);
  // All processes make the call, but the others pass null pointers, so the builder has to take its
  // input from the master.
  corr_det_matrix_packed(H.data(), {m ? I.h.data() : nullptr, m ? I.g.data() : nullptr,
                                    m ? f.Kn.data() : nullptr, f.n, la, lb, NT});
  rec_alloc(rec::test::gci_d, 8 * NT);
  corr_det_diagonal_record(rec::test::gci_d, rec::ci_Fm, rec::ci_Rmm, rec::ci_Kn, f.n, la, lb,
                           NT);
  if (m) {
    std::vector<double> d(static_cast<std::size_t>(NT));
    rec_read(rec::test::gci_d, 0, d.data(), 8 * NT);
    for (i64 i = 0; i < NT; ++i) {
      EXPECT_NEAR(d[i], f.H[i * NT + i], 1e-12);
      for (i64 j = 0; j <= i; ++j) ASSERT_NEAR(H[i * (i + 1) / 2 + j], f.H[i * NT + j], 1e-12);
    }
  }
  // All processes reach these frees, because the master's checks sit in a block without an early
  // return.
  rec_free(rec::test::gci_d);
  rec_free(rec::test::gci_w);
  rec_free(rec::test::gci_x);
  rec_free(rec::ci_HI);
  rec_free(rec::ci_Kn);
}

} // namespace
}  // namespace gci_engine_mpi_test
} // namespace talvero
