// Inverse error function against erf, normal deviates against the uniform
// draws they come from and their variance, the correlated noise against its
// weighted-ring definition written out here, and the two printers.
#include "numeric/kernels/gaussian_noise.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace gaussian_noise_test {
namespace {

TEST(GaussianNoise, InverseErrorFunctionInvertsErf) {
  EXPECT_EQ(test_erfinv_approx(0.0), 0.0);
  EXPECT_EQ(test_erfinv(0.0), 0.0);
  for (double y : {1e-12, 0.01, 0.3, 0.5, 0.9, 0.999, 0.999999, 1 - 1e-12}) {
    SCOPED_TRACE(y);
    const double x = test_erfinv(y);
    EXPECT_NEAR(std::erf(x), y, 2e-16);
    EXPECT_EQ(test_erfinv(-y), -x);
    // The closed form alone is good to a few parts in 1e3 (it cancels to 0
    // for the tiniest y).
    if (y >= 0.01) {
      EXPECT_NEAR(test_erfinv_approx(y), x, 5e-3 * std::fabs(x));
    }
  }
}

TEST(GaussianNoise, DeviatesComeFromTheUniformSequenceWithVarianceOneHalf) {
  spf_random_uniform48(7);
  std::vector<double> u(8);
  for (double& v : u) v = spf_random_uniform48(0);
  spf_random_uniform48(7);
  std::vector<double> x(8);
  test_gaussian_fill(x.data(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(std::erf(x[i]), 2 * u[i] - 1, 1e-15);

  const int n = 40000;
  std::vector<double> big(n);
  test_gaussian_fill(big.data(), n);
  double m = 0, q = 0;
  for (double v : big) m += v, q += v * v;
  m /= n, q = q / n - m * m;
  // Standard errors: sqrt(0.5/n) = 0.0035 for the mean, 0.0035 for the variance.
  EXPECT_NEAR(m, 0.0, 0.015);
  EXPECT_NEAR(q, 0.5, 0.015);
}

// The noise by its definition: ring blocks filled in draw order at slot
// (index + b) mod 2b, output summed with exp(-2 (phase - i)^2).
struct NoiseReference {
  int n, b, index = 0;
  double phase = 1;
  std::vector<double> ring;
  NoiseReference(int n_, int b_) : n(n_), b(b_), ring(2 * b_ * n_, 0.0) {}
  std::vector<double> advance(double dt) {
    const double t = dt + phase;
    const int k = static_cast<int>(std::floor(t));
    phase = t - k;
    for (int m = 0; m < k; ++m) {
      index = (index + 1) % (2 * b);
      test_gaussian_fill(&ring[((index + b) % (2 * b)) * n], n);
    }
    std::vector<double> out(n, 0.0);
    for (int i = 1 - b; i <= b; ++i)
      for (int j = 0; j < n; ++j)
        out[j] += std::exp(-2 * (phase - i) * (phase - i)) * ring[((index + 2 * b + i) % (2 * b)) * n + j];
    return out;
  }
};

TEST(GaussianNoise, CorrelatedNoiseFollowsItsRing) {
  const int n = 3, b = 5;
  std::vector<double> ring(2 * b * n, 9.0), out(n);
  double phase = 0.3;
  int index = 4;
  test_correlated_noise(nullptr, ring.data(), &phase, &index, n, b, 0);
  EXPECT_EQ(phase, 1.0);
  EXPECT_EQ(index, 0);
  for (double v : ring) EXPECT_EQ(v, 0.0);

  // After a reset an advance of 0 draws one block (t = 1), at offset b from
  // the ring index, weighted exp(-2 b^2); then advances of 0.4 (none drawn
  // until a unit is passed) and of 3.7 (three or four blocks, in order).
  const std::vector<double> steps{0.0, 0.4, 0.4, 3.7, 0.0, 9.2};
  NoiseReference ref(n, b);
  spf_random_uniform48(11);
  std::vector<std::vector<double>> expect;
  std::vector<int> indices;
  for (double dt : steps) expect.push_back(ref.advance(dt)), indices.push_back(ref.index);
  spf_random_uniform48(11);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE(s);
    test_correlated_noise(out.data(), ring.data(), &phase, &index, n, b, steps[s]);
    EXPECT_EQ(index, indices[s]);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(out[j], expect[s][j], 1e-14);
  }
  EXPECT_NEAR(phase, ref.phase, 1e-15);

  // An advance past the whole ring refreshes every block: nothing of the
  // earlier ring is left.
  const std::vector<double> before = ring;
  test_correlated_noise(out.data(), ring.data(), &phase, &index, n, b, 1e6 + 0.25);
  for (std::size_t k = 0; k < ring.size(); ++k) EXPECT_NE(ring[k], before[k]);
}

TEST(GaussianNoise, Printers) {
  // h = 0: every row has y = 0, count + 1 rows; otherwise d stays at rounding level.
  std::string text = test::capture_stdout([] { test_erfinv_table(4, 0.0); });
  std::istringstream in(text);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    EXPECT_EQ(line.rfind("x= 0.000000000000000 y= 0.000000000000000", 0), 0u) << line;
  }
  EXPECT_EQ(rows, 5);
  text = test::capture_stdout([] { test_erfinv_table(30, 1.0); });
  std::istringstream in2(text);
  rows = 0;
  while (std::getline(in2, line)) {
    ++rows;
    const double d = std::stod(line.substr(line.find("d=") + 2));
    EXPECT_LT(std::fabs(d), 1e-15) << line;
  }
  EXPECT_EQ(rows, 31);

  spf_random_uniform48(3);
  text = test::capture_stdout([] { test_correlated_noise_series(2, 3, 0.5); });
  std::istringstream in3(text);
  rows = 0;
  while (std::getline(in3, line)) ++rows;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(text.rfind("  0.00000000 ", 0), 0u);
  EXPECT_EQ(test::capture_stdout([] { test_correlated_noise_series(2, 0, 0.5); }), "");
}

} // namespace
}  // namespace gaussian_noise_test
} // namespace talvero
