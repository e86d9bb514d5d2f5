/*
 * Builds random symmetric positive definite matrices of three sizes in packed storage, lets
 * mol_matrix_inverse_sqrt replace a copy by its inverse square root, and multiplies X A X out in
 * full to measure the largest deviation from the identity.
 */
#include "molecule/point_group_operations.hpp"

#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace point_group_operations_mpi_test {
namespace {

using test::pk;

// Every process takes part; the master checks X A X = I for X = A^(-1/2).
TEST(MatrixInverseSqrtMpi, SquareOfResultInvertsTheMatrix) {
  for (const int n : {1, 6, 150}) {
    SCOPED_TRACE(n);
    // A = B B^T + n I, positive definite.
    std::mt19937_64 rng(40 + n);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> B(static_cast<std::size_t>(n) * n);
    for (double& v : B) v = u(rng);
    std::vector<double> A(static_cast<std::size_t>(n) * (n + 1) / 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = i == j ? n : 0.0;
        for (int k = 0; k < n; ++k) s += B[i * n + k] * B[j * n + k];
        A[pk(i, j)] = s;
      }
    // The routine works in place, so A itself stays available for the check.
    std::vector<double> X = A;
    mol_matrix_inverse_sqrt(X.data(), n);
    // The skip stands after the call, and skips instead of leaving the loop, so that each process
    // enters the routine for every n and not just the master.
    if (!run_state.master) continue;
    std::vector<double> XA(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += X[pk(i, k)] * A[pk(k, j)];
        XA[i * n + j] = s;
      }
    double worst = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += XA[i * n + k] * X[pk(k, j)];
        worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
      }
    EXPECT_LT(worst, 1e-12);
  }
}

} // namespace
}  // namespace point_group_operations_mpi_test
} // namespace talvero
