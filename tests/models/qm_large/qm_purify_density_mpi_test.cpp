// Canonical purification on 1-3 processes: for a gapped Hamiltonian on a
// full pattern the result is the aufbau projector of the dense matrix, with
// the electron count as trace and P^2 = P; the Gershgorin bounds against
// the dense row sums.
#include "models/qm_large/qm_purify_density.hpp"

#include "jacobi_eigen.hpp"
#include "qm_sparse_cases.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_purify_density_mpi_test {

using test::distributed_case;
using test::sparse_pattern;

TEST(QmPurifyDensityMpi, GershgorinBoundsAreTheDenseRowBounds) {
  // Blocks of different sizes, with offsets 0, 4, 5, 14 and 15, so that mixing up rows and columns
  // of a block changes the sums.
  const std::vector<int> off = test::function_offsets({4, 1, 9, 1});
  const int N = off.back();
  const sparse_pattern d = test::random_symmetric_pattern(4, 3, 0.5);
  const std::vector<double> M = test::random_dense(N, N, 9, true);
  distributed_case h = test::symmetric_case(d, M, off.data());
  double fmin = 0.0, fmax = 0.0, want_min = 1e300, want_max = -1e300;
  // Each process holds only its part of the blocks, but the checks below run on every process, so
  // all of them must receive the bounds of the whole matrix.
  qm_gershgorin_bounds(&fmin, &fmax, h.blocks.get(), off.data(), h.local.view());
  for (int r = 0; r < N; ++r) {
    double radius = 0.0, diag = 0.0;
    for (int c = 0; c < N; ++c) {
      int ar = 0, ac = 0;
      while (off[ar + 1] <= r) ++ar;
      while (off[ac + 1] <= c) ++ac;
      // M is filled densely, but pairs outside the pattern are not stored in the blocks. They must
      // be left out of the reference radius as well, or the interval would come out too wide.
      if (!d.has(ar, ac)) continue;
      if (c == r) diag = M[r + c * N];
      else radius += std::fabs(M[r + c * N]);
    }
    // Each row gives the interval from diagonal minus radius to diagonal plus radius. The
    // outermost ends over all rows enclose the spectrum.
    want_min = std::min(want_min, diag - radius);
    want_max = std::max(want_max, diag + radius);
  }
  EXPECT_NEAR(fmin, want_min, 1e-13);
  EXPECT_NEAR(fmax, want_max, 1e-13);
}

TEST(QmPurifyDensityMpi, GappedHamiltonianGivesTheAufbauProjector) {
  const std::vector<int> off = test::function_offsets({1, 4, 1, 4, 1});
  const int n = 5, N = off.back(), ne = 4;
  std::vector<double> w, V;
  // Only the eigenvectors are used: they supply an orthogonal basis for the Hamiltonian with a gap
  // above the lowest ne states.
  test::jacobi_eigen(test::random_dense(N, N, 17, true), N, w, &V);
  const test::gapped_hamiltonian g = test::make_gapped_hamiltonian(V, N, ne);
  // On the full pattern no element of a product is cut off, so the result can be compared with the
  // dense projector. It also lets d and dd share one pattern below, as the square of a full
  // pattern is full again.
  const sparse_pattern full = test::pattern_where(n, [](int, int) { return true; });
  distributed_case h = test::symmetric_case(full, g.H, off.data());
  const std::vector<double> zero(g.H.size(), 0.0);
  distributed_case p = test::symmetric_case(full, zero, off.data()), p2 = test::symmetric_case(full, zero, off.data()),
                   save = test::symmetric_case(full, zero, off.data());
  qm_purify_args a;
  a.P = p.blocks.get();
  a.H = h.blocks.get();
  a.P2 = p2.blocks.get();
  a.Psave = save.blocks.get();
  a.offsets = off.data();
  a.p0 = 1.0;
  a.d_local = a.dd_local = p.local.view();
  a.d_global = a.dd_global = full.view();
  a.d_owners = a.dd_owners = p.owners.data();
  a.electrons = ne;
  a.functions = N;
  // The sizes are the numbers of doubles held by this process, not those of the whole matrix.
  a.size_p = a.size_p2 = static_cast<std::int64_t>(p.blocks.data.size());
  a.max_steps = 40;
  const std::string out = test::capture_stdout([&] { qm_purify_density(a); });
  EXPECT_LT(test::block_error(p.blocks, g.projector, off.data(), off.data(), p.local.view()), 1e-10) << out;
  // Trace and idempotency of the gathered result.
  std::vector<double> packed(run_state.rank == 0 ? static_cast<std::size_t>(N) * (N + 1) / 2 : 0);
  qm_sparse_gather_scatter(packed.data(), p.blocks.get(), off.data(), off.data(), p.local.view(), 0, 0, 0);
  if (run_state.rank == 0) {
    const std::vector<double> D = test::dense_of_lower(packed, N), D2 = test::dense_product(D, D, N, N, N);
    double trace = 0.0, idem = 0.0;
    for (int r = 0; r < N; ++r) trace += D[r + r * N];
    for (std::size_t k = 0; k < D.size(); ++k) idem = std::max(idem, std::fabs(D2[k] - D[k]));
    // Each occupied state contributes 1 to the trace, so it equals the electron count itself and
    // not half of it.
    EXPECT_NEAR(trace, ne, 1e-10);
    EXPECT_LT(idem, 1e-10);
    // A match of rfind at position 0 means that the output begins with this text.
    EXPECT_EQ(out.rfind("fmin=", 0), 0u) << out;
    EXPECT_NE(out.find(" *\n"), std::string::npos) << out;
  }
}

TEST(QmPurifyDensityMpi, GroupedProductsGiveTheSameProjector) {
  const test::grouped_symmetric gs({1, 4, 1, 4, 1}, {1, 0, 1, 0, 2});
  const int N = gs.off.back(), ne = 3;
  std::vector<double> w, V;
  test::jacobi_eigen(test::random_dense(N, N, 19, true), N, w, &V);
  const test::gapped_hamiltonian g = test::make_gapped_hamiltonian(V, N, ne);
  // d leaves out the pair (4, 0); the projector then differs from the dense
  // one, but the grouped and the atom-block runs must agree.
  const sparse_pattern d = test::pattern_where(5, [](int i, int j) { return !((i == 4 && j == 0) || (i == 0 && j == 4)); });
  // The square reaches further than d: the pair (4, 0) left out above comes back through atom 1,
  // from (4, 1) and (1, 0). P2 therefore gets its own, larger pattern.
  const sparse_pattern dd = test::product_pattern(d, d);
  const std::vector<double> zero(g.H.size(), 0.0);
  std::vector<std::vector<double>> results;
  for (int grouped : {0, 1}) {
    // Fresh matrices for each run, because the purification leaves its result in P and the second
    // run must not start from the first one's.
    auto h = gs.make(d, g.H), p = gs.make(d, zero), save = gs.make(d, zero), p2 = gs.make(dd, zero);
    std::vector<int> d_owners(d.columns.size()), dd_owners(dd.columns.size());
    // Each atom pair takes the owner of its group pair. Both runs thus spread the blocks over the
    // processes in the same way and differ only in the grouped flag.
    qm_pattern_group_lookup(d_owners.data(), d.view(), p.group_owners.data(), p.group_full.view(), gs.map.data(), gs.ng);
    qm_pattern_group_lookup(dd_owners.data(), dd.view(), p2.group_owners.data(), p2.group_full.view(), gs.map.data(), gs.ng);
    qm_purify_args a;
    a.P = p.blocks.get();
    a.H = h.blocks.get();
    a.P2 = p2.blocks.get();
    a.Psave = save.blocks.get();
    a.offsets = gs.off.data();
    a.p0 = 1.0;
    a.d_local = p.atom_local.view();
    a.d_global = d.view();
    a.d_owners = d_owners.data();
    a.dd_local = p2.atom_local.view();
    a.dd_global = dd.view();
    a.dd_owners = dd_owners.data();
    a.grouped = grouped;
    a.grouping = gs.g;
    a.gd_local = p.group_local.view();
    a.gd_global = p.group_full.view();
    a.gd_owners = p.group_owners.data();
    a.gdd_local = p2.group_local.view();
    a.gdd_global = p2.group_full.view();
    a.gdd_owners = p2.group_owners.data();
    a.electrons = ne;
    a.functions = N;
    a.size_p = static_cast<std::int64_t>(p.blocks.data.size());
    a.size_p2 = static_cast<std::int64_t>(p2.blocks.data.size());
    a.max_steps = 24;
    test::capture_stdout([&] { qm_purify_density(a); });
    std::vector<double> packed(run_state.rank == 0 ? static_cast<std::size_t>(N) * (N + 1) / 2 : 0);
    qm_sparse_gather_scatter(packed.data(), p.blocks.get(), gs.off.data(), gs.off.data(), p.atom_local.view(), 0, 0, 0);
    // On ranks other than 0 these vectors are empty, so the comparison below is limited to rank 0.
    results.push_back(packed);
  }
  if (run_state.rank == 0) {
    double worst = 0.0, trace = 0.0;
    for (std::size_t k = 0; k < results[0].size(); ++k) worst = std::max(worst, std::fabs(results[0][k] - results[1][k]));
    // In the packed lower triangle the diagonal element of row r sits at r(r+1)/2 + r, for example
    // at index 5 for r = 2.
    for (int r = 0; r < N; ++r) trace += results[1][static_cast<std::size_t>(r) * (r + 1) / 2 + r];
    EXPECT_LT(worst, 1e-12);
    EXPECT_NEAR(trace, ne, 1e-6);
  }
}

} // namespace qm_purify_density_mpi_test
} // namespace talvero
