// Integral-direct exchange on any process count: the result areas summed
// over the processes, plus their transpose, equal -K[D] of the stored
// integral build, and the summed derivative areas equal central differences
// of the summed exchange areas.
#include "integrals/eri/direct_exchange.hpp"

#include "../estimate_test_support.hpp"
#include "eri_gradient_test_support.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace direct_exchange_mpi_test {
namespace {

// The setup derives shell-pair offsets, Schwarz estimates and the owner table that divides the
// work among the processes. A density in block-pair layout then passes through the direct driver,
// and the partial areas are summed, copied back to dense form and folded with their transpose.
// This same path gives the matrix compared with the stored build and the displaced matrices behind
// the derivative check. All processes take part in the driver calls and sums, and only the master
// compares.
TEST(DirectExchangeMpi, SummedAreasGiveTheExchangeMatrix) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5, 0.6, 1.0, -1.1});
  const basis_rec* basis = tb.basis;
  const int S = basis->nshell, N = basis->nf;
  const double thr = 1e-13;
  std::vector<std::int64_t> boff(static_cast<std::size_t>(S) * S + 1);
  std::vector<int> len(S);
  mat_block_pair_offsets(boff.data(), len.data(), basis->shell_first, S);
  std::vector<double> Q(static_cast<std::size_t>(S) * (S + 1) / 2);
  gint_schwarz_estimates(basis, Q.data(), thr);
  // The owner table below is derived from these estimates, so all processes have to start from
  // identical values; otherwise they could disagree on who computes a pair.
  message(Q.data(), static_cast<int>(Q.size()), MSG_DOUBLE, 0, 'b');
  // The call with a null array only returns the group count G, which sizes the arrays; the second
  // call fills in the G + 1 offsets.
  const int G = bas_block_offsets(nullptr, basis->sets, basis->natom);
  std::vector<int> groups(G + 1), owner(static_cast<std::size_t>(G) * (G + 1) / 2);
  bas_block_offsets(groups.data(), basis->sets, basis->natom);
  std::vector<std::int64_t> blocks(run_state.nproc + 1), values(run_state.nproc + 1);
  gint_screen_pairs(Q.data(), basis->shell_first, groups.data(), owner.data(), blocks.data(),
                    values.data(), thr, S, G, 1);

  const auto Dp = test::random_symmetric(N, 21);
  std::vector<double> Dd(static_cast<std::size_t>(N) * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) Dd[i * N + j] = Dp[test::pk(i, j)];
  std::vector<double> Dx(Dd.size());
  // The last argument selects the direction: 1 copies the dense matrix into the block-pair area, 0
  // copies the area back to dense.
  mat_block_layout_copy(Dd.data(), Dx.data(), basis->shell_first, boff.data(), 0, 1, 0, 1, S, 1, 1);
  // Returns the folded matrix for the geometry currently in tb.coords. It contains a sum over the
  // processes, so every process has to call it equally often.
  const auto exchange = [&] {
    std::vector<double> R(Dx.size(), 0.0);
    gint_direct_exchange(R.data(), Dx.data(), nullptr, basis, boff.data(), owner.data(), thr, 1);
    // R holds just this process's contributions until the sum; comparing it earlier would miss the
    // pairs owned by others.
    message(R.data(), static_cast<int>(R.size()), MSG_DOUBLE, 0, '+');
    std::vector<double> A(R.size());
    mat_block_layout_copy(A.data(), R.data(), basis->shell_first, boff.data(), 0, 1, 0, 1, S, 1, 0);
    std::vector<double> F(A.size());
    // Adding the transpose doubles the diagonal, so the area carries half of each diagonal
    // element.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) F[i * N + j] = A[i * N + j] + A[j * N + i];
    return F;
  };
  const auto K = exchange();

  // The stored build of the same density.
  test::store_eri_record(test::EriKind::lblock, rec::test::V, basis, thr);
  if (run_state.master) rec_write(rec::D, 0, Dp.data(), 8 * static_cast<std::int64_t>(Dp.size()));
  int2e_stored_jk(rec::test::J, rec::test::K, rec::D, rec::test::V, N);
  if (run_state.master) {
    std::vector<double> Ks(Dp.size());
    rec_read(rec::test::K, 0, Ks.data(), 8 * static_cast<std::int64_t>(Ks.size()));
    double scale = 0.0;
    for (double v : Ks) scale = std::max(scale, std::fabs(v));
    // The stored K record already has the sign and factor of the folded area, so the two are
    // compared without scaling.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) EXPECT_NEAR(K[i * N + j], Ks[test::pk(i, j)], 1e-11 * scale);
  }

  // Derivative areas of the x coordinate of atom 2.
  const int X = 6;
  // There is one N x N slot per coordinate, 12 for these four atoms; the copy below extracts slot
  // X alone.
  std::vector<double> R(static_cast<std::size_t>(3 * basis->natom) * N * N, 0.0);
  gint_direct_exchange_deriv(R.data(), Dx.data(), nullptr, basis, boff.data(), owner.data(), thr,
                             1);
  message(R.data(), static_cast<int>(R.size()), MSG_DOUBLE, 0, '+');
  std::vector<double> A(static_cast<std::size_t>(N) * N);
  mat_block_layout_copy(A.data(), R.data(), basis->shell_first, boff.data(), X, 3 * basis->natom, 0,
                        1, S, 1, 0);
  const double keep = tb.coords[X], h = 1e-4;
  std::vector<double> Kd[4];
  const double steps[4] = {h, -h, 2 * h, -2 * h};
  for (int k = 0; k < 4; ++k) {
    tb.coords[X] = keep + steps[k];
    Kd[k] = exchange();
  }
  // The displacements are undone only after the last collective build.
  tb.coords[X] = keep;
  if (run_state.master) {
    // The small floor keeps the tolerance above zero even if the derivative area were all zeros.
    double scale = 1e-8;
    for (double v : A) scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        const std::size_t e = i * N + j;
        const double fd = (8 * (Kd[0][e] - Kd[1][e]) - (Kd[2][e] - Kd[3][e])) / (12 * h);
        // The differences come from folded matrices, so the derivative area needs its transpose
        // added too.
        EXPECT_NEAR(A[e] + A[j * N + i], fd, 1e-8 * scale);
      }
  }
  mem(tb.mark, 0, -1);
}

} // namespace
}  // namespace direct_exchange_mpi_test
} // namespace talvero
