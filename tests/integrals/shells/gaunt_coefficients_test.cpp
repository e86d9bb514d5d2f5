// Real-harmonic coupling coefficients against a product quadrature of the
// harmonics written here (Gauss-Legendre in cos(theta), uniform in phi; exact
// for the degrees of three harmonics up to 9), and the closed values of
// low degrees.
#include "integrals/shells/gaunt_coefficients.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace gaunt_coefficients_test {
namespace {

constexpr int kL = 9;
constexpr int kNt = 16, kNp = 32;
constexpr int kFunctions = (kL + 1) * (kL + 1); // l^2 + i

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's method.
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.resize(n);
  w.resize(n);
  for (int k = 0; k < n; ++k) {
    double t = std::cos(std::numbers::pi * (k + 0.75) / (n + 0.5));
    double dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = t;
      for (int j = 2; j <= n; ++j) {
        const double p2 = ((2 * j - 1) * t * p1 - (j - 1) * p0) / j;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (t * p1 - p0) / (t * t - 1.0);
      const double dt = p1 / dp;
      t -= dt;
      if (std::fabs(dt) < 1e-16) break;
    }
    x[k] = t;
    w[k] = 2.0 / ((1.0 - t * t) * dp * dp);
  }
}

// Unit-norm real harmonics at (t = cos theta, phi), no Condon-Shortley
// phase, index l^2 + i.
void harmonics(double t, double phi, double* S) {
  const double s = std::sqrt(1.0 - t * t);
  double P[kL + 1][kL + 1] = {};
  P[0][0] = 1.0;
  for (int m = 1; m <= kL; ++m) P[m][m] = (2 * m - 1) * s * P[m - 1][m - 1];
  for (int m = 0; m < kL; ++m) P[m + 1][m] = (2 * m + 1) * t * P[m][m];
  for (int m = 0; m <= kL; ++m)
    for (int l = m + 2; l <= kL; ++l)
      P[l][m] = ((2 * l - 1) * t * P[l - 1][m] - (l + m - 1) * P[l - 2][m]) / (l - m);
  for (int l = 0; l <= kL; ++l) {
    S[l * l] = std::sqrt((2 * l + 1) / (4 * std::numbers::pi)) * P[l][0];
    double ratio = 1.0; // (l - m)! / (l + m)!
    for (int m = 1; m <= l; ++m) {
      ratio /= (l + m) * (l - m + 1.0);
      const double N = std::sqrt((2 * l + 1) / (2 * std::numbers::pi) * ratio);
      S[l * l + 2 * m - 1] = N * P[l][m] * std::cos(m * phi);
      S[l * l + 2 * m] = N * P[l][m] * std::sin(m * phi);
    }
  }
}

TEST(GauntCoefficients, EveryBlockMatchesQuadrature) {
  std::vector<double> x, w;
  gauss_legendre(kNt, x, w);
  std::vector<double> S(static_cast<std::size_t>(kNt) * kNp * kFunctions), W(kNt * kNp);
  for (int i = 0; i < kNt; ++i)
    for (int j = 0; j < kNp; ++j) {
      const int q = i * kNp + j;
      harmonics(x[i], 2 * std::numbers::pi * j / kNp, &S[static_cast<std::size_t>(q) * kFunctions]);
      W[q] = w[i] * 2 * std::numbers::pi / kNp * std::sqrt(4 * std::numbers::pi);
    }
  std::vector<double> block(19 * 19 * 19);
  int nonzero = 0;
  double worst = 0.0;
  for (int a = 0; a <= kL; ++a)
    for (int b = 0; b <= kL; ++b)
      for (int c = 0; c <= kL; ++c) {
        gint_gaunt_block(block.data(), a, b, c);
        const int na = 2 * a + 1, nb = 2 * b + 1;
        for (int ic = 0; ic < 2 * c + 1; ++ic)
          for (int ib = 0; ib < nb; ++ib)
            for (int ia = 0; ia < na; ++ia) {
              double ref = 0.0;
              for (int q = 0; q < kNt * kNp; ++q) {
                const double* s = &S[static_cast<std::size_t>(q) * kFunctions];
                ref += W[q] * s[a * a + ia] * s[b * b + ib] * s[c * c + ic];
              }
              const double g = block[ia + na * ib + na * nb * ic];
              worst = std::max(worst, std::fabs(g - ref));
              if (a <= b && b <= c && g != 0.0) ++nonzero;
            }
      }
  EXPECT_LT(worst, 1e-13);
  EXPECT_EQ(nonzero, 9584);
}

TEST(GauntCoefficients, LowDegreesHaveClosedValues) {
  double g[125];
  gint_gaunt_block(g, 0, 0, 0);
  EXPECT_DOUBLE_EQ(g[0], 1.0);
  gint_gaunt_block(g, 0, 1, 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(g[i + 3 * j], i == j ? 1.0 : 0.0);
  gint_gaunt_block(g, 1, 1, 1);
  for (int k = 0; k < 27; ++k) EXPECT_EQ(g[k], 0.0);
  // (1, 1, 2): z z -> 3z^2 - r^2, x x and y y -> the same, x z -> xz.
  gint_gaunt_block(g, 1, 1, 2);
  EXPECT_NEAR(g[0 + 3 * 0 + 9 * 0], 2.0 / std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(g[1 + 3 * 1 + 9 * 0], -1.0 / std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(g[2 + 3 * 2 + 9 * 0], -1.0 / std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(g[1 + 3 * 0 + 9 * 1], std::sqrt(0.6), 1e-15);
  // Permuted degrees give the permuted layout: (2, 1, 1) element (ic, ia, ib).
  double p[45];
  gint_gaunt_block(p, 2, 1, 1);
  for (int ic = 0; ic < 5; ++ic)
    for (int ib = 0; ib < 3; ++ib)
      for (int ia = 0; ia < 3; ++ia)
        EXPECT_EQ(p[ic + 5 * ia + 15 * ib], g[ia + 3 * ib + 9 * ic]);
}

// Closed sum rule: for every component ic of the third degree,
// sum over ia, ib of G^2 = (2a+1)(2b+1) (a b c; 0 0 0)^2, with the Wigner
// symbol of zero projections in closed form (zero off parity and triangle).
TEST(GauntCoefficients, SquaresSumToTheWignerSymbolOfZeroProjections) {
  const auto fact = [](int n) { return std::tgamma(n + 1.0); };
  const auto w3j = [&](int a, int b, int c) {
    const int J = a + b + c;
    if (J % 2 != 0 || c > a + b || c < std::abs(a - b)) return 0.0;
    const int g = J / 2;
    const double sign = g % 2 == 0 ? 1.0 : -1.0;
    return sign * std::sqrt(fact(J - 2 * a) * fact(J - 2 * b) * fact(J - 2 * c) / fact(J + 1)) *
           fact(g) / (fact(g - a) * fact(g - b) * fact(g - c));
  };
  std::vector<double> out(19 * 19 * 19);
  for (int a = 0; a <= kL; ++a)
    for (int b = 0; b <= kL; ++b)
      for (int c = 0; c <= kL; ++c) {
        gint_gaunt_block(out.data(), a, b, c);
        const double w = w3j(a, b, c);
        const double expect = (2 * a + 1) * (2 * b + 1) * w * w;
        for (int ic = 0; ic < 2 * c + 1; ++ic) {
          double sum = 0.0;
          for (int ib = 0; ib < 2 * b + 1; ++ib)
            for (int ia = 0; ia < 2 * a + 1; ++ia) {
              const double v = out[ia + (2 * a + 1) * (ib + (2 * b + 1) * ic)];
              sum += v * v;
            }
          EXPECT_NEAR(sum, expect, 1e-12 * (1.0 + expect)) << a << " " << b << " " << c;
        }
      }
}

} // namespace
}  // namespace gaunt_coefficients_test
} // namespace talvero
