// The grid on several processes: points dealt by k mod P, results summed on
// the master. Every process ends with the same constructed record, equal to
// the independent level test, and the master's weights equal a serial walk
// over all points.
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"

#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecular_grid_fixture.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace molecular_grid_mpi_test {
namespace {

using test::GridFixture;

// Both slots of every shell, as broadcast from the master.
std::vector<int> master_counts(const grid_rec* g) {
  std::vector<int> c = test::shell_counts(g, 0);
  const std::vector<int> c1 = test::shell_counts(g, 1);
  c.insert(c.end(), c1.begin(), c1.end());
  c.push_back(g->npoints[0]);
  c.push_back(g->npoints[1]);
  c.push_back(g->construct[0]);
  c.push_back(g->construct[1]);
  std::vector<int> m = c;
  // The broadcast overwrites m with the master's numbers while c stays local, so a process whose
  // construction differs fails under its own rank. Every process has to call this helper, with a
  // vector of the same length.
  message(m.data(), static_cast<int>(m.size()), MSG_INT, 0, 'b');
  EXPECT_EQ(c, m) << "rank " << run_state.rank;
  return c;
}

TEST(MolecularGridMpi, ConstructionIsTheSameOnEveryProcess) {
  GridFixture F(test::water_atoms(12, 8), -1, 1e-6, 1e-4);
  const test::ReferenceConstruction R = test::reference_construct(F, 1202, 302, 1);
  // Only the master's coefficients count.
  std::vector<double> junk(F.coef.size(), 0.5);
  // Processes other than the master hold 0.5 in every coefficient, so a construction that read its
  // local values would show up as counts that differ from the reference.
  const double* c = run_state.master ? F.coef.data() : junk.data();
  grid_construct(&F.molecule, F.basis, F.grid, c, nullptr, c, test::unscreened_functional("LDA"), 1,
                 1);
  master_counts(F.grid);
  const std::vector<int> c0 = test::shell_counts(F.grid, 0), c1 = test::shell_counts(F.grid, 1);
  for (std::size_t i = 0; i < c0.size(); ++i) {
    // Shells marked borderline are not held to the reference, but master_counts has already
    // compared them across the processes.
    if (R.borderline[i]) continue;
    EXPECT_EQ(c0[i], R.slot0[i]) << i;
    EXPECT_EQ(c1[i], R.slot1[i]) << i;
  }
}

TEST(MolecularGridMpi, AdaptiveConstructionAndItsReport) {
  GridFixture F(test::water_atoms(10, 6), 4, 1e-6, 1e-4);
  std::vector<double> D(static_cast<std::size_t>(F.basis->nf) * (F.basis->nf + 1) / 2, 0.0);
  const double d[7] = {0.2, 1.0, 1.2, 0.3, 0.3, 0.3, 0.3};
  // Diagonal of a packed triangle: element (k, k) sits at k(k + 3)/2, so k = 0, 1, 2 go to 0, 2, 5
  // and k = 6 goes to 27, the last of 28 entries. The basis can have at most seven functions,
  // since d has no more.
  for (int k = 0; k < F.basis->nf; ++k) D[static_cast<std::size_t>(k) * (k + 3) / 2] = d[k];
  const functional_rec f = test::unscreened_functional("LDA");
  const std::string out = test::capture_stdout([&] {
    grid_construct_adaptive(F.basis, F.grid, run_state.master ? D.data() : nullptr, nullptr, 1, 2,
                            &f);
  });
  master_counts(F.grid);
  if (run_state.master)
    EXPECT_EQ(out.rfind(" ns =   26: nr =", 0), 0u) << out;
  else
    EXPECT_TRUE(out.empty()) << out;
}

// Weights for the fitted loops (NEW, coordinates) and for the orbital loops
// (B4, coordinates and owners) against a serial walk over every point.
TEST(MolecularGridMpi, WeightsEqualASerialWalk) {
  GridFixture F(test::water_atoms(40, 32), -1, 1e-6, 1e-4);
  F.set_counts(110, 50);
  for (int set = 0; set < 2; ++set) {
    const int n = F.grid->npoints[set];
    const bool m = run_state.master != 0;
    // Only the master has result arrays. The fill of -1 makes an entry that was not written fail
    // the comparisons below.
    std::vector<double> W(m ? n : 0, -1.0), xyz(m ? 3 * n : 0, -1.0), W4(m ? n : 0, -1.0);
    std::vector<int> owner(m ? n : 0, -1);
    grid_xc_weights(&F.molecule, F.basis, F.grid, m ? W.data() : nullptr,
                    m ? xyz.data() : nullptr, m ? F.coef.data() : nullptr, set == 0);
    // The type is switched for this one call and put back afterwards, because the next set starts
    // again with grid_xc_weights on type -1.
    F.grid->type = 4;
    grid_build_points(m ? W4.data() : nullptr, nullptr, m ? owner.data() : nullptr, F.basis, F.grid,
                      set == 0);
    F.grid->type = -1;
    // The other processes leave only after both grid calls, so they still take part in the work of
    // each set.
    if (!m) continue;
    double exps[3], power = 0.0;
    bfg_shell_min_exponents(exps, F.basis);
    // The exponents are rescaled in place with the accuracy of this set, so they are fetched
    // afresh from the basis on each pass.
    grid_partition_exponents(F.grid->accuracy[set], exps, exps, &power, 3);
    double electrons = 0.0;
    grid_walk_rec walk;
    grid_walk_start(&walk, F.grid, F.coords.data(), F.basis->atom_radius2, set);
    while (grid_walk_next(&walk))
      for (int k = 0; k < walk.npoints; ++k) {
        const std::int64_t g = walk.offset + k;
        const double* p = walk.xyz + 3 * k;
        // w enters as the bare quadrature weight and is updated in place, whereas q below receives
        // a separate factor that is multiplied on.
        double w = walk.w[k], q = 0.0;
        bfg_partition_weight_grad(&w, nullptr, nullptr, exps, p, F.coords.data(), power, walk.near,
                                  walk.own, walk.nnear, 0);
        // Exact equality is intended: dealing the points out and summing the results may not
        // change even the last bit.
        EXPECT_EQ(W[g], w);
        grid_partition_weight(&q, p, F.coords.data(), 4, walk.atom, 3);
        EXPECT_EQ(W4[g], walk.w[k] * q);
        EXPECT_EQ(owner[g], walk.atom);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(xyz[3 * g + c], p[c]);
        electrons += W[g] * F.density(p);
      }
    grid_walk_end(&walk);
    EXPECT_NEAR(electrons, 10.0, set == 0 ? 1e-3 : 5e-3);
  }
}

} // namespace
}  // namespace molecular_grid_mpi_test
} // namespace talvero
