// Density-matrix search without diagonalisation: against the projector onto
// the lowest eigenvectors from the eigen-solver, the exact start of a
// diagonal matrix, and the empty and full occupations.
#include "numeric/linear_algebra/density_matrix_minimize.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::test {
namespace density_matrix_minimize_test {
namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }

TEST(DensityMatrixMinimize, ReachesTheEigenProjector) {
  init_runtime(16, 4);
  const int n = 12, Ne = 5;
  // A random symmetric matrix with a clear gap after the fifth level.
  std::vector<double> F = random_vec(tri(n), 71);
  for (int i = 0; i < n; ++i) F[tri(i) + i] += i < Ne ? -3.0 : 3.0;
  std::vector<double> P(tri(n), 0.0);
  nddo_density_matrix_minimize(F.data(), P.data(), n, Ne, 1);
  std::vector<double> A(F), U(static_cast<std::size_t>(n) * n), e(n);
  eig_sym(A.data(), U.data(), e.data(), n);
  double trace = 0.0;
  for (int i = 0; i < n; ++i) {
    trace += P[tri(i) + i];
    for (int j = 0; j <= i; ++j) {
      double proj = 0.0;
      for (int k = 0; k < Ne; ++k) proj += U[i64{k} * n + i] * U[i64{k} * n + j];
      EXPECT_NEAR(P[tri(i) + j], proj, 1e-6) << i << " " << j;
    }
  }
  EXPECT_NEAR(trace, Ne, 1e-8);
}

TEST(DensityMatrixMinimize, DiagonalStartsAndEdgeOccupations) {
  init_runtime(16, 4);
  const int n = 6;
  std::vector<double> F(tri(n), 0.0);
  const double diag[] = {0.3, -1.0, 2.0, -0.5, 0.1, 1.5};
  for (int i = 0; i < n; ++i) F[tri(i) + i] = diag[i];
  struct Case {
    int Ne;
    std::vector<int> occupied;
  } cases[] = {{2, {1, 3}}, {0, {}}, {n, {0, 1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    std::vector<double> P(tri(n), 7.0);
    testing::internal::CaptureStdout();
    nddo_density_matrix_minimize(F.data(), P.data(), n, c.Ne, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The exact projector from the start: the search stops at its first
    // gradient.
    EXPECT_NE(out.find(" it= 0:"), std::string::npos) << out;
    EXPECT_EQ(out.find(" it= 1:"), std::string::npos) << out;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        bool occ = false;
        for (int o : c.occupied) occ |= o == i;
        EXPECT_EQ(P[tri(i) + j], i == j && occ ? 1.0 : 0.0) << c.Ne << " " << i << " " << j;
      }
  }
}

} // namespace
}  // namespace density_matrix_minimize_test
} // namespace talvero::test
