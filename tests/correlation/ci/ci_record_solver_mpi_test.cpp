// Active-space determinant CI solver on records, on every process count:
// energies equal the lowest eigenvalues of the operator-built Hamiltonian
// restricted to the level space, and the state density gives the energy.
#include "correlation/ci/ci_record_solver.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "ci_reference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace ci_record_solver_mpi_test {
namespace {

// The solver takes its integrals from the first two records and leaves vectors, energies and
// densities in the others.
constexpr record_name<double> h_rec{"t.dsolm.h"};
constexpr record_name<double> g_rec{"t.dsolm.R"};
constexpr record_name<double> vec_rec{"t.dsolm.c"};
constexpr record_name<double> e_rec{"t.dsolm.e"};
constexpr record_name<double> da_rec{"t.dsolm.da"};
constexpr record_name<double> db_rec{"t.dsolm.db"};
constexpr record_name<double> d_rec{"t.dsolm.d"};
constexpr record_name<double> p_rec{"t.dsolm.p"};

// Electron counts per spin, orbitals, highest excitation level and number of states.
struct Space {
  int na, nb, n, K, M;
};

TEST(CiRecordSolverMpi, EnergiesEqualLevelSpaceEigenvaluesOnEveryProcessCount) {
  const double core = 1.25;
  // A truncated space and two complete ones: for (3, 2, 6) the highest possible level is 5, so K =
  // 6 cuts nothing off.
  const Space spaces[] = {{3, 3, 6, 2, 2}, {3, 2, 6, 6, 1}, {1, 1, 3, 2, 3}};
  unsigned seed = 71;
  for (const Space& s : spaces) {
    test::ActiveIntegrals I = test::random_active_integrals(s.n, seed += 4);
    // The packed and the unpacked integrals are copies of the same values and must be scaled
    // alike, or the solver and the reference could see different Hamiltonians.
    for (double& x : I.g) x *= 0.4;
    for (double& x : I.full) x *= 0.4;
    const int D = dci_level_space_tables(s.na, s.nb, s.n, s.K).dimension;
    // Number of orbital pairs, 21 for n = 6; the two-particle quantities are packed over pairs of
    // pairs, 21 * 22 / 2 = 231.
    const std::int64_t g = std::int64_t(s.n) * (s.n + 1) / 2;
    if (run_state.master) {
      // One buffer of zeros, long enough for each of the output records written from it.
      const std::vector<double> zero(std::size_t(g * (g + 1) / 2 + std::int64_t(s.M) * D), 0.0);
      rec_write_as(h_rec, I.h.data(), std::int64_t(I.h.size()));
      rec_write_as(g_rec, I.g.data(), std::int64_t(I.g.size()));
      rec_write_as(vec_rec, zero.data(), std::int64_t(s.M) * D);
      rec_write_as(e_rec, zero.data(), s.M);
      for (record_name<double> d : {da_rec, db_rec, d_rec}) rec_write_as(d, zero.data(), g);
      rec_write_as(p_rec, zero.data(), g * (g + 1) / 2);
    }
    dci_solver_args a;
    a.h_record = h_rec;
    a.eri_record = g_rec;
    a.da_record = da_rec;
    a.db_record = db_rec;
    a.d_record = d_rec;
    a.p_record = p_rec;
    a.threshold = 1e-7;
    a.vector_record = vec_rec;
    a.energy_record = e_rec;
    a.core_energy = &core;
    a.na = s.na;
    a.nb = s.nb;
    a.n = s.n;
    a.K = s.K;
    a.M = s.M;
    testing::internal::CaptureStdout();
    // Called on every process, although only the master wrote the records and reads the results.
    mcscf_determinant_ci_solver(a);
    (void)testing::internal::GetCapturedStdout();
    if (run_state.master) {
      std::vector<double> E(std::size_t(s.M)), d(static_cast<std::size_t>(g)),
          P(static_cast<std::size_t>(g * (g + 1) / 2));
      rec_read_as(e_rec, E.data(), s.M);
      rec_read_as(d_rec, d.data(), g);
      rec_read_as(p_rec, P.data(), std::int64_t(P.size()));
      const test::DeterminantBasis b = test::determinant_basis(s.na, s.nb, s.n);
      const std::vector<double> H = test::reference_hamiltonian(I, b);
      const test::LevelBasis L = test::level_basis(s.na, s.nb, s.n, s.K);
      const std::size_t F = b.bits.size(), N = L.bits.size();
      std::vector<double> S(N * (N + 1) / 2), V(N * N), w(N);
      // Picks the rows and columns of the level space without any phase factors: flipping the sign
      // of a basis determinant leaves the eigenvalues unchanged.
      for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j)
          S[i * (i + 1) / 2 + j] = H[std::size_t(b.index.at(L.bits[i])) * F +
                                     std::size_t(b.index.at(L.bits[j]))];
      eig_sym(S.data(), V.data(), w.data(), int(N));
      for (int k = 0; k < s.M; ++k)
        EXPECT_NEAR(E[std::size_t(k)], w[std::size_t(k)] + core, 1e-8) << s.n << s.K << " " << k;
      // The densities belong to the lowest state, also when M > 1; contracted with the integrals
      // they give its energy without the core part.
      EXPECT_NEAR(test::density_energy(I, d.data(), P.data()) + core, E[0], 1e-8);
      // Freed inside the loop because the next space needs records of other lengths.
      for (record_name<double> r : {p_rec, d_rec, db_rec, da_rec, e_rec, vec_rec, g_rec, h_rec})
        rec_free(r);
    }
  }
}

} // namespace
}  // namespace ci_record_solver_mpi_test
} // namespace talvero
