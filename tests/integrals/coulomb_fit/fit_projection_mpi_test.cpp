// Fitted projection and Coulomb matrix on any number of processes: the
// master's result equals the single-process assembly from the kernels (to
// rounding) and the independent reference; inputs are read on the master
// only and the other processes' outputs stay untouched. With three atoms and
// four processes one process owns no row. The same with the integrals stored
// on some processes and recomputed on the others.
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_integral_store.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"

#include "fit_projection_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace fit_projection_mpi_test {
namespace {

struct Layout {
  std::vector<double> coords;
  std::vector<int> element;
};

// The layouts cover three neighbouring atoms, two atoms far apart and a single atom.
std::vector<Layout> layouts() {
  return {{{0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}},
          {{0.0, 0.0, 0.0, 0.4, -0.3, 10.5}, {0, 1}},
          {{0.2, -0.1, 0.3}, {0}}};
}

TEST(FitCoulombMpi, ProjectionMatchesTheSingleProcessAssembly) {
  const bool master = run_state.master != 0;
  for (const Layout& g : layouts()) {
    FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
    const int nfit = sys.nfit();
    const auto D = random_packed(sys.packed(), 2, 31u);
    // The -7.0 on the other processes is a marker: the exact comparison below fails if the routine
    // writes there.
    std::vector<double> d(2 * static_cast<std::size_t>(nfit), master ? 0.0 : -7.0);
    int2e_coulomb_fit_rhs(master ? D.data() : nullptr, d.data(), sys.orbital, sys.fit, 2, 0.0,
                          1e-12);
    if (!master) {
      for (double x : d) EXPECT_EQ(x, -7.0);
      // Not a return: every process must go on to the next layout, whose calls need all of them.
      continue;
    }
    const auto serial = kernel_projection(sys, D.data(), 2, 0.0, 1e-12);
    const double scale = max_abs(serial);
    // Both bounds scale with the largest element. The kernel assembly uses the same threshold and
    // may differ by rounding only, while the quadrature reference is a different method and gets
    // 1e-12.
    EXPECT_LE(max_abs_diff(d.data(), serial.data(), d.size()), 1e-14 * scale);
    const auto ref = reference_projection(sys.reference_tensor(), D.data(), sys.nbf(), nfit, 2);
    EXPECT_LE(max_abs_diff(d.data(), ref.data(), d.size()), 1e-12 * scale);
  }
}

TEST(FitCoulombMpi, CoulombMatrixMatchesTheSingleProcessAssembly) {
  const bool master = run_state.master != 0;
  for (const Layout& g : layouts()) {
    FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
    const int nfit = sys.nfit();
    const std::size_t U = sys.packed();
    const auto c = random_vector(2 * static_cast<std::size_t>(nfit), 41u);
    const auto H = random_packed(U, 2, 42u);
    // The master starts from a random H rather than zeros, because the routine adds the Coulomb
    // matrices to what J holds; H is subtracted again before each comparison.
    std::vector<double> J = master ? H : std::vector<double>(2 * U, -7.0);
    int2e_coulomb_fit_jmat(J.data(), master ? c.data() : nullptr, sys.orbital, sys.fit, 2, 0.0,
                           1e-12);
    if (!master) {
      for (double x : J) EXPECT_EQ(x, -7.0);
      continue;
    }
    const auto serial = kernel_coulomb(sys, c.data(), 2, 0.0, 1e-12);
    const double scale = max_abs(serial);
    double err = 0.0;
    for (std::size_t k = 0; k < 2 * U; ++k)
      err = std::max(err, std::fabs(J[k] - H[k] - serial[k]));
    // The floor of 1.0 is there for H: its entries reach 1 in size, so J - H carries rounding of
    // that order even where the Coulomb part is small.
    EXPECT_LE(err, 1e-14 * std::max(scale, 1.0));
    const auto ref = reference_coulomb(sys.reference_tensor(), c.data(), sys.nbf(), nfit, 2);
    err = 0.0;
    for (std::size_t k = 0; k < 2 * U; ++k) err = std::max(err, std::fabs(J[k] - H[k] - ref[k]));
    EXPECT_LE(err, 1e-12 * scale);
  }
}

TEST(FitCoulombMpi, StoredIntegralsOnSomeProcessesGiveTheSameBuilds) {
  const bool master = run_state.master != 0;
  for (const Layout& g : layouts()) {
    FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
    const int nfit = sys.nfit();
    const std::size_t U = sys.packed();
    const auto D = random_packed(U, 2, 71u);
    const auto c = random_vector(2 * static_cast<std::size_t>(nfit), 72u);
    // The odd processes leave no room and recompute.
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    // The last argument is the memory to leave free: an odd rank passes all that is available, an
    // even rank passes 0. Bases and threshold are those of the two builds that follow.
    int2e_coulomb_fit_store_open(sys.orbital, sys.fit, 1e-12, run_state.rank % 2 ? left : 0);
    // J starts at zero here, so it can be compared with the kernel result directly.
    std::vector<double> d(2 * static_cast<std::size_t>(nfit), 0.0), J(2 * U, 0.0);
    int2e_coulomb_fit_rhs(master ? D.data() : nullptr, d.data(), sys.orbital, sys.fit, 2, 0.0,
                          1e-12);
    int2e_coulomb_fit_jmat(J.data(), master ? c.data() : nullptr, sys.orbital, sys.fit, 2, 0.0,
                           1e-12);
    // Closed on every process before the master-only checks, and while the bases in sys still
    // exist; sys releases them at the end of each pass.
    int2e_coulomb_fit_store_close();
    if (!master) continue;
    const auto ds = kernel_projection(sys, D.data(), 2, 0.0, 1e-12);
    const auto Js = kernel_coulomb(sys, c.data(), 2, 0.0, 1e-12);
    // The bound is the one used without a store, so mixing stored and recomputed integrals may
    // cost no accuracy beyond rounding.
    EXPECT_LE(max_abs_diff(d.data(), ds.data(), d.size()), 1e-14 * max_abs(ds));
    EXPECT_LE(max_abs_diff(J.data(), Js.data(), J.size()), 1e-14 * max_abs(Js));
  }
}

} // namespace
}  // namespace fit_projection_mpi_test
} // namespace talvero::test
