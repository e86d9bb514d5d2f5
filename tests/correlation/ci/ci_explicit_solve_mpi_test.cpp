// Explicit CI step on every process count: all energies of a level space
// and of the complete space equal the eigenvalues of the operator-built
// Hamiltonian, and the state density gives the energy of its state.
#include "correlation/ci/ci_explicit_solve.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "ci_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {
namespace ci_explicit_solve_mpi_test {
namespace {

// The first two records are the solver's input; the other four are filled by it.
constexpr record_name<double> h_rec{"t.dexm.h"};
constexpr record_name<double> g_rec{"t.dexm.R"};
constexpr record_name<double> d_rec{"t.dexm.d"};
constexpr record_name<double> p_rec{"t.dexm.p"};
constexpr record_name<double> e_rec{"t.dexm.e"};
constexpr record_name<double> v_rec{"t.dexm.v"};

TEST(CiExplicitSolveMpi, EnergiesOnEveryProcessCount) {
  const double core = -0.5;
  struct Space {
    // K = 2 keeps 55 of the 100 determinants of the first space; K = -1 asks for the complete
    // second space, 24 determinants.
    int na, nb, n, K;
  } spaces[] = {{2, 2, 5, 2}, {2, 1, 4, -1}};
  for (const Space& s : spaces) {
    const test::ActiveIntegrals I = test::random_active_integrals(s.n, 90 + s.n);
    // Only the master stores the integrals, though each process forms the same ones from the fixed
    // seed.
    if (run_state.master) {
      rec_write_as(h_rec, I.h.data(), std::int64_t(I.h.size()));
      rec_write_as(g_rec, I.g.data(), std::int64_t(I.g.size()));
    }
    dci_explicit_solve_args a;
    a.h_record = h_rec;
    a.eri_record = g_rec;
    a.d_record = d_rec;
    a.p_record = p_rec;
    a.energy_record = e_rec;
    a.vector_record = v_rec;
    // The argument holds a pointer, so core has to outlive the solver call.
    a.core_energy = &core;
    a.na = s.na;
    a.nb = s.nb;
    a.n = s.n;
    a.K = s.K;
    mcscf_dci_explicit_solve(a);
    // The other processes skip the comparison but stay in the loop, because the next space is
    // again solved by all of them.
    if (!run_state.master) continue;
    const test::DeterminantBasis b = test::determinant_basis(s.na, s.nb, s.n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const int F = static_cast<int>(b.bits.size());
    std::vector<int> at;
    // Entry x of this list is the row of the operator-built matrix that belongs to determinant x
    // of the solved space.
    if (s.K >= 0) {
      const test::LevelBasis L = test::level_basis(s.na, s.nb, s.n, s.K);
      for (std::uint64_t x : L.bits) at.push_back(b.index.at(x));
    } else {
      for (int x = 0; x < F; ++x) at.push_back(x);
    }
    const int e = static_cast<int>(at.size());
    // Eigenvalues do not depend on the phases.
    std::vector<double> Hp(std::size_t(e) * (e + 1) / 2), V(std::size_t(e) * e), w(e), E(e);
    // Lower triangle packed by rows: element (2,1) goes to 2 * 3 / 2 + 1 = 4.
    for (int x = 0; x < e; ++x)
      for (int y = 0; y <= x; ++y) Hp[std::size_t(x) * (x + 1) / 2 + y] = H[std::size_t(at[x]) * F + at[y]];
    eig_sym(Hp.data(), V.data(), w.data(), e);
    rec_read_as(e_rec, E.data(), e);
    std::vector<double> d(I.h.size()), P(I.g.size());
    rec_read_as(d_rec, d.data(), std::int64_t(d.size()));
    rec_read_as(p_rec, P.data(), std::int64_t(P.size()));
    // This has to come before the sort: the density belongs to the solver's first state, which
    // need not be the lowest in energy. The core energy is added because the integrals do not
    // contain it.
    EXPECT_NEAR(test::density_energy(I, d.data(), P.data()) + core, E[0], 1e-9);
    // The solver's order may differ from the ascending one of w, so the energies are compared as
    // sorted lists.
    std::sort(E.begin(), E.end());
    for (int k = 0; k < e; ++k) EXPECT_NEAR(E[k], w[k] + core, 1e-10) << s.K << " " << k;
  }
}

} // namespace
}  // namespace ci_explicit_solve_mpi_test
} // namespace talvero
