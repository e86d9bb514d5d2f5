// Per-atom fits of two molecules dealt to the processes: every process
// ends with the block and populations of the serial fits; the distance
// matrix of the four hydrogen atoms, pairs dealt to the processes, equals
// the pair-by-pair searches on the master.
#include "scf/ri/ri_atom_fits.hpp"

#include "scf/ri/ri_fit_rotations.hpp"
#include "test_support.hpp"

#include "ri_atom_fits_support.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace ri_atom_fits_mpi_test {
namespace {

using test::atomfit::Set;

TEST(RiAtomFitsMpi, MoleculesDealtToProcessesGiveTheSerialFits) {
  // Both sets start with every block entry at -7, so a value that never reaches this process
  // differs from the serial result.
  Set par, ser;
  // 24 = 14 + 5 + 5 functions for water and 10 = 5 + 5 for H2. The fixed seeds give every process
  // identical input.
  const std::vector<double> A0 = test::atomfit::spd(24, 1), A1 = test::atomfit::spd(10, 2);
  const std::vector<double> v0 = test::atomfit::random_vector(24, 3, -1, 2),
                            v1 = test::atomfit::random_vector(10, 4, -1, 2);
  const std::vector<double> s0 = test::atomfit::random_vector(24, 5, 0.1, 1),
                            s1 = test::atomfit::random_vector(10, 6, 0.1, 1);
  const double* a[2] = {A0.data(), A1.data()};
  const double* v[2] = {v0.data(), v1.data()};
  const double* s[2] = {s0.data(), s1.data()};
  const double electrons[2] = {10.0, 2.0};
  // With several processes the second molecule belongs to process 1; a single process owns both,
  // so the test also runs without a parallel launch.
  const int owner[2] = {0, run_state.nproc > 1 ? 1 : 0};
  ri_fit_molecules(par.recs.data(), {a, v, s, par.natoms, electrons, owner, 2,
                                     static_cast<std::int64_t>(par.block.size())});
  double pop[3];
  ri_constrained_molecule_fit(ser.recs.data(), pop, A0.data(), v0.data(), s0.data(), 3, 10.0);
  // Water occupies records 0 to 2, so H2 starts at record 3.
  ri_constrained_molecule_fit(ser.recs.data() + 3, pop, A1.data(), v1.data(), s1.data(), 2, 2.0);
  for (std::size_t k = 0; k < par.block.size(); ++k)
    EXPECT_NEAR(par.block[k], ser.block[k], 1e-12) << k;
  // Populations live in the records and not in the block, so they need their own comparison.
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(par.recs[k].population, ser.recs[k].population, 1e-12);
}

TEST(RiAtomFitsMpi, GroupDistancesDealtToProcessesGiveTheSerialSearches) {
  Set set;
  const std::vector<double> A0 = test::atomfit::spd(24, 1), A1 = test::atomfit::spd(10, 2);
  const std::vector<double> v0 = test::atomfit::random_vector(24, 3, -1, 2),
                            v1 = test::atomfit::random_vector(10, 4, -1, 2);
  const std::vector<double> s0 = test::atomfit::random_vector(24, 5, 0.1, 1),
                            s1 = test::atomfit::random_vector(10, 6, 0.1, 1);
  double pop[3];
  ri_constrained_molecule_fit(set.recs.data(), pop, A0.data(), v0.data(), s0.data(), 3, 10.0);
  ri_constrained_molecule_fit(set.recs.data() + 3, pop, A1.data(), v1.data(), s1.data(), 2, 2.0);
  const ri_atom_fit_rec* h = set.recs.data() + 1; // the four hydrogen atoms
  // Packed lower triangle with diagonal, 4*5/2 = 10 values; -1 marks entries not yet written.
  std::vector<double> D(10, -1.0);
  // Every process must make this call because the pairs are shared out; only afterwards may the
  // others leave, as the master alone checks the matrix.
  test::capture_stdout([&] { ri_group_distance_matrix(D.data(), h, 4); });
  if (!run_state.master) return;
  for (int r = 1; r < 4; ++r)
    for (int i = 0; i < r; ++i) {
      double d = -2.0;
      test::capture_stdout([&] {
        // The metric, counts and L come from the lower-numbered atom i. Swapping the pair would
        // use the other atom's metric and could change the distance.
        ri_best_rotation_distance(&d, h[i].coef, h[r].coef, h[i].metric, h[i].fit_counts, h[i].L);
      });
      EXPECT_GE(d, 0.0);
      EXPECT_EQ(D[r * (r + 1) / 2 + i], d) << r << " " << i;
    }
  for (int r = 0; r < 4; ++r) EXPECT_EQ(D[r * (r + 1) / 2 + r], 0.0);
}

} // namespace
}  // namespace ri_atom_fits_mpi_test
} // namespace talvero
