// The collective MBF kernels on several processes at a size that reaches
// the split matrix products and the distributed diagonaliser: the orbital
// step against its serial member, and the frozen-core solution and the
// Loewdin orthonormalisation against their defining identities, checked on
// the master.
#include "analysis/mbf/class_energies.hpp"
#include "analysis/mbf/contraction_energy.hpp"
#include "analysis/mbf/orbital_step.hpp"
#include "analysis/mbf/orthonormalize.hpp"

#include "mbf_test_support.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace mbf_kernels_mpi_test {
namespace {

using dvec = std::vector<double>;

constexpr int n = 140;

TEST(MbfKernelsMpi, OrbitalStepAgreesWithTheSerialMember) {
  test::init_runtime(64, 16);
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 501, 0.05), n);
  const dvec F = test::dense_to_packed(test::random_positive_definite(n, 503, 0.3), n);
  const dvec dF = test::dense_to_packed(test::random_positive_definite(n, 507, 0.1), n);
  const dvec dS = test::dense_to_packed(test::random_positive_definite(n, 509, 0.05), n);
  const std::size_t p = S.size();
  double E1 = 0.0, E2 = 0.0;
  dvec D1(p), W1(p), dD1(p), dW1(p), D2(p), W2(p), dD2(p), dW2(p);
  const dvec ones(n, 1.0);
  mbf_orbital_step_args a;
  a.E = &E1;
  a.D = D1.data();
  a.W = W1.data();
  a.dD = dD1.data();
  a.dW = dW1.data();
  a.occ = ones.data();
  a.F = F.data();
  a.S = S.data();
  a.dF = dF.data();
  a.dS = dS.data();
  a.n = n;
  a.na = 30;
  a.nb = 28;
  a.k = 1;
  mbf_orbital_step(a);
  if (!run_state.master) return;
  mbf_orbital_step_args b = a;
  b.E = &E2;
  b.D = D2.data();
  b.W = W2.data();
  b.dD = dD2.data();
  b.dW = dW2.data();
  mbf_density_response(b);
  EXPECT_NEAR(E1, E2, 1e-10 * std::fabs(E2));
  EXPECT_LT(test::dense_max_diff(D1, D2), 1e-9);
  EXPECT_LT(test::dense_max_diff(W1, W2), 1e-9);
  EXPECT_LT(test::dense_max_diff(dD1, dD2), 1e-7);
  EXPECT_LT(test::dense_max_diff(dW1, dW2), 1e-7);
}

// The MBF energy with its direction transforms dealt over the processes
// gives bit for bit what the master alone gives, for one and two spins and
// with the core split off.
TEST(MbfKernelsMpi, DealtDirectionTransformsChangeNoBit) {
  test::init_runtime(64, 16);
  test::mbf_energy_case ec;
  mbf_count_tables t;
  t.lmax = ec.lmax.data();
  t.n = ec.n.data();
  t.nc = ec.c.data();
  t.no = ec.o.data();
  t.count = 3;
  for (int split : {0, 1})
    for (int two_spin : {0, 1}) {
      const int nx = mbf_rotation_param_count(t, split);
      const int k = std::min(nx, 7);
      // Directions: generators of the first k parameters, on every process.
      std::vector<mbf_block_table> I(static_cast<std::size_t>(k), ec.X);
      for (int j = 0; j < k; ++j) {
        dvec x(static_cast<std::size_t>(nx), 0.0);
        x[static_cast<std::size_t>(j)] = 1.0;
        mbf_rotate_coefficients(x.data(), I[static_cast<std::size_t>(j)], ec.X, t, split, -1);
      }
      struct Out {
        double E = 0.0;
        mbf_block_table G;
        std::vector<mbf_block_table> H;
      };
      const auto run = [&](int shared) {
        Out o;
        o.G = ec.X;
        std::fill(o.G.data.begin(), o.G.data.end(), 0.0);
        o.H.assign(static_cast<std::size_t>(k), o.G);
        mbf_energy_args a = ec.args(two_spin);
        a.split = split;
        a.shared = shared;
        if (!shared && !run_state.master) a.S = a.Fa = a.Fb = nullptr;
        a.E = &o.E;
        a.G = &o.G;
        a.I = &I;
        a.H = &o.H;
        a.k = k;
        mbf_energy_gradient(a);
        return o;
      };
      const Out alone = run(0), dealt = run(1);
      if (!run_state.master) continue;
      EXPECT_EQ(alone.E, dealt.E) << split << two_spin;
      EXPECT_EQ(alone.G.data, dealt.G.data) << split << two_spin;
      double size = 0.0;
      for (int j = 0; j < k; ++j) {
        EXPECT_EQ(alone.H[static_cast<std::size_t>(j)].data, dealt.H[static_cast<std::size_t>(j)].data)
            << split << two_spin << " direction " << j;
        for (double v : dealt.H[static_cast<std::size_t>(j)].data) size = std::max(size, std::fabs(v));
      }
      EXPECT_GT(size, 1e-3);
    }
}

TEST(MbfKernelsMpi, FrozenCoreDensityAndLoewdinSet) {
  test::init_runtime(64, 16);
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 521, 0.05), n);
  const dvec F = test::dense_to_packed(test::random_positive_definite(n, 523, 0.3), n);
  const dvec occ(n, 1.0);
  const int nocc = 25;
  dvec D(S.size()), SD(static_cast<std::size_t>(n) * n);
  double E = 0.0;
  test::capture_stdout(
      [&] { mbf_frozen_core_energy(&E, D.data(), SD.data(), F.data(), S.data(), occ.data(), n, 0, nocc, 0); });
  const int m = 70;
  dvec P = test::random_vec(static_cast<std::size_t>(n) * m, 527), X(P.size());
  for (int j = 0; j < m; ++j) P[j + static_cast<std::size_t>(n) * j] += 2.0;
  mbf_orthonormalize_weighted(X.data(), P.data(), nullptr, S.data(), n, m);
  if (!run_state.master) return;
  const dvec Sd = test::packed_to_dense(S, n), Dd = test::packed_to_dense(D, n), Fd = test::packed_to_dense(F, n);
  // D S D = D and tr(D F) = E (reference 0).
  EXPECT_LT(test::dense_max_diff(test::dense_mul(Dd, test::dense_mul(Sd, Dd, n, n, n), n, n, n), Dd), 1e-9);
  const dvec DF = test::dense_mul(Dd, Fd, n, n, n);
  double tr = 0.0;
  for (int i = 0; i < n; ++i) tr += DF[i + static_cast<std::size_t>(n) * i];
  EXPECT_NEAR(tr, E, 1e-9 * std::fabs(E));
  // X^T S X = I.
  const dvec G = test::dense_mul(X, test::dense_mul(Sd, X, n, n, m), m, n, m, true, false);
  EXPECT_LT(test::dense_max_diff(G, test::dense_identity(m)), 1e-10);
}

} // namespace
}  // namespace mbf_kernels_mpi_test
} // namespace talvero
