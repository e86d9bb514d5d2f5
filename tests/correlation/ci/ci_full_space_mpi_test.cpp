// Full-space CI kernels on several processes: sigma, diagonal, S^2 and the
// explicit Hamiltonian and S^2 matrices and the densities on the
// master equal the operator-built references, and the Davidson roots equal
// the dense eigenvalues, whatever the process count.
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace ci_full_space_mpi_test {
namespace {

TEST(CiFullSpaceMpi, KernelsAndRootsOnEveryProcessCount) {
  // The space has 10 alpha times 10 beta strings, so F = 100.
  const int na = 3, nb = 2, n = 5;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 41);
  const test::DeterminantBasis b = test::determinant_basis(na, nb, n);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  const std::vector<double> S = test::reference_spin_square(b, na, nb);
  const int F = static_cast<int>(b.bits.size());
  const std::vector<double> x = test::random_vec(static_cast<std::size_t>(F), 8);
  // Sigma must start at zero because the kernel adds H x to what the array holds.
  std::vector<double> sigma(F, 0.0), diag(F, 0.0);
  double s2 = 0.0;
  dci_full_sigma(sigma.data(), x.data(), I.h.data(), I.g.data(), na, nb, n);
  dci_full_diagonal(diag.data(), I.h.data(), I.g.data(), na, nb, n);
  dci_full_spin_square_values(&s2, x.data(), na, nb, n, 1);
  dci_full_ci_args a;
  a.h = I.h.data();
  a.g = I.g.data();
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.M = 2;
  a.threshold = 1e-6;
  a.print = 0;
  const dci_full_ci_result r = mcscf_full_ci_davidson(a);
  // Packed lower triangles: element (i, k) with k <= i sits at i(i+1)/2 + k, 5050 values for F =
  // 100.
  std::vector<double> Hm(static_cast<std::size_t>(F) * (F + 1) / 2), Sm(Hm.size());
  dci_full_hamiltonian_matrix(Hm.data(), I.h.data(), I.g.data(), 0, na, nb, n);
  dci_full_spin_square_matrix(Sm.data(), na, nb, n);
  std::vector<double> D1(I.h.size()), D2(I.g.size());
  dci_full_density(x.data(), x.data(), D1.data(), D2.data(), na, nb, n);
  const dci_explicit_start_result st = mcscf_dci_explicit_start(a, 12);
  // The kernels under test all run above this return, so every process takes part in them. Only
  // the master's results are compared, and a kernel call moved below would be made by the master
  // alone.
  if (!run_state.master) return;
  ASSERT_EQ(st.selected.size(), 12u);
  // The block is packed by position in the selection, while H is addressed by determinant index;
  // selected translates between the two.
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j <= k; ++j)
      EXPECT_NEAR(st.hamiltonian[k * (k + 1) / 2 + j], H[st.selected[k] * F + st.selected[j]],
                  1e-12);
  // The density energy must equal x H x without division by the norm, so x need not be normalised.
  const double e = test::density_energy(I, D1.data(), D2.data());
  double xhx = 0.0;
  for (int i = 0; i < F; ++i)
    for (int k = 0; k < F; ++k) xhx += x[i] * H[i * F + k] * x[k];
  EXPECT_NEAR(e, xhx, 1e-11);
  for (int i = 0; i < F; ++i)
    for (int k = 0; k <= i; ++k) {
      EXPECT_NEAR(Hm[i * (i + 1) / 2 + k], H[i * F + k], 1e-12);
      EXPECT_EQ(Sm[i * (i + 1) / 2 + k], S[i * F + k]);
    }
  double q = 0.0;
  for (int i = 0; i < F; ++i) {
    double y = 0.0;
    for (int k = 0; k < F; ++k) {
      y += H[i * F + k] * x[k];
      q += x[i] * S[i * F + k] * x[k];
    }
    EXPECT_NEAR(sigma[i], y, 1e-12);
    EXPECT_NEAR(diag[i], H[i * F + i], 1e-12);
  }
  EXPECT_NEAR(s2, q, 1e-11);
  // Only the lower triangle of H goes to the eigensolver. Comparing w[0] and w[1] with the two
  // roots relies on ascending eigenvalues.
  std::vector<double> P(static_cast<std::size_t>(F) * (F + 1) / 2), V(H.size()), w(F);
  for (int i = 0; i < F; ++i)
    for (int k = 0; k <= i; ++k) P[i * (i + 1) / 2 + k] = H[i * F + k];
  eig_sym(P.data(), V.data(), w.data(), F);
  ASSERT_EQ(r.energies.size(), 2u);
  EXPECT_NEAR(r.energies[0], w[0], 1e-10);
  EXPECT_NEAR(r.energies[1], w[1], 1e-10);
}

} // namespace
}  // namespace ci_full_space_mpi_test
} // namespace talvero

namespace talvero {
namespace ci_full_space_mpi_test {
namespace {

// The block division dealt over hole combinations gives on the master what
// one process computes from the Fock diagonals directly.
TEST(CiFullSpaceMpi, BlockDivisionOnEveryProcessCount) {
  const int na = 3, nb = 2, n = 6, p = 1, q = 1;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 43);
  const int v = n * (n + 1) / 2;
  std::vector<double> Fa(v), Fb(v);
  double e = 0.0;
  dci_reference_fock(Fa.data(), Fb.data(), &e, I.h.data(), I.g.data(), na, nb, n);
  // The level limit 2 equals p + q, so block (1, 1) is included. Table and map must use the same
  // limit, or first + x would address another determinant.
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, 2);
  const dci_level_space_map map = dci_level_to_full_map(na, nb, n, 2);
  // Three holes times three particles give 9 alpha strings, two times four give 8 beta strings, so
  // size is 72.
  const int first = t.offset(p, q), size = t.alpha_count()[p] * t.beta_count()[q];
  const std::vector<double> in = test::random_vec(static_cast<std::size_t>(size), 12);
  // The nonzero start shows that the quotient is added to out and does not replace it.
  std::vector<double> out(static_cast<std::size_t>(size), 0.25);
  dci_block_divide_by_diagonal(out.data(), in.data(), Fa.data(), Fb.data(), na, nb, 0.1, n, p, q);
  if (!run_state.master) return;
  const std::int64_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
  std::vector<int> list(static_cast<std::size_t>(F * (na + nb)));
  dci_full_determinant_list(list.data(), na, nb, n);
  // Diagonal element of a packed triangle, for example index 5 for i = 2.
  auto d = [](const std::vector<double>& Fm, int i) { return Fm[i * (i + 1) / 2 + i]; };
  for (int x = 0; x < size; ++x) {
    // Each entry lists na alpha orbitals, then nb beta ones. The map's sign is not needed, since a
    // diagonal division leaves the phase of a coefficient alone.
    const int* occ = list.data() + map.full_index[first + x] * (na + nb);
    double D = 0.0;
    // D is the sum of Fock diagonals over the occupied orbitals less that over the lowest na. For
    // alpha (0 1 4) the terms of 0 and 1 cancel, leaving element 4 minus element 2.
    for (int k = 0; k < na; ++k) D += d(Fa, occ[k]) - d(Fa, k);
    for (int k = 0; k < nb; ++k) D += d(Fb, occ[na + k]) - d(Fb, k);
    // The shift 0.1 is subtracted from D before dividing.
    EXPECT_NEAR(out[x], 0.25 + in[x] / (D - 0.1), 1e-12);
  }
}

} // namespace
}  // namespace ci_full_space_mpi_test
} // namespace talvero
