// The orbital rotation of the sparse NDDO SCF: exp(A) of an antisymmetric
// matrix against the closed form of a plane rotation and the orthogonality
// of a larger one, and a generator that is not finite, whose scaling loop
// would never end (infinity) or which would not enter the scaling at all
// (NaN): no matrix.
#include "models/nddo_sparse/sparse_scf.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace talvero {
namespace sparse_scf_test {
namespace {

TEST(SparseScfRotation, ExponentialOfAnAntisymmetricMatrix) {
  test::init_runtime(16, 4);
  // A plane rotation by theta (large enough to take several squarings).
  const double theta = 2.7;
  const std::vector<double> A = {0.0, theta, -theta, 0.0};  // column-major
  const std::vector<double> R = nddo_sparse_expm_antisymmetric(A, 2);
  ASSERT_EQ(R.size(), 4u);
  EXPECT_NEAR(R[0], std::cos(theta), 1e-13);
  EXPECT_NEAR(R[1], std::sin(theta), 1e-13);
  EXPECT_NEAR(R[2], -std::sin(theta), 1e-13);
  EXPECT_NEAR(R[3], std::cos(theta), 1e-13);
  // Random 6 x 6: orthogonal (R^T R = 1).
  const int n = 6;
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<double> B(n * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) {
      B[i + j * n] = u(g);
      B[j + i * n] = -B[i + j * n];
    }
  const std::vector<double> Q = nddo_sparse_expm_antisymmetric(B, n);
  ASSERT_EQ(Q.size(), B.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += Q[k + i * n] * Q[k + j * n];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
    }
}

TEST(SparseScfRotation, GeneratorThatIsNotFiniteGivesNoMatrix) {
  test::init_runtime(16, 4);
  for (double bad : {std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    std::vector<double> A = {0.0, 0.3, 0.0, -0.3, 0.0, 0.1, 0.0, -0.1, 0.0};
    A[5] = bad;
    A[7] = -bad;
    EXPECT_TRUE(nddo_sparse_expm_antisymmetric(A, 3).empty());
  }
}

} // namespace
}  // namespace sparse_scf_test
} // namespace talvero
