// The localisation objective and its solver on every process count: over
// 100 functions the matrix products split over the processes, and the
// master's gradient and Hessian-vector product meet central differences of
// the value and the gradient along a direction; a solver run returns on
// every process together, with the eigenvalues of F (the test's Jacobi
// solver) as its diagonal energies, and only the master prints.
#include "analysis/mbf_orbitals/mbfx_loc_objective.hpp"
#include "analysis/mbf_orbitals/mbfx_loc_solver.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_loc_mpi_test {

using dvec = std::vector<double>;

TEST(LocMpi, DerivativesOverSplitProductsOnEveryProcessCount) {
  const int nblk = 25, N = 100, M = 4;
  std::vector<int> r;
  for (int b = 0; b <= nblk; ++b) r.push_back(4 * b);
  std::vector<int> piv{0, 9, 42, 77};
  dvec F = test::random_symmetric(N, 31);
  for (double& x : F) x *= 0.1; // eigenvalues of order 1
  dvec X = test::random_values(static_cast<std::size_t>(N) * M, 32, -0.05, 0.05);
  for (int i = 0; i < M; ++i) X[i * N + piv[i]] = 0.8;
  const dvec v = test::random_values(X.size(), 33, -1.0, 1.0);
  const double a = 1.0, b = 1.0, c = 8.0, h = 0.0625, step = 1.0 / 16384.0;
  auto eval = [&](const dvec& Xs, dvec& G) {
    double E = 0.0;
    mbfx_loc_energy_gradient(&E, G.data(), F.data(), Xs.data(), r.data(), piv.data(), a, b, c, h,
                             N, M, nblk);
    return E;
  };
  dvec G(X.size()), Gp(X.size()), Gm(X.size()), Hv(X.size());
  eval(X, G);
  mbfx_loc_hessvec(Hv.data(), F.data(), X.data(), v.data(), r.data(), piv.data(), a, b, c, h, N,
                   M, nblk);
  dvec Xp = X, Xm = X;
  for (std::size_t k = 0; k < X.size(); ++k) {
    Xp[k] += step * v[k];
    Xm[k] -= step * v[k];
  }
  const double Ep = eval(Xp, Gp), Em = eval(Xm, Gm);
  if (!run_state.master) return;
  double Gv = 0.0, scale = 1.0;
  for (std::size_t k = 0; k < X.size(); ++k) {
    Gv += G[k] * v[k];
    scale = std::fmax(scale, std::fabs(Hv[k]));
  }
  EXPECT_NEAR((Ep - Em) / (2 * step), Gv, 1e-6 * (1 + std::fabs(Gv)));
  for (std::size_t k = 0; k < X.size(); ++k)
    EXPECT_NEAR((Gp[k] - Gm[k]) / (2 * step), Hv[k], 1e-6 * scale) << k;
}

TEST(LocMpi, SolverReturnsTogetherAtTheEigenvectors) {
  const int N = 6, nblk = 3;
  const std::vector<int> r{0, 1, 5, 6};
  dvec F = test::random_symmetric(N, 3);
  for (double& x : F) x *= 0.3;
  for (int i = 0; i < N; ++i) F[test::packed_at(i, i)] = -2.0 + 0.7 * i;
  dvec X(N * N, 0.0);
  for (int i = 0; i < N; ++i) X[i * (N + 1)] = 1.0;
  const double params[2] = {0.0, 1.0};
  testing::internal::CaptureStdout();
  mbfx_loc_solve(run_state.master ? X.data() : nullptr, run_state.master ? F.data() : nullptr,
                 nullptr, params, r.data(), 0, 0.0, 1.0, 8.0, 0.0, 0.5, 1e-8, nblk, 0, 512);
  const std::string out = testing::internal::GetCapturedStdout();
  if (!run_state.master) {
    EXPECT_EQ(out, "");
    return;
  }
  std::vector<double> w;
  test::jacobi_eigen(test::packed_to_dense(F, N), N, w);
  const test::DenseMat Fd = test::packed_to_dense(F, N);
  for (int i = 0; i < N; ++i) {
    double e = 0.0;
    for (int k = 0; k < N; ++k)
      for (int l = 0; l < N; ++l) e += X[i * N + k] * Fd[k + l * N] * X[i * N + l];
    EXPECT_NEAR(e, w[i], 1e-7) << i;
  }
}

} // namespace mbfx_loc_mpi_test
} // namespace talvero
