// Kernels of the density-fitting solver test on any process count: the
// denominator-weighted fit metric against the dense double sum, and the
// fitted-Coulomb right-hand side over the sparse records against the sum
// over the quadrature reference (P|mn).
#include "scf/ri/ri_solver_test_kernels.hpp"

#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"
#include "random_data.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace ri_solver_test_kernels_mpi_test {
namespace {

using i64 = std::int64_t;

// Size of a packed lower triangle, and also the offset of row n in it: element (3, 1) is at
// tri_size(3) + 1 = 7.
i64 tri_size(i64 n) { return n * (n + 1) / 2; }

TEST(RiSolverTestKernelsMpi, DenominatorMetricIsTheDenominatorWeightedSum) {
  const int i0 = 2, no = 5, nv = 4, M = 6;
  // One occupied index owns a block of nv * M = 24 doubles, with the fit index running fastest.
  const i64 size = i64{nv} * M;
  const std::vector<double> R = random_vec(no * size, 71);
  // Energies: two leading entries that must not be read, then occupied
  // below virtual.
  std::vector<double> e = {9.0, 9.0, -2.1, -1.3, -0.9, -0.7, -0.45, 0.3, 0.55, 1.2, 2.4};
  const int P = run_state.nproc, me = run_state.rank;
  // Blocks are dealt out round-robin, and block k lies at position k / P in its owner's record.
  // With P = 2, rank 0 holds blocks 0, 2, 4 and rank 1 holds 1, 3. A rank at or beyond no gets a
  // record of length zero and writes nothing.
  rec_alloc(rec::test::dm_R, 8 * size * ((P + no - me - 1) / P));
  for (int k = me; k < no; k += P) rec_write(rec::test::dm_R, 8 * size * (k / P), R.data() + k * size, 8 * size);
  if (run_state.master) {
    rec_alloc(rec::test::dm_e, 8 * static_cast<i64>(e.size()));
    rec_write(rec::test::dm_e, 0, e.data(), 8 * static_cast<i64>(e.size()));
  }
  // Every process makes this call, though only the master wrote the energies. The test does not
  // allocate the result record, and only the master reads and frees it.
  ri_denominator_metric(rec::test::dm_R, rec::test::dm_Pi, rec::test::dm_e, i0, no, nv, M);
  std::vector<double> Pi(static_cast<std::size_t>(tri_size(M)));
  if (run_state.master) {
    rec_read(rec::test::dm_Pi, 0, Pi.data(), 8 * tri_size(M));
    rec_free(rec::test::dm_Pi);
    rec_free(rec::test::dm_e);
  }
  // Each process frees its own part of R, so this has to come before the other ranks return.
  rec_free(rec::test::dm_R);
  if (!run_state.master) return;
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q) {
      double ref = 0.0;
      // Occupied energies start at e[2] and virtual ones at e[7]. The smallest denominator is 0.3
      // + 0.45 = 0.75, so none comes near zero.
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a)
          ref += R[i * size + a * M + p] * R[i * size + a * M + q] / (e[i0 + no + a] - e[i0 + i]);
      EXPECT_NEAR(Pi[tri_size(p) + q], ref, 1e-12 * (1.0 + std::fabs(ref))) << p << " " << q;
    }
}

TEST(RiSolverTestKernelsMpi, FitRightHandSideOverSparseRecords) {
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  const int N = sys.nbf(), M = sys.nfit();
  const std::vector<double> ref = sys.reference_tensor();
  ri_sparse3_write(rec::test::rhs_I, rec::test::rhs_V, sys.orbital, sys.fit, 0.0);
  const std::vector<double> D = random_vec(tri_size(N), 73);
  // Unlike the metric above, the output record is allocated here before the call, and like the
  // density it exists on the master alone.
  if (run_state.master) {
    rec_alloc(rec::test::rhs_D, 8 * tri_size(N));
    rec_write(rec::test::rhs_D, 0, D.data(), 8 * tri_size(N));
    rec_alloc(rec::test::rhs_g, 8 * i64{M});
  }
  ri_sparse3_fit_rhs(rec::test::rhs_D, rec::test::rhs_I, rec::test::rhs_V, rec::test::rhs_g);
  std::vector<double> g(static_cast<std::size_t>(M));
  if (run_state.master) {
    rec_read(rec::test::rhs_g, 0, g.data(), 8 * i64{M});
    rec_free(rec::test::rhs_g);
    rec_free(rec::test::rhs_D);
  }
  rec_free(rec::test::rhs_V);
  rec_free(rec::test::rhs_I);
  if (!run_state.master) return;
  // The reference sums over all ordered pairs (m, n), so an off-diagonal element of the packed
  // density counts twice and a diagonal one once. A right-hand side built from one triangle
  // without that factor would fail here.
  for (int P = 0; P < M; ++P) {
    double gamma = 0.0;
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n)
        gamma += ref[(static_cast<std::size_t>(P) * N + m) * N + n] * packed_at(D.data(), m, n);
    EXPECT_NEAR(g[P], gamma, 1e-8 * (1.0 + std::fabs(gamma))) << P;
  }
}

} // namespace
}  // namespace ri_solver_test_kernels_mpi_test
} // namespace talvero::test
