/*
 * Compares the numeric kernels with independently computed values: closed forms, an
 * extended-precision series, finite differences and 128-bit integer products. Helpers near the top
 * of a section recompute a formula in long double, and the tests loop over parameter sets with
 * mostly relative tolerances. Kernels that take a derivative order and output pointers are first
 * called for values, then differentiated numerically through lambdas, so one order checks the
 * next. The random generator keeps its state between calls, so the order of statements in its test
 * matters.
 */
#include "numeric/kernels/special_functions.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace special_functions_test {
namespace {

struct Pw92Set {
  double A, a1, b1, b2, b3, b4;
};
constexpr Pw92Set paramagnetic = {0.031090690869654894, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294};
constexpr Pw92Set ferromagnetic = {0.015545345434827447, 0.20548, 14.1189, 6.1977, 3.3662,
                                   0.62517};
constexpr Pw92Set stiffness = {0.01688686394038963, 0.11125, 10.357, 3.6231, 0.88026, 0.49671};

// The defaults ask for the value alone. n is the highest derivative order wanted, and a pointer
// above that order may be null, as the finite-difference test does with d3 at n = 2.
double g_of(const Pw92Set& s, double rs, double* d1 = nullptr, double* d2 = nullptr,
            double* d3 = nullptr, int n = 0) {
  return spf_pw92_g(d1, d2, d3, n, rs, s.A, s.a1, s.b1, s.b2, s.b3, s.b4);
}

// The interpolation formula in extended precision.
long double g_long(const Pw92Set& s, long double rs) {
  const long double r = std::sqrt(rs);
  const long double Q = 2.0L * s.A * (s.b1 * r + s.b2 * rs + s.b3 * rs * r + s.b4 * rs * rs);
  // log1p keeps the digits at large rs: for the paramagnetic set at rs = 1e4, Q is about 3.2e6, so
  // 1 + 1/Q formed explicitly would round away most of 1/Q.
  return -2.0L * s.A * (1.0L + s.a1 * rs) * std::log1p(1.0L / Q);
}

TEST(SpecialFunctions, Pw92ReferenceValues) {
  // Uniform-gas correlation energies per electron: paramagnetic and
  // ferromagnetic at rs = 1, paramagnetic at rs = 2.
  EXPECT_NEAR(g_of(paramagnetic, 1.0), -0.05977368, 5e-9);
  EXPECT_NEAR(g_of(ferromagnetic, 1.0), -0.03159271, 5e-9);
  EXPECT_NEAR(g_of(paramagnetic, 2.0), -0.0447595, 5e-8);
  for (const Pw92Set& s : {paramagnetic, ferromagnetic, stiffness})
    for (double rs : {1e-4, 0.1, 1.0, 3.7, 50.0, 1e4}) {
      const double ref = static_cast<double>(g_long(s, rs));
      // 1e-15 relative is only a few rounding units of double, which is why the reference has to
      // come from long double arithmetic.
      EXPECT_NEAR(g_of(s, rs), ref, 1e-15 * std::abs(ref)) << rs;
    }
}

TEST(SpecialFunctions, Pw92DerivativesMatchFiniteDifferences) {
  for (const Pw92Set& s : {paramagnetic, ferromagnetic, stiffness})
    for (double rs : {1e-3, 0.05, 1.0, 2.0, 8.0, 100.0}) {
      SCOPED_TRACE(rs);
      double d[4];
      d[0] = g_of(s, rs, &d[1], &d[2], &d[3], 3);
      // The step scales with rs, so rs - h stays positive for the square root even at rs = 1e-3.
      const double h = 1e-3 * rs;
      // Fills out[0..2] with the value and the first two derivatives. Differencing out[k] then
      // estimates order k + 1, so the third derivative is tested from the second.
      auto lower = [&](double x, double* out) {
        out[0] = g_of(s, x, &out[1], &out[2], nullptr, 2);
      };
      double p[3], m[3], p2[3], m2[3];
      lower(rs + h, p);
      lower(rs - h, m);
      lower(rs + h / 2, p2);
      lower(rs - h / 2, m2);
      for (int k = 0; k < 3; ++k) {
        // Richardson extrapolation: (p2 - m2)/h is the central difference with step h/2 and (p -
        // m)/(2h) the one with step h. Four times the first minus the second, over 3, cancels the
        // h^2 error and leaves h^4.
        const double fd = (4 * (p2[k] - m2[k]) / h - (p[k] - m[k]) / (2 * h)) / 3;
        // The second term uses |g|/rs^(k+1), the natural scale of a derivative of that order, to
        // absorb rounding in the difference where the derivative itself is small.
        EXPECT_NEAR(fd, d[k + 1], 1e-9 * std::abs(d[k + 1]) + 1e-12 * std::abs(d[0]) /
                                                                  std::pow(rs, k + 1))
            << "derivative " << k + 1;
      }
    }
}

TEST(SpecialFunctions, Pw92WritesOnlyRequestedOrders) {
  double d1 = 7, d2 = 7, d3 = 7;
  const double g0 = spf_pw92_g(nullptr, nullptr, nullptr, 0, 1.5, paramagnetic.A, paramagnetic.a1,
                               paramagnetic.b1, paramagnetic.b2, paramagnetic.b3, paramagnetic.b4);
  // All three pointers are valid here, so a 7 left in d2 and d3 shows that n, not the pointers,
  // decides what is written.
  const double g1 = spf_pw92_g(&d1, &d2, &d3, 1, 1.5, paramagnetic.A, paramagnetic.a1,
                               paramagnetic.b1, paramagnetic.b2, paramagnetic.b3, paramagnetic.b4);
  EXPECT_EQ(g0, g1);
  EXPECT_NE(d1, 7.0);
  EXPECT_EQ(d2, 7.0);
  EXPECT_EQ(d3, 7.0);
  spf_pw92_g(&d1, &d2, &d3, 2, 1.5, paramagnetic.A, paramagnetic.a1, paramagnetic.b1,
             paramagnetic.b2, paramagnetic.b3, paramagnetic.b4);
  EXPECT_NE(d2, 7.0);
  EXPECT_EQ(d3, 7.0);
}

// ------------------------------------------------ Bessel-Gauss derivatives

// v[n] = 2^n e^(-a-b^2) sum over k of C(n,k) (-2b^2)^k i_k(u)/u^k, u = 2b sqrt(a),
// with the modified spherical Bessel functions from their power series
// i_k(u)/u^k = sum over j of (u^2/2)^j/(j! (2k+2j+1)!!), in extended
// precision.
long double bessel_gauss_reference(int n, long double a, long double b) {
  const long double u2 = 4.0L * b * b * a;
  long double sum = 0.0L, binom = 1.0L, power = 1.0L;
  // binom and power carry C(n,k) and (-2b^2)^k from one pass to the next. Multiplying before
  // dividing keeps binom a whole number: for n = 4 it runs 1, 4, 6, 4, 1.
  for (int k = 0; k <= n; ++k) {
    long double dfact = 1.0L;
    for (int i = 3; i <= 2 * k + 1; i += 2) dfact *= i;
    long double term = 1.0L / dfact, ik = 0.0L;
    for (int j = 0; j < 1000; ++j) {
      // Ratio of successive series terms. For k = 0, j = 1 it is u^2/6, the second term of
      // sinh(u)/u.
      if (j > 0) term *= (u2 / 2.0L) / (j * (2.0L * k + 2.0L * j + 1.0L));
      ik += term;
      // The terms are never negative, so ik cannot shrink and the relative stop is sound. With b =
      // 0 the term at j = 1 is 0 and the loop ends there.
      if (term < 1e-30L * ik) break;
    }
    sum += binom * power * ik;
    binom = binom * (n - k) / (k + 1);
    power *= -2.0L * b * b;
  }
  return std::ldexp(1.0L, n) * std::exp(-a - b * b) * sum;
}

TEST(SpecialFunctions, BesselGaussAgainstBesselSeries) {
  constexpr int L = 12;
  for (double a : {0.01, 0.05, 0.5, 2.0, 8.0, 20.0, 30.0})
    for (double ratio : {0.0, 1e-6, 5e-5, 9.9e-5, 1.01e-4, 1e-3, 0.1, 0.5, 1.0}) {
      const double b = ratio * std::sqrt(a);
      // For a = 30, ratio 0.1 gives 36.3 and is tested, while ratio 0.5 gives 67.5 and is skipped.
      if ((std::sqrt(a) + b) * (std::sqrt(a) + b) >= 40.0) continue; // a cut Gaussian
      double v[L + 1];
      spf_bessel_gauss_derivs(v, L, a, b);
      for (int n = 0; n <= L; ++n) {
        const double ref = static_cast<double>(bessel_gauss_reference(n, a, b));
        EXPECT_NEAR(v[n], ref, 1e-11 * std::fabs(ref)) << "a " << a << " b " << b << " n " << n;
      }
    }
}

TEST(SpecialFunctions, BesselGaussSmallBKeepsTheSinhFactor) {
  // b/sqrt(a) = 9e-5 < 1e-4: G = e^(-a-b^2) sinh(2by)/(2by) differs from
  // e^(-a) by about (2/3) b^2 a = 5e-6 relative here; the result must keep
  // that factor.
  const double a = 30.0, b = 9e-5 * std::sqrt(30.0);
  double v[6];
  spf_bessel_gauss_derivs(v, 5, a, b);
  for (int n = 0; n <= 5; ++n) {
    const double ref = static_cast<double>(bessel_gauss_reference(n, a, b));
    const double dropped = std::ldexp(std::exp(-a), n);
    // Proves the case is sensitive: the reference must differ from the b = 0 value by over 1e-6,
    // so a result without the sinh factor could not pass the 1e-14 check below.
    EXPECT_GT(std::fabs(ref / dropped - 1.0), 1e-6) << n;
    EXPECT_NEAR(v[n], ref, 1e-14 * ref) << n;
  }
  // Closed form of G itself.
  const double y = std::sqrt(a);
  EXPECT_NEAR(v[0], std::exp(-a - b * b) * std::sinh(2 * b * y) / (2 * b * y), 1e-15 * v[0]);
  // With b = 0 it is exactly 2^n e^(-a).
  spf_bessel_gauss_derivs(v, 5, 1.7, 0.0);
  for (int n = 0; n <= 5; ++n) EXPECT_EQ(v[n], std::ldexp(std::exp(-1.7), n)) << n;
}

TEST(SpecialFunctions, BesselGaussDerivativeRelation) {
  // v[n+1] = -2 dv[n]/da, independent of any series.
  for (double a : {0.3, 1.5, 6.0, 15.0})
    for (double b : {1e-5, 0.2, 1.3, 2.5}) {
      constexpr int L = 6;
      auto at = [&](double x, int n) {
        double v[L + 1];
        spf_bessel_gauss_derivs(v, L, x, b);
        return v[n];
      };
      const double h = 1e-3 * a;
      for (int n = 0; n < L; ++n) {
        const double fd = test::central_difference([&](double u) { return at(u, n); }, a, h);
        const double v = at(a, n + 1);
        // Rounding in the difference scales with v[n], so its size joins the tolerance and the
        // bound does not collapse where v[n+1] is small.
        EXPECT_NEAR(v, -2.0 * fd, 1e-8 * (std::fabs(v) + std::fabs(at(a, n))))
            << "a " << a << " b " << b << " n " << n;
      }
    }
}

TEST(SpecialFunctions, BesselGaussCutAndMethodBoundaries) {
  double v[5] = {1, 1, 1, 1, 1};
  spf_bessel_gauss_derivs(v, 4, 64.0, 0.5); // (y - b)^2 = 56.25
  for (double x : v) EXPECT_EQ(x, 0.0);
  // Refill with ones, since the zeros of the first call would otherwise satisfy the check. The
  // next b is below 1e-4 sqrt(a), so the cut is also tested for tiny b.
  std::fill(v, v + 5, 1.0);
  spf_bessel_gauss_derivs(v, 4, 64.0, 1e-6);
  for (double x : v) EXPECT_EQ(x, 0.0);
  // Continuity where the evaluation switches between the power series and
  // the difference form: 4b^2 (a + L) = 400 and 2a = L.
  auto rel_jump = [](int L, double a0, double b0, double a1, double b1) {
    std::vector<double> p(L + 1), q(L + 1);
    spf_bessel_gauss_derivs(p.data(), L, a0, b0);
    spf_bessel_gauss_derivs(q.data(), L, a1, b1);
    double worst = 0.0;
    for (int n = 0; n <= L; ++n) worst = std::max(worst, std::fabs(p[n] / q[n] - 1.0));
    return worst;
  };
  // Solves 4b^2 (20 + 4) = 400, giving b of about 2.04; 2a = 40 is far from L = 4, so only this
  // condition changes sides.
  const double bs = std::sqrt(400.0 / (4.0 * 24.0));
  EXPECT_LT(rel_jump(4, 20.0, bs * (1 - 1e-12), 20.0, bs * (1 + 1e-12)), 1e-10);
  // Here 4b^2 (a + L) = 540 is already past 400, so only 2a = L = 10 changes sides.
  EXPECT_LT(rel_jump(10, 5.0 * (1 - 1e-12), 3.0, 5.0 * (1 + 1e-12), 3.0), 1e-10);
}

TEST(SpecialFunctions, DerivativeOrdersOutsideTheTablesStop) {
  // The call ends its process with status 1, so it runs in a child. The buffer has 42 entries,
  // enough for orders 0 to 41.
  const auto bessel = test::run_in_child([] {
    double v[42];
    spf_bessel_gauss_derivs(v, 41, 1.0, 0.5);
  });
  EXPECT_EQ(bessel.status, 1);
  EXPECT_NE(bessel.out.find("the derivative of the Gaussian-weighted Bessel function of order 41 is outside 0 to 40"),
            std::string::npos)
      << bessel.out;
}

// ------------------------------------------------------------ pair score

TEST(SpecialFunctions, ExpPairGradientAndHessian) {
  const double q[3] = {0.3, -1.2, 0.8};
  const double b = 1.7, c = 2.1;
  double f, g[3], H[6];
  // This point is exactly c away from q along x, so the exponent vanishes and f is 1 whatever b
  // is.
  const double p_at_c[3] = {q[0] + c, q[1], q[2]};
  spf_exp_pair(&f, g, H, p_at_c, q, 0, b, c);
  EXPECT_DOUBLE_EQ(f, 1.0);
  const double p[3] = {1.1, 0.4, -0.5};
  spf_exp_pair(&f, g, H, p, q, 2, b, c);
  const double r = std::sqrt(0.64 + 2.56 + 1.69);
  EXPECT_NEAR(f, std::exp(-b * (r - c)), 1e-15);
  const double h = 1e-4;
  auto value = [&](const double* x) {
    double v;
    spf_exp_pair(&v, nullptr, nullptr, x, q, 0, b, c);
    return v;
  };
  auto gradient = [&](const double* x, int a) {
    double v, gg[3];
    spf_exp_pair(&v, gg, nullptr, x, q, 1, b, c);
    return gg[a];
  };
  auto diff = [&](const std::function<double(const double*)>& fn, int e) {
    double x[4][3];
    const double steps[4] = {h, -h, 2 * h, -2 * h};
    for (int k = 0; k < 4; ++k) {
      std::copy(p, p + 3, x[k]);
      x[k][e] += steps[k];
    }
    // Five-point central difference with an error of order h^4, about 1e-16 here; rounding divided
    // by h dominates and still stays below the 1e-10 tolerance.
    return (8 * (fn(x[0]) - fn(x[1])) - (fn(x[2]) - fn(x[3]))) / (12 * h);
  };
  int k = 0;
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(g[a], diff(value, a), 1e-10);
    // k walks the packed lower triangle row by row: (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
    // Entry (a,e) is the derivative of gradient component a along e.
    for (int e = 0; e <= a; ++e, ++k)
      EXPECT_NEAR(H[k], diff([&](const double* x) { return gradient(x, a); }, e), 1e-10) << a << e;
  }
}

// ------------------------------------------------------- random numbers

TEST(SpecialFunctions, RandomUniform48) {
  // Seed 1 is the initial state: the first number of a fresh sequence.
  EXPECT_EQ(spf_random_uniform48(1), 44485709377909.0 / 281474976710656.0);
  // Seeding again leaves the state at the multiplier, which is where x starts below; another call
  // in between would put the two sequences out of step.
  EXPECT_NEAR(spf_random_uniform48(1), 0.15804, 5e-6);
  // Seed 0 continues; reference: 128-bit products mod 2^48.
  unsigned __int128 x = 44485709377909ULL;
  for (int i = 0; i < 1000; ++i) {
    x = (x * 44485709377909ULL) & ((static_cast<unsigned __int128>(1) << 48) - 1);
    const double r = spf_random_uniform48(0);
    // Exact equality is justified: a 48-bit integer fits the 53-bit mantissa of a double, and
    // dividing by 2^48 changes only the exponent.
    ASSERT_EQ(r, static_cast<double>(static_cast<std::uint64_t>(x)) / 281474976710656.0) << i;
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
  const double first = spf_random_uniform48(12345);
  spf_random_uniform48(0);
  EXPECT_EQ(spf_random_uniform48(12345), first);
  // A negative seed counts as its unsigned 32-bit value.
  EXPECT_EQ(spf_random_uniform48(-1), spf_random_uniform48(static_cast<int>(0xffffffffu)));
  // The product overflows 64 bits, but unsigned arithmetic wraps modulo 2^64, a multiple of 2^48,
  // so the low 48 bits kept by the mask are still right.
  const std::uint64_t expect = (0xffffffffULL * 44485709377909ULL) & ((1ULL << 48) - 1);
  EXPECT_EQ(spf_random_uniform48(-1), static_cast<double>(expect) / 281474976710656.0);
}

// -------------------------------------------------- small array helpers

TEST(SpecialFunctions, MatrixExponentialSeries) {
  test::init_runtime(16, 16);
  const double th = 0.7;
  const double A[4] = {0.0, th, -th, 0.0}; // column-major generator of a rotation
  double E[4];
  mat_exp_series(E, A, 2);
  EXPECT_NEAR(E[0], std::cos(th), 1e-15);
  EXPECT_NEAR(E[1], std::sin(th), 1e-15);
  EXPECT_NEAR(E[2], -std::sin(th), 1e-15);
  EXPECT_NEAR(E[3], std::cos(th), 1e-15);
  constexpr int n = 5;
  double M[n * n], Mn[n * n], P[n * n], Q[n * n];
  for (int i = 0; i < n * n; ++i) {
    M[i] = 0.3 * std::sin(1.7 * i + 0.4);
    Mn[i] = -M[i];
  }
  // M commutes with -M, so exp(M) exp(-M) must be the identity. This tests a dense matrix without
  // needing a reference exponential.
  mat_exp_series(P, M, n);
  mat_exp_series(Q, Mn, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += P[i + k * n] * Q[k + j * n];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
    }
  double e1, a1 = -0.9;
  mat_exp_series(&e1, &a1, 1);
  EXPECT_NEAR(e1, std::exp(-0.9), 1e-15);
}

TEST(SpecialFunctions, ScatterRowsAdd) {
  const double v[6] = {1, 2, 3, 4, 5, 6};
  const int idx[3] = {2, 0, 2};
  double M[8];
  std::fill(M, M + 8, 9.0);
  // v is read as 3 rows by 2 columns, column-major, and row r is added to row idx[r] of a 4-row M.
  // Rows 0 and 2 share target 2, giving 1 + 3 = 4 and 4 + 6 = 10. The initial 9s must vanish, so M
  // is cleared first.
  vec_scatter_rows_add(M, v, idx, 2, 3, 4);
  const double expect[8] = {2, 0, 4, 0, 5, 0, 10, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(M[i], expect[i]) << i;
}

} // namespace
}  // namespace special_functions_test
} // namespace talvero
