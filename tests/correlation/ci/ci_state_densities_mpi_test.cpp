// Level-space CI densities and Hamiltonian blocks on several processes equal
// the full-space densities of the same vectors and the operator-built
// Hamiltonian, whatever the process count.
#include "correlation/ci/ci_density_kernels.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/ci/ci_state_densities.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "ci_reference.hpp"
#include "records.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace ci_state_densities_mpi_test {
namespace {

// The same vectors take separate routes to the densities: through records, scattered into the full
// space, and, for the first root alone, as a packed matrix. Every process makes the library calls,
// but only the master fills the vectors and compares, so the early return comes after the last of
// those calls.
TEST(CiStateDensitiesMpi, DensitiesAndBlocksOnEveryProcessCount) {
  const int na = 3, nb = 2, n = 5, K = 2;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 43);
  const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
  const std::size_t D = map.full_index.size();
  const std::size_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
  dci_full_ci_args a;
  a.h = I.h.data();
  a.g = I.g.data();
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.M = 2;
  a.threshold = 1e-9;
  a.print = 0;
  a.space = run_state.master ? &map : nullptr;
  const dci_full_ci_result r = mcscf_full_ci_davidson(a);
  const int g = n * (n + 1) / 2;
  const std::size_t gg = static_cast<std::size_t>(g) * (g + 1) / 2;
  std::vector<double> f0(F, 0.0), f1(F, 0.0), G(D * (D + 1) / 2, 0.0);
  if (run_state.master) {
    rec_alloc(rec::test::ci_vec, 8 * static_cast<std::int64_t>(2 * D));
    test::write_doubles(rec::test::ci_vec, r.vectors);
    // The two bases hold the same determinants up to a sign, so each coefficient is multiplied by
    // it on the way. Here 55 level-space coefficients go into 100 full-space places, and
    // determinants above level K keep 0.
    for (std::size_t k = 0; k < D; ++k) {
      f0[map.full_index[k]] = map.sign[k] * r.vectors[k];
      f1[map.full_index[k]] = map.sign[k] * r.vectors[D + k];
    }
    // Lower triangle of c c^T for the first root, row by row: element (2, 1) is at 2 * 3 / 2 + 1 =
    // 4. Off-diagonal products are stored once, without a factor 2.
    for (std::size_t i = 0; i < D; ++i)
      for (std::size_t j = 0; j <= i; ++j) G[i * (i + 1) / 2 + j] = r.vectors[i] * r.vectors[j];
  }
  std::vector<double> R1(g), R2(gg), T1(g), T2(gg), M1(g), M2(gg);
  dci_full_density(f0.data(), f0.data(), R1.data(), R2.data(), na, nb, n);
  dci_full_density(f0.data(), f1.data(), T1.data(), T2.data(), na, nb, n);
  dci_density_from_matrix(G.data(), M1.data(), M2.data(), na, nb, n, K, 1);
  mcscf_dci_state_densities(1.0, 0.0, rec::test::ci_vec, rec::test::ci_da, rec::test::ci_db, rec::test::ci_d, rec::test::ci_p, 0, 0, na, nb, n, K);
  std::vector<double> d, P;
  if (run_state.master) {
    d = test::read_doubles(rec::test::ci_d, g);
    P = test::read_doubles(rec::test::ci_p, static_cast<std::int64_t>(gg));
  }
  // Vectors 0 and 1 give the transition densities, written to records of their own.
  mcscf_dci_state_densities(1.0, 0.0, rec::test::ci_vec, rec::test::ci_ta, rec::test::ci_tb, rec::test::ci_t, rec::test::ci_tp, 0, 1, na, nb, n, K);

  // Hamiltonian blocks.
  const test::DeterminantBasis b = test::determinant_basis(na, nb, n);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  std::vector<double> Fa(g), Fb(g);
  double eref = 0.0;
  dci_reference_fock(Fa.data(), Fb.data(), &eref, I.h.data(), I.g.data(), na, nb, n);
  const dci_level_tables_rec lt = dci_level_space_tables(na, nb, n, K);
  // One alpha and one beta excitation: (3 * 2) * (2 * 3) = 36 determinants.
  const int p = 1, q = 1, N = lt.alpha_count()[p] * lt.beta_count()[q], o = lt.offset(p, q);
  std::vector<double> B(static_cast<std::size_t>(N) * N);
  dci_hmat_same_block(B.data(), Fa.data(), Fb.data(), I.g.data(), na, nb, n, p, q);
  if (!run_state.master) return;

  // Both sides come from the same vectors, so 1e-12 can be asked for although the solver's
  // threshold is only 1e-9.
  for (int k = 0; k < g; ++k) {
    EXPECT_NEAR(d[k], R1[k], 1e-12);
    EXPECT_NEAR(M1[k], R1[k], 1e-12);
  }
  for (std::size_t k = 0; k < gg; ++k) {
    EXPECT_NEAR(P[k], R2[k], 1e-12);
    EXPECT_NEAR(M2[k], R2[k], 1e-12);
  }
  const std::vector<double> t = test::read_doubles(rec::test::ci_t, g), tp = test::read_doubles(rec::test::ci_tp, static_cast<std::int64_t>(gg));
  for (int k = 0; k < g; ++k) EXPECT_NEAR(t[k], T1[k], 1e-12);
  for (std::size_t k = 0; k < gg; ++k) EXPECT_NEAR(tp[k], T2[k], 1e-12);
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      // H is indexed by the full-space position directly, which requires determinant_basis to list
      // its determinants in that same order.
      const std::size_t fi = map.full_index[o + i], fj = map.full_index[o + j];
      // B is stored by columns and measured from the reference energy, so eref comes off the
      // diagonal elements alone.
      EXPECT_NEAR(B[i + std::size_t(N) * j],
                  map.sign[o + i] * map.sign[o + j] * H[fi * F + fj] - (i == j ? eref : 0.0), 1e-12);
    }
}

} // namespace
}  // namespace ci_state_densities_mpi_test
} // namespace talvero
