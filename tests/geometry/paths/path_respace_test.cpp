// Equal spacing of interpolated path images: the interpolation weights and
// the respacing of a chain.
#include "geometry/paths/path_tasks.hpp"
#include "molecule/superposition.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace path_respace_test {

double interpolate(const std::vector<double>& y, double x, double* slope) {
  double w[4], dw[4];
  const int K = static_cast<int>(y.size());
  const int first = qm_spline_weights(w, dw, K, x);
  EXPECT_GE(first, 0);
  double v = 0, s = 0;
  for (int i = 0; i < 4; ++i) {
    if (w[i] == 0 && dw[i] == 0) continue;
    EXPECT_LT(first + i, K) << "x=" << x;
    v += w[i] * y[first + i], s += dw[i] * y[first + i];
  }
  *slope = s;
  return v;
}

// A diatomic along x with bond length L: its superposed distance to one of
// bond length L' is |L - L'|/sqrt(2).
std::vector<double> diatomic_chain(const std::vector<double>& lengths) {
  std::vector<double> X;
  for (double L : lengths) X.insert(X.end(), {0, 0, 0, L, 0, 0});
  return X;
}

std::vector<double> superposed_distances(const std::vector<double>& img, int N, int n) {
  std::vector<double> D;
  for (int j = 1; j < n; ++j) {
    double f = 0;
    mol_superpose_value(&f, img.data() + 3 * N * (j - 1), img.data() + 3 * N * j, nullptr, N);
    D.push_back(std::sqrt(f));
  }
  return D;
}

} // namespace path_respace_test

class PathRespace : public ::testing::Test {
 protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(PathRespace, CubicWeightsAtTheMiddleOfFourImages) {
  double w[4], dw[4];
  EXPECT_EQ(qm_spline_weights(w, dw, 4, 1.5), 0);
  const double expect[4] = {-1.0 / 16, 9.0 / 16, 9.0 / 16, -1.0 / 16};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], expect[i], 1e-15);
}

// The interpolant reproduces a quadratic exactly (quadratic end pieces,
// Catmull-Rom inside), and its slope is the polynomial's derivative; chains
// of two and three images are interpolated linearly within the chain.
TEST_F(PathRespace, InterpolationReproducesPolynomials) {
  struct Case {
    int K;
    double a, b, c;  // a + b x + c x^2
  } cases[] = {{4, 0.3, -0.7, 0.25}, {7, -1.0, 0.4, -0.15}, {3, 0.5, 1.5, 0}, {2, 2.0, -0.5, 0}};
  for (const Case& k : cases) {
    std::vector<double> y(k.K);
    for (int i = 0; i < k.K; ++i) y[i] = k.a + k.b * i + k.c * i * i;
    for (double x = 0; x <= k.K - 1 + 1e-12; x += 0.125) {
      double slope = 0;
      const double v = path_respace_test::interpolate(y, x, &slope);
      EXPECT_NEAR(v, k.a + k.b * x + k.c * x * x, 1e-12) << "K=" << k.K << " x=" << x;
      if (k.K >= 4 || x != std::floor(x)) {
        EXPECT_NEAR(slope, k.b + 2 * k.c * x, 1e-12) << "K=" << k.K << " x=" << x;
      }
    }
  }
}

// The weight derivatives are those of the weights (central differences),
// inside every piece.
TEST_F(PathRespace, WeightDerivativesMatchCentralDifferences) {
  for (double x : {0.3, 1.7, 2.45, 4.2}) {
    double w[4], dw[4], wp[4], wm[4], d[4];
    const double h = 1e-5;
    const int first = qm_spline_weights(w, dw, 5, x);
    ASSERT_EQ(qm_spline_weights(wp, d, 5, x + h), first);
    ASSERT_EQ(qm_spline_weights(wm, d, 5, x - h), first);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(dw[i], (wp[i] - wm[i]) / (2 * h), 1e-8) << x;
  }
}

// An unevenly spaced chain is respaced to equal superposed distances with
// its ends kept; an evenly spaced one with n = K comes back unchanged,
// ending at the second iteration.
TEST_F(PathRespace, RespacedImagesAreEquallyFarApart) {
  const int N = 2;
  {
    const std::vector<double> L = {1.0, 1.1, 1.4, 2.0, 2.2};
    const std::vector<double> chain = path_respace_test::diatomic_chain(L);
    for (int n : {5, 7}) {
      std::vector<double> img(3 * N * n);
      test::capture_stdout([&] { qm_path_respace(img.data(), chain.data(), nullptr, N, 5, n); });
      const std::vector<double> D = path_respace_test::superposed_distances(img, N, n);
      for (double d : D) EXPECT_NEAR(d, D[0], 1e-7) << "n=" << n;
      for (int i = 0; i < 3 * N; ++i) {
        EXPECT_NEAR(img[i], chain[i], 1e-12);
        EXPECT_NEAR(img[3 * N * (n - 1) + i], chain[3 * N * 4 + i], 1e-12);
      }
    }
  }
  const std::vector<double> even = path_respace_test::diatomic_chain({1.0, 1.2, 1.4, 1.6, 1.8});
  std::vector<double> img(even.size());
  const std::string out = test::capture_stdout([&] { qm_path_respace(img.data(), even.data(), nullptr, N, 5, 5); });
  for (std::size_t i = 0; i < img.size(); ++i) EXPECT_NEAR(img[i], even[i], 1e-9);
  EXPECT_NE(out.find(" it= 1*"), std::string::npos) << out;
  EXPECT_EQ(out.find(" it= 2"), std::string::npos) << out;
}

// Chains of two and three images (too short for the cubic pieces) are
// respaced along the straight segments between them.
TEST_F(PathRespace, ShortChainsAreRespacedLinearly) {
  const int N = 2;
  for (const std::vector<double>& L : {std::vector<double>{1.0, 2.0}, std::vector<double>{1.0, 1.2, 2.0}}) {
    const int K = static_cast<int>(L.size()), n = 5;
    const std::vector<double> chain = path_respace_test::diatomic_chain(L);
    std::vector<double> img(3 * N * n);
    test::capture_stdout([&] { qm_path_respace(img.data(), chain.data(), nullptr, N, K, n); });
    const std::vector<double> D = path_respace_test::superposed_distances(img, N, n);
    for (double d : D) EXPECT_NEAR(d, (L.back() - L.front()) / std::sqrt(2.0) / (n - 1), 1e-7) << "K=" << K;
  }
}

// The spacing Jacobian of a bent three-atom chain against central
// differences of the residuals; only neighbouring positions couple.
TEST_F(PathRespace, SpacingJacobianMatchesCentralDifferences) {
  const int N = 3, K = 5, n = 6, m = n - 2;
  std::vector<double> chain;
  for (int i = 0; i < K; ++i) {
    const double a = 1.6 + 0.15 * i + 0.03 * i * i, c = std::cos(a), sn = std::sin(a);
    chain.insert(chain.end(), {0, 0, 0, 1.8 + 0.05 * i, 0, 0, 1.8 * c, 1.8 * sn, 0.1 * i});
  }
  const std::vector<double> s = {0, 0.7, 1.5, 2.6, 3.1, 4};
  std::vector<double> r(m), J(n * m), rp(m), rm(m);
  test::capture_stdout([&] {
    qm_path_spacing_jacobian(r.data(), J.data(), s.data(), nullptr, chain.data(), nullptr, N, K, n);
  });
  const double h = 1e-5;
  for (int j = 0; j < n; ++j) {
    std::vector<double> x = s;
    x[j] = s[j] + h;
    test::capture_stdout([&] { qm_path_spacing(rp.data(), x.data(), chain.data(), nullptr, N, K, n); });
    x[j] = s[j] - h;
    test::capture_stdout([&] { qm_path_spacing(rm.data(), x.data(), chain.data(), nullptr, N, K, n); });
    for (int k = 0; k < m; ++k) {
      EXPECT_NEAR(J[j * m + k], (rp[k] - rm[k]) / (2 * h), 1e-7) << "position " << j << " residual " << k;
      if (j < k || j > k + 2) {
        EXPECT_EQ(J[j * m + k], 0.0);
      }
    }
  }
}

// The interpolation table of sin at 17 points (spacing h = pi/8): 1025 rows
// after the header, values and slopes within the quadratic end pieces'
// error bounds (h^3/(9 sqrt 3) and h^2/3) of sin and cos, exact at the
// sample points.
TEST_F(PathRespace, SplineSelfTestTableFollowsTheSine) {
  std::istringstream in(test::capture_stdout([] { qm_spline_selftest(17); }));
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "#  x           f           f~          g           g~          k");
  double x, f, fi, g, gi;
  int k, rows = 0;
  while (in >> x >> f >> fi >> g >> gi >> k) {
    EXPECT_NEAR(fi, f, 0.005) << x;
    EXPECT_NEAR(gi, g, 0.06) << x;
    if (rows % 64 == 0) {
      EXPECT_NEAR(fi, f, 1e-8) << x;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 64 * 16 + 1);
}

} // namespace talvero
