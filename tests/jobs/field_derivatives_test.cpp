// Third-rank symmetrisation of the finite-field job: the result is symmetric
// under every index permutation, keeps each group's mean and reports the
// largest spread of one group.
#include "jobs/field_derivatives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace talvero {
namespace field_derivatives_test {
namespace {

TEST(FieldDerivatives, ThirdRankSymmetrisation) {
  double t[27];
  for (int i = 0; i < 27; ++i) t[i] = std::sin(1.0 + 0.7 * i);
  // Slow reference: the mean and spread of the six permutations of (a,b,c).
  double mean[27], spread = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 3; ++c) {
        const double v[6] = {t[9 * a + 3 * b + c], t[9 * a + 3 * c + b], t[9 * b + 3 * a + c],
                             t[9 * b + 3 * c + a], t[9 * c + 3 * a + b], t[9 * c + 3 * b + a]};
        double s = 0;
        for (double x : v) s += x;
        mean[9 * a + 3 * b + c] = s / 6;
        spread = std::max(spread, *std::max_element(v, v + 6) - *std::min_element(v, v + 6));
      }
  EXPECT_NEAR(opt_symmetrize_third_rank(t), spread, 1e-15);
  for (int i = 0; i < 27; ++i) EXPECT_NEAR(t[i], mean[i], 1e-15) << i;
  // A symmetric tensor stays as it is, with spread 0.
  EXPECT_EQ(opt_symmetrize_third_rank(t), 0.0);
  for (int i = 0; i < 27; ++i) EXPECT_NEAR(t[i], mean[i], 1e-15) << i;
}

} // namespace
}  // namespace field_derivatives_test
} // namespace talvero
