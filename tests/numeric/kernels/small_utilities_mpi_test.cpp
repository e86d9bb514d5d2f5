/*
 * Solves X A - B X = Q in one collective call and checks the residual on the master. The other
 * processes pass the data pointers of empty vectors, must print nothing, and leave only after the
 * solver has returned. The master then multiplies X back with the packed symmetric A and B and
 * bounds the largest deviation from Q.
 */
#include "numeric/kernels/small_utilities.hpp"

#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace small_utilities_mpi_test {
namespace {

// Collective solve with products long enough to be split over the
// processes; only the master holds the operands.
TEST(SylvesterPcgMpi, SolvesOnEveryProcessCount) {
  const int m = 5, n = 130;
  std::vector<double> A, B, Q, X;
  std::mt19937 gen(111);
  std::uniform_real_distribution<double> u(-1, 1);
  if (run_state.master) {
    A.assign(m * (m + 1) / 2, 0.0);
    B.assign(n * (n + 1) / 2, 0.0);
    Q.resize(n * m);
    X.assign(n * m, 0.0);
    for (int i = 0; i < m; ++i)
      for (int k = 0; k <= i; ++k) A[i * (i + 1) / 2 + k] = i == k ? 3.0 + i : 0.2 * u(gen);
    for (int j = 0; j < n; ++j)
      for (int k = 0; k <= j; ++k)
        B[j * (j + 1) / 2 + k] = j == k ? -1.0 - 0.01 * j : 0.01 * u(gen);
    for (double& q : Q) q = u(gen);
  }
  const std::string out = test::capture_stdout(
      [&] { mat_solve_sylvester_pcg(X.data(), Q.data(), A.data(), B.data(), m, n, 1e-10, 60); });
  if (!run_state.master) {
    EXPECT_TRUE(out.empty()) << out;
    return;
  }
  auto pk = [](const std::vector<double>& P, int i, int j) {
    return i >= j ? P[i * (i + 1) / 2 + j] : P[j * (j + 1) / 2 + i];
  };
  double worst = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0;
      for (int k = 0; k < m; ++k) s += X[j + n * k] * pk(A, k, i);
      for (int k = 0; k < n; ++k) s -= pk(B, j, k) * X[k + n * i];
      worst = std::max(worst, std::fabs(s - Q[j + n * i]));
    }
  EXPECT_LT(worst, 1e-9) << out;
}

} // namespace
}  // namespace small_utilities_mpi_test
} // namespace talvero
