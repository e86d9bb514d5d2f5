// The collective MBF kernels on several processes at a size that reaches
// the split matrix products and the distributed diagonaliser: the orbital
// step against its serial member, and the frozen-core solution and the
// Loewdin orthonormalisation against their defining identities, checked on
// the master.
#include "analysis/mbf/class_energies.hpp"
#include "analysis/mbf/orbital_step.hpp"
#include "analysis/mbf/orthonormalize.hpp"

#include "mbf_test_support.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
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
} // namespace talvero
