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
  const std::vector<int> off = test::function_offsets({4, 1, 9, 1});
  const int N = off.back();
  const sparse_pattern d = test::random_symmetric_pattern(4, 3, 0.5);
  const std::vector<double> M = test::random_dense(N, N, 9, true);
  distributed_case h = test::symmetric_case(d, M, off.data());
  double fmin = 0.0, fmax = 0.0, want_min = 1e300, want_max = -1e300;
  qm_gershgorin_bounds(&fmin, &fmax, h.blocks.get(), off.data(), h.local.view());
  for (int r = 0; r < N; ++r) {
    double radius = 0.0, diag = 0.0;
    for (int c = 0; c < N; ++c) {
      int ar = 0, ac = 0;
      while (off[ar + 1] <= r) ++ar;
      while (off[ac + 1] <= c) ++ac;
      if (!d.has(ar, ac)) continue;
      if (c == r) diag = M[r + c * N];
      else radius += std::fabs(M[r + c * N]);
    }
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
  test::jacobi_eigen(test::random_dense(N, N, 17, true), N, w, &V);
  const test::gapped_hamiltonian g = test::make_gapped_hamiltonian(V, N, ne);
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
    EXPECT_NEAR(trace, ne, 1e-10);
    EXPECT_LT(idem, 1e-10);
    EXPECT_EQ(out.rfind("fmin=", 0), 0u) << out;
    EXPECT_NE(out.find(" *\n"), std::string::npos) << out;
  }
}

} // namespace qm_purify_density_mpi_test
} // namespace talvero
