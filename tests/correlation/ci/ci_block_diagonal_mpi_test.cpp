// Block diagonal on several processes: the master's values equal the
// operator-built Hamiltonian diagonal minus the reference energy at the
// matching full-space determinants, whatever the process count.
#include "correlation/ci/ci_block_diagonal.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/run.hpp"

#include "ci_reference.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace ci_block_diagonal_mpi_test {
namespace {

TEST(CiBlockDiagonalMpi, EveryBlockOnEveryProcessCount) {
  const int na = 3, nb = 2, n = 5, K = 4;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 23);
  const test::DeterminantBasis b = test::determinant_basis(na, nb, n);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  const std::size_t F = b.bits.size();
  std::vector<double> Fa(I.h.size()), Fb(I.h.size());
  double e_ref = 0.0;
  dci_reference_fock(Fa.data(), Fb.data(), &e_ref, I.h.data(), I.g.data(), na, nb, n);
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
  for (int p = 0; p <= K; ++p)
    for (int q = 0; p + q <= K; ++q) {
      const int S = t.alpha_count()[p] * t.beta_count()[q];
      if (S == 0) continue;
      std::vector<double> d(S, 3.0);
      // Only the master's arguments count: the others pass garbage.
      std::vector<double> junk(Fa.size() + I.g.size(), 1e3);
      const bool m = run_state.master;
      dci_block_diagonal(d.data(), m ? Fa.data() : junk.data(), m ? Fb.data() : junk.data(),
                         m ? I.g.data() : junk.data(), na, nb, n, p, q);
      if (!m) continue;
      const int off = t.offset(p, q);
      for (int x = 0; x < S; ++x) {
        const std::size_t J = std::size_t(map.full_index[off + x]);
        EXPECT_NEAR(d[x], H[J * F + J] - e_ref, 1e-12) << p << q << x;
      }
    }
}

} // namespace
}  // namespace ci_block_diagonal_mpi_test
} // namespace talvero
