// Level-blocked sigma on several processes: the master's sigma over the
// whole truncated space equals the operator-built Hamiltonian restricted to
// the space, and the Davidson iteration through the level-blocked kernels
// gives the lowest eigenvalues of that matrix with their <S^2>; the explicit
// level-blocked matrix equals it too; the singly-external couplings of a
// full-space vector equal the operator-built elements.
#include "correlation/ci/ci_external_coupling.hpp"
#include "correlation/ci/ci_level_hamiltonian.hpp"
#include "correlation/ci/ci_level_sigma.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace ci_level_sigma_mpi_test {
namespace {

// The sigma, the Davidson solver and the explicit matrix build run on every process, and only then
// does the master compare them with the dense reference. With three alpha and two beta electrons
// in six orbitals and K = 2, the level space holds 105 of the 300 determinants.
TEST(CiLevelSigmaMpi, SigmaAndRootsOnEveryProcessCount) {
  const int na = 3, nb = 2, n = 6, K = 2;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 59);
  const test::DeterminantBasis b = test::determinant_basis(na, nb, n);
  const std::vector<double> Hf = test::reference_hamiltonian(I, b);
  const std::vector<double> Sf = test::reference_spin_square(b, na, nb);
  const std::size_t F = b.bits.size();
  const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
  const int D = dci_level_space_tables(na, nb, n, K).dimension;
  std::vector<double> Fa(I.h.size()), Fb(I.h.size());
  double eref = 0.0;
  dci_reference_fock(Fa.data(), Fb.data(), &eref, I.h.data(), I.g.data(), na, nb, n);
  const std::vector<double> x = test::random_vec(static_cast<std::size_t>(D), 5);
  std::vector<double> y(static_cast<std::size_t>(D), 0.0);
  dci_level_sigma(y.data(), x.data(), Fa.data(), Fb.data(), I.g.data(), na, nb, n, K);

  dci_full_ci_args a;
  a.h = I.h.data();
  a.g = I.g.data();
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.M = 3;
  a.threshold = 1e-7;
  a.print = 0;
  a.level_limit = K;
  const dci_full_ci_result r = mcscf_full_ci_davidson(a);
  std::vector<double> Hb(static_cast<std::size_t>(D) * (D + 1) / 2, 0.0);
  double eb = 0.0;
  dci_build_hamiltonian_matrix(Hb.data(), &eb, I.h.data(), I.g.data(), na, nb, n, K);
  // Checks are confined to the master, and the return stands after the last solver call so that no
  // process leaves before its share of the work.
  if (!run_state.master) return;

  std::vector<double> H(static_cast<std::size_t>(D) * (D + 1) / 2);
  for (int i = 0; i < D; ++i) {
    double ref = 0.0;
    for (int j = 0; j < D; ++j) {
      // The sign factors carry the full-space element into the phases of the level space; without
      // them off-diagonal elements could differ in sign from the kernels' results.
      const double hij = map.sign[i] * map.sign[j] *
                         Hf[std::size_t(map.full_index[i]) * F + map.full_index[j]];
      ref += hij * x[j];
      // The packed matrix keeps only j <= i, but the reference sigma needs the whole row, so the
      // skip comes after the sum.
      if (j > i) continue;
      H[std::size_t(i) * (i + 1) / 2 + j] = hij;
      // The builder returns the reference energy apart from the matrix, so eb goes back on the
      // diagonal only.
      EXPECT_NEAR(Hb[std::size_t(i) * (i + 1) / 2 + j] + (i == j ? eb : 0.0), hij, 1e-12);
    }
    // dci_level_sigma works with H minus the reference energy, hence the subtraction of eref *
    // x[i].
    EXPECT_NEAR(y[i], ref - eref * x[i], 1e-12) << i;
  }
  std::vector<double> V(static_cast<std::size_t>(D) * D), w(static_cast<std::size_t>(D));
  eig_sym(H.data(), V.data(), w.data(), D);
  ASSERT_EQ(r.energies.size(), 3u);
  EXPECT_EQ(r.converged, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(r.energies[k], w[k], 1e-9) << k;
    // <S^2> of the converged vector from the operator-built S^2 matrix.
    std::vector<double> full(F, 0.0);
    // State k starts at k * D in the vectors; determinants outside the truncated space keep
    // coefficient zero.
    for (int i = 0; i < D; ++i) full[map.full_index[i]] = map.sign[i] * r.vectors[std::size_t(k) * D + i];
    double s2 = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < F; ++i) {
      norm += full[i] * full[i];
      for (std::size_t j = 0; j < F; ++j) s2 += full[i] * Sf[i * F + j] * full[j];
    }
    // Dividing by the norm makes the expectation value independent of how the solver scales its
    // vectors.
    EXPECT_NEAR(r.spin_square[k], s2 / norm, 1e-9) << k;
  }
}

// Orbital 3 is the one orbital outside the three active ones. The wave function never occupies it,
// so H applied to that function, read at determinants with one electron there, gives the
// couplings.
TEST(CiLevelSigmaMpi, ExternalCouplingsOnEveryProcessCount) {
  const int nact = 3, N = 4, na = 2, nb = 1;
  const test::ActiveIntegrals I = test::random_active_integrals(N, 71);
  const test::DeterminantBasis b = test::determinant_basis(na, nb, N);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  const std::vector<int> A = dci_tuple_list(nact, na), B = dci_tuple_list(nact, nb);
  const std::vector<double> psi = test::random_vec(9, 3);
  std::vector<double> ca(9, 0.0), cb(3, 0.0);
  testing::internal::CaptureStdout();
  dci_full_external_coupling(ca.data(), cb.data(), psi.data(), I.h.data(), I.g.data(), 0, na, nb,
                             nact, 1);
  // Every process ends its capture before the master-only return, since gtest allows one stdout
  // capture at a time.
  testing::internal::GetCapturedStdout();
  if (!run_state.master) return;
  // Builds an occupation mask; beta orbitals are shifted by N. Alpha orbitals {0, 2} with beta
  // orbital 1 give 5 | 32 = 37.
  auto bits = [](const int* l, int c, int shift) {
    std::uint64_t x = 0;
    for (int k = 0; k < c; ++k) x |= std::uint64_t{1} << (l[k] + shift);
    return x;
  };
  const std::size_t F = b.bits.size();
  std::vector<double> full(F, 0.0);
  for (int ib = 0; ib < 3; ++ib)
    for (int ia = 0; ia < 3; ++ia)
      full[b.index.at(bits(&A[ia * na], na, 0) | bits(&B[ib], 1, N))] = psi[ia + 3 * ib];
  auto element = [&](std::uint64_t det) {
    double v = 0.0;
    for (std::size_t J = 0; J < F; ++J) v += H[std::size_t(b.index.at(det)) * F + J] * full[J];
    return v;
  };
  for (int ib = 0; ib < 3; ++ib)
    for (int ia = 0; ia < 3; ++ia)
      EXPECT_NEAR(ca[ia + 3 * ib], element((std::uint64_t{1} << ia) | 8u | bits(&B[ib], 1, N)), 1e-12);
  for (int ia = 0; ia < 3; ++ia)
    EXPECT_NEAR(cb[ia], element(bits(&A[ia * na], na, 0) | (std::uint64_t{1} << (N + 3))), 1e-12);
}

} // namespace
}  // namespace ci_level_sigma_mpi_test
} // namespace talvero
