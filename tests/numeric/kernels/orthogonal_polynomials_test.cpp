// Legendre and Laguerre recurrences against closed forms, exact
// orthogonality integrals of the coefficient tables, and quadrature of the
// weighted Laguerre values.
#include "numeric/kernels/orthogonal_polynomials.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace orthogonal_polynomials_test {
namespace {

// Builds C(n, k) from the left: after step i, b holds C(n - k + i, i), so each division leaves a
// whole number. For C(5, 2) b goes 4, then 4 * 5 / 2 = 10; k = 0 skips the loop and gives 1.
double binomial(int n, int k) {
  double b = 1;
  for (int i = 1; i <= k; ++i) b = b * (n - k + i) / i;
  return b;
}

// 0! and 1! skip the loop and give 1. The product is a double because the moments below reach 17!,
// far beyond a 32-bit int.
double factorial(int n) {
  double f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// L_k^(a)(x) = sum_i (-1)^i C(k+a, k-i) x^i / i!.
double laguerre_closed(int k, int a, double x) {
  double s = 0;
  // At x = 0 std::pow(0, 0) is 1, so the i = 0 term survives alone and the sum is C(k + a, k).
  for (int i = 0; i <= k; ++i) s += (i % 2 ? -1 : 1) * binomial(k + a, k - i) * std::pow(x, i) / factorial(i);
  return s;
}

// Rodrigues-free explicit Legendre: P_l(x) = 2^-l sum_k (-1)^k C(l,k) C(2l-2k,l) x^(l-2k).
double legendre_closed(int l, double x) {
  double s = 0;
  // The bound 2k <= l keeps the exponent l - 2k from going negative. For l = 2 the terms are 6x^2
  // and -2, and the division by 4 gives 1.5x^2 - 0.5.
  for (int k = 0; 2 * k <= l; ++k)
    s += (k % 2 ? -1 : 1) * binomial(l, k) * binomial(2 * l - 2 * k, l) * std::pow(x, l - 2 * k);
  return s / std::pow(2.0, l);
}

double poly(const std::vector<double>& T, int l, double v) {
  double s = 0;
  // Horner's scheme from the highest power down. Row l of the packed triangle starts at l(l + 1)/2
  // and holds the powers 0 to l in ascending order, so row 2 occupies entries 3 to 5.
  for (int k = l; k >= 0; --k) s = s * v + T[l * (l + 1) / 2 + k];
  return s;
}

TEST(OrthogonalPolynomials, LegendreValuesMatchClosedForm) {
  const int n = 12;
  for (double x : {-1.0, -0.73, -0.2, 0.0, 0.31, 0.9, 1.0}) {
    std::vector<double> P(n + 1);
    spf_legendre(P.data(), n, x);
    for (int l = 0; l <= n; ++l) EXPECT_NEAR(P[l], legendre_closed(l, x), 1e-13) << l << " " << x;
    if (std::fabs(x) == 1.0) {
      for (int l = 0; l <= n; ++l) EXPECT_EQ(P[l], (x < 0 && l % 2) ? -1.0 : 1.0);
    }
  }
}

TEST(OrthogonalPolynomials, LegendreCoefficientRowsAndOrthogonality) {
  const int n = 10;
  std::vector<double> T((n + 1) * (n + 2) / 2);
  spf_legendre_coeffs(T.data(), n);
  const std::vector<double> row2 = {-0.5, 0, 1.5}, row3 = {0, -1.5, 0, 2.5};
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(T[3 + k], row2[k]);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(T[6 + k], row3[k]);
  for (double x : {-0.8, 0.15, 0.6}) {
    std::vector<double> P(n + 1);
    spf_legendre(P.data(), n, x);
    for (int l = 0; l <= n; ++l) EXPECT_NEAR(poly(T, l, x), P[l], 1e-12);
  }
  // Exact integrals over [-1, 1] from the monomial moments 2/(k+1), k even.
  for (int l = 0; l <= n; ++l)
    for (int m = 0; m <= l; ++m) {
      double s = 0;
      for (int i = 0; i <= l; ++i)
        for (int j = 0; j <= m; ++j)
          if ((i + j) % 2 == 0) s += T[l * (l + 1) / 2 + i] * T[m * (m + 1) / 2 + j] * 2.0 / (i + j + 1);
      EXPECT_NEAR(s, l == m ? 2.0 / (2 * l + 1) : 0.0, 1e-10) << l << " " << m;
    }
}

TEST(OrthogonalPolynomials, LaguerreValuesMatchClosedForm) {
  const int n = 10;
  for (int a : {0, 1, 3})
    for (double x : {0.0, 0.4, 2.5, 7.0}) {
      std::vector<double> L(n + 1);
      spf_laguerre(L.data(), a, n, x);
      for (int k = 0; k <= n; ++k) {
        const double ref = std::exp(-x / 2) * laguerre_closed(k, a, x);
        // The bound is absolute for references below 1 and relative above.
        EXPECT_NEAR(L[k], ref, 1e-11 * std::max(1.0, std::fabs(ref))) << a << " " << k << " " << x;
      }
      if (a == 0 && x == 0.0) {
        for (int k = 0; k <= n; ++k) EXPECT_EQ(L[k], 1.0);
      }
    }
}

TEST(OrthogonalPolynomials, LaguerreValuesOrthogonalByQuadrature) {
  // int_0^inf x^a (e^(-x/2) L_k)(e^(-x/2) L_m) dx = (k+a)!/k! delta_km,
  // composite Simpson on [0, 120].
  const int n = 6, a = 2, N = 60000;
  const double h = 120.0 / N;
  std::vector<double> S((n + 1) * (n + 1), 0.0), L(n + 1);
  for (int i = 0; i <= N; ++i) {
    // Simpson weights 1, 4, 2, ..., 4, 1 need an even N. Each L carries e^(-x/2), so the product
    // of two supplies the full weight e^-x, and the tail beyond 120 is negligible.
    const double x = i * h, wgt = (i == 0 || i == N) ? 1 : (i % 2 ? 4 : 2);
    spf_laguerre(L.data(), a, n, x);
    for (int k = 0; k <= n; ++k)
      for (int m = 0; m <= n; ++m) S[k * (n + 1) + m] += wgt * h / 3 * std::pow(x, a) * L[k] * L[m];
  }
  for (int k = 0; k <= n; ++k)
    for (int m = 0; m <= n; ++m)
      EXPECT_NEAR(S[k * (n + 1) + m], k == m ? factorial(k + a) / factorial(k) : 0.0, 1e-8);
}

TEST(OrthogonalPolynomials, LaguerreCoefficientTables) {
  const int n = 8;
  std::vector<double> T((n + 1) * (n + 2) / 2);
  struct Case {
    int a;
    double b, c;
  };
  for (const Case& cs : {Case{0, 0.0, 1.0}, Case{2, 0.0, 1.0}, Case{1, 0.7, 2.0}, Case{3, -1.2, 0.5}}) {
    spf_laguerre_coeffs(T.data(), cs.a, n, cs.b, cs.c);
    EXPECT_EQ(T[0], 1.0);
    // Row 1 is a + 1 - c(v - b), expanded in powers of v. For a = 1, b = 0.7, c = 2 that gives the
    // constant 3.4 and the slope -2.
    EXPECT_DOUBLE_EQ(T[1], cs.a + 1 + cs.c * cs.b);
    EXPECT_DOUBLE_EQ(T[2], -cs.c);
    for (double v : {-0.5, 0.3, 1.9, 4.0})
      for (int k = 0; k <= n; ++k) {
        const double ref = laguerre_closed(k, cs.a, cs.c * (v - cs.b));
        EXPECT_NEAR(poly(T, k, v), ref, 1e-10 * std::max(1.0, std::fabs(ref))) << k;
      }
  }
  // Plain table (b = 0, c = 1): exact orthogonality with the moments
  // int x^(a+i+j) e^-x = (a+i+j)!.
  const int a = 1;
  spf_laguerre_coeffs(T.data(), a, n, 0.0, 1.0);
  for (int k = 0; k <= n; ++k)
    for (int m = 0; m <= k; ++m) {
      double s = 0;
      for (int i = 0; i <= k; ++i)
        for (int j = 0; j <= m; ++j)
          s += T[k * (k + 1) / 2 + i] * T[m * (m + 1) / 2 + j] * factorial(a + i + j);
      // The factorial moments are large and cancel in the sum, so the tolerance grows with (k +
      // a)!.
      EXPECT_NEAR(s, k == m ? factorial(k + a) / factorial(k) : 0.0, 1e-6 * factorial(k + a));
    }
}

TEST(OrthogonalPolynomials, NonPositiveDegreeWritesOnlyFirstEntry) {
  for (int n : {0, -3}) {
    // The 7s are guard values: a degree of 0 or below may change entry 0 and must leave the rest
    // as it was.
    double P[3] = {7, 7, 7}, L[3] = {7, 7, 7}, T[3] = {7, 7, 7}, U[3] = {7, 7, 7};
    spf_legendre(P, n, 0.3);
    spf_laguerre(L, 1, n, 0.8);
    spf_legendre_coeffs(T, n);
    spf_laguerre_coeffs(U, 1, n, 0.5, 2.0);
    EXPECT_EQ(P[0], 1.0);
    EXPECT_DOUBLE_EQ(L[0], std::exp(-0.4));
    EXPECT_EQ(T[0], 1.0);
    EXPECT_EQ(U[0], 1.0);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(P[i], 7.0);
      EXPECT_EQ(L[i], 7.0);
      EXPECT_EQ(T[i], 7.0);
      EXPECT_EQ(U[i], 7.0);
    }
  }
}

} // namespace
}  // namespace orthogonal_polynomials_test
} // namespace talvero
