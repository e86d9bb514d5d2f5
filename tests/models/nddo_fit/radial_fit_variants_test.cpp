// Variants of the three-variable fit: functions made from known terms are
// recovered (radial stage, joint fit, Legendre fit times exp(x u v),
// two-variable scan), exponent derivatives agree with differences of the
// error, the mode analysis of an orthogonally decomposed tensor gives the
// squared weights as eigenvalues, and the basis overlaps on fine grids give
// the Legendre and Laguerre norms.
#include "models/nddo_fit/radial_fit_variants.hpp"

#include "models/nddo_integrals/fitted_radial.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace radial_fit_variants_test {
namespace {

using Vec = std::vector<double>;

// Both ends are nodes, so n must be at least 2 to keep the divisor n - 1 from vanishing. nodes(5,
// -0.9, 0.9) steps by 0.45: -0.9, -0.45, 0, 0.45, 0.9.
Vec nodes(int n, double lo, double hi) {
  Vec x;
  for (int i = 0; i < n; ++i) x.push_back(lo + (hi - lo) * i / (n - 1));
  return x;
}

// Composite Simpson weights on n (odd) equidistant nodes of [lo, hi].
Vec simpson(int n, double lo, double hi) {
  const double h = (hi - lo) / (n - 1);
  Vec w(n);
  // The end test comes first because 0 and n - 1 are even and would otherwise get 2. With n = 5 on
  // [0, 1], h = 0.25 and the weights are 1, 4, 2, 4, 1 twelfths, which sum to 1.
  for (int i = 0; i < n; ++i) w[i] = h / 3 * (i == 0 || i == n - 1 ? 1 : i % 2 ? 4 : 2);
  return w;
}

// Two curves exp(-0.7 R) (1 - 0.25 R) and exp(-0.7 R) (0.5 + 0.1 R), k*M + m.
struct Curves {
  // R is initialised before the constructor body runs, which loops over it. The nodes are 0.75
  // apart.
  Vec R = nodes(9, 1.0, 7.0), c, w;
  Curves() {
    for (double r : R) {
      // The two curves alternate, so radius k fills entries 2k and 2k + 1. They share the decay
      // 0.7, which lets a single exponent fit both.
      c.push_back(std::exp(-0.7 * r) * (1 - 0.25 * r));
      c.push_back(std::exp(-0.7 * r) * (0.5 + 0.1 * r));
      w.push_back(1.0);
      w.push_back(1.0);
    }
  }
  nddo_rfit_radial_data data() const {
    nddo_rfit_radial_data d;
    d.R = R;
    d.curves = c;
    d.weights = w;
    d.M = 2;
    d.target = 1e-9;
    return d;
  }
};

TEST(NddoRadialFitVariants, RadialStageRecoversLaguerreCoefficients) {
  test::init_runtime(8, 8);
  const Curves cv;
  // exp(-a R) L_1^(2)(2 a R) = exp(-a R) (3 - 2 a R): the curves' Laguerre
  // coefficients at a = 0.7 in closed form.
  const double b0 = 0.25 / 1.4, b1 = -0.1 / 1.4;
  // Matching powers of R in 1 - 0.25 R = c0 + c1 (3 - 1.4 R) gives c1 = 0.25/1.4 = 0.1786 and c0 =
  // 1 - 3 c1 = 0.4643. Both terms of the first curve come before those of the second.
  const double expect[4] = {1 - 3 * b0, b0, 0.5 - 3 * b1, b1};
  // One term cannot follow the linear factors, while two are exact at a = 0.7. Growth from 1
  // towards 4 terms must therefore stop at 2.
  const nddo_rfit_radial_result g = nddo_rfit_r_grow(cv.data(), 1.0, 1, 4);
  EXPECT_EQ(g.Nr, 2);
  EXPECT_LE(g.e, 1e-9);
  EXPECT_NEAR(g.a, 0.7, 1e-8);
  // A wrong size ends the test here, before the loop could read past the end of g.c.
  ASSERT_EQ(g.c.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(g.c[k], expect[k], 1e-8) << k;
  // Scan from a start far off, over the geometric start values.
  nddo_rfit_radial_data d = cv.data();
  d.scan = 3;
  const nddo_rfit_radial_result s = nddo_rfit_r_scan(d, 0.3, 2);
  EXPECT_NEAR(s.a, 0.7, 1e-8);
  EXPECT_LE(s.e, 1e-9);
}

double joint_fn(double t, double s, double R) {
  // The s and R decays use the same 0.8, as exp(-2 a s - a R), because the joint fit has one
  // exponent for both. Each variable enters through a linear factor, hence two terms per variable.
  return std::exp(-2 * 0.8 * s - 0.8 * R) * (1 + 0.5 * t) * (0.6 + 0.8 * s) * (1 - 0.25 * R);
}

struct Joint {
  std::vector<nddo_rfit_point> p;
  Vec v, w;
  // t = dz/dist with dist 2, so the row must divide.
  explicit Joint(double (*f)(double, double, double)) {
    // t runs fastest, then s, then R, giving 125 points. Points, values and weights are pushed
    // together so that their indices agree.
    for (double R : nodes(5, 1.0, 6.0))
      for (double s : nodes(5, 0.2, 4.0))
        for (double t : nodes(5, -0.9, 0.9)) {
          p.push_back({2 * t, 2.0, s, R});
          v.push_back(f(t, s, R));
          w.push_back(1.0);
        }
  }
  nddo_rfit_joint_data data() const {
    nddo_rfit_joint_data d;
    d.points = p;
    d.values = v;
    d.weights = w;
    d.target = 1e-9;
    // The limit of 3 lies above the 2 terms needed, so counts of 2 show that the target ended the
    // growth and not the limit.
    d.max_t = d.max_s = d.max_r = 3;
    return d;
  }
};

TEST(NddoRadialFitVariants, JointFitRecoversItsFormOffTheGrid) {
  test::init_runtime(8, 8);
  const Joint j(joint_fn);
  nddo_triple_term_rec out{};
  const double e = nddo_rfit_tsr_grow(&out, j.data());
  EXPECT_LE(e, 1e-9);
  EXPECT_EQ(out.n[0], 2);
  EXPECT_EQ(out.n[1], 2);
  EXPECT_EQ(out.n[2], 2);
  EXPECT_NEAR(out.a[0], 0.8, 1e-8);
  EXPECT_NEAR(out.a[1], 0.8, 1e-8);
  // These values lie inside the fitted ranges but on none of the nodes; s, for instance, has nodes
  // 0.2, 1.15, 2.1, 3.05 and 4.
  for (double t : {-0.7, 0.3})
    for (double s : {0.5, 2.9})
      for (double R : {1.6, 4.2}) {
        double f;
        nddo_fitted_function_3d_value(&f, &out, t, s, R);
        EXPECT_NEAR(f, joint_fn(t, s, R), 1e-10) << t << " " << s << " " << R;
      }
}

// The quotients in t and s are no finite polynomials, so a residual error stays and its exponent
// derivative does not vanish trivially, as it would for a function the basis spans.
double rough_fn(double t, double s, double R) {
  return std::exp(-s - 0.5 * R) / (1.2 + t * t) / (1 + 0.3 * s * s);
}

TEST(NddoRadialFitVariants, ExponentDerivativesMatchDifferencesOfTheError) {
  test::init_runtime(8, 8);
  const double a = 0.9, h = 1e-5;
  // Joint fit.
  const Joint j(rough_fn);
  const nddo_rfit_joint_data jd = j.data();
  const nddo_rfit_joint_counts n{3, 2, 2};
  Vec c;
  double g, gp, gm;
  // The coefficients are solved anew at a + h and a - h, so the difference follows the error
  // minimised over them, the same quantity whose derivative g is.
  const double ep = nddo_rfit_tsr_solve(jd, n, a + h, &gp, c);
  const double em = nddo_rfit_tsr_solve(jd, n, a - h, &gm, c);
  nddo_rfit_tsr_solve(jd, n, a, &g, c);
  EXPECT_NEAR(g, (ep - em) / (2 * h), 1e-7 * std::fabs(g) + 1e-12);
  // Two-variable Legendre-Laguerre fit of two functions of (t, s).
  const Vec t = nodes(5, -0.9, 0.9), s = nodes(7, 0.2, 4.0), R{1.0, 2.0};
  Vec v, w;
  for (double r : R)
    for (double sv : s)
      for (double tv : t) {
        v.push_back(rough_fn(tv, sv, r));
        w.push_back(1.0);
      }
  // The sizes 5, 7, 2 follow the loops above: 35 values per function with t fastest, and two
  // functions, one for each R.
  const nddo_radial_fit_data d{v, w, t, s, R, 5, 7, 2};
  const auto r0 = nddo_rfit_legendre_laguerre_solve(d, 2, 3, a);
  const auto rp = nddo_rfit_legendre_laguerre_solve(d, 2, 3, a + h);
  const auto rm = nddo_rfit_legendre_laguerre_solve(d, 2, 3, a - h);
  EXPECT_NEAR(r0.g, (rp.f - rm.f) / (2 * h), 1e-7 * std::fabs(r0.g) + 1e-12);
  EXPECT_NEAR(r0.e[0] + r0.e[1], r0.f, 1e-15);
}

TEST(NddoRadialFitVariants, LegendreLaguerreScanFindsTheExponentOfItsSpan) {
  test::init_runtime(8, 8);
  const Vec t = nodes(5, -0.9, 0.9), s = nodes(7, 0.2, 4.0), R{1.0, 2.0};
  Vec v, w;
  for (int k = 0; k < 2; ++k)
    for (double sv : s)
      for (double tv : t) {
        // The second function is twice the first, so both share the exponent 0.9 and the
        // two-by-two span. R does not enter the values.
        v.push_back((k + 1) * std::exp(-2 * 0.9 * sv) * (1 + 0.5 * tv) * (0.6 + 0.8 * sv));
        w.push_back(1.0);
      }
  const nddo_radial_fit_data d{v, w, t, s, R, 5, 7, 2};
  // Start values 0.45, 0.9, 1.8.
  const auto r = nddo_rfit_legendre_laguerre_scan(d, 2, 2, 0.45, 1.8, 2);
  EXPECT_NEAR(r.a, 0.9, 1e-14);
  ASSERT_EQ(r.e.size(), 2u);
  EXPECT_LT(r.e[0], 1e-20);
  EXPECT_LT(r.e[1], 1e-20);
  // Coefficients of the second function, 2 (1 + 0.5 t) (0.6 + 0.8 s): with
  // L_1^(2)(3.6 s) = 3 - 3.6 s, 0.6 + 0.8 s = (0.6 + 3 q) - q (3 - 3.6 s),
  // q = 0.8/3.6.
  const double q = 0.8 / 3.6, s0 = 2 * (0.6 + 3 * q), s1 = -2 * q;
  // The Legendre index runs fastest within a Laguerre term. Here q = 0.2222, s0 = 2.5333 and s1 =
  // -0.4444; the offset 4 below skips the 2 x 2 coefficients of the first function.
  const double expect[4] = {s0, 0.5 * s0, s1, 0.5 * s1};
  for (int m = 0; m < 4; ++m) EXPECT_NEAR(r.c[4 + m], expect[m], 1e-10) << m;
}

TEST(NddoRadialFitVariants, LegendreExpFitRecoversLegendreCoefficients) {
  test::init_runtime(8, 8);
  const Vec u = nodes(11, -1.0, 1.0), v{0.5, 1.5};
  const double x = 0.8;
  Vec f, w;
  for (double vq : v)
    for (double up : u) {
      // The factor 1 + v scales the whole polynomial, by 1.5 at v = 0.5 and 2.5 at v = 1.5, so the
      // coefficient sets differ by that ratio.
      f.push_back(std::exp(x * up * vq) * (1 + 0.5 * up - 0.3 * up * up) * (1 + vq));
      w.push_back(1.0);
    }
  nddo_rfit_exp_data d;
  d.u = u;
  d.v = v;
  d.values = f;
  d.weights = w;
  d.x = x;
  d.target = 1e-10;
  const nddo_rfit_exp_result r = nddo_rfit_legendre_exp_fit(d);
  EXPECT_EQ(r.L, 2);
  EXPECT_LE(r.e, 1e-10);
  // 1 + 0.5 u - 0.3 u^2 = 0.9 P_0 + 0.5 P_1 - 0.2 P_2.
  const double legendre[3] = {0.9, 0.5, -0.2};
  // L is the highest degree, so each v owns L + 1 = 3 consecutive coefficients.
  for (int q = 0; q < 2; ++q)
    for (int l = 0; l < 3; ++l) EXPECT_NEAR(r.c[q * 3 + l], legendre[l] * (1 + v[q]), 1e-12);
}

TEST(NddoRadialFitVariants, ModeAnalysisOfAnOrthogonalDecomposition) {
  test::init_runtime(8, 8);
  // Orthonormal columns: Householder reflections I - 2 h h^T / h^T h.
  auto reflect = [](const Vec& h) {
    const int n = static_cast<int>(h.size());
    double hh = 0;
    for (double x : h) hh += x * x;
    Vec Q(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) Q[j * n + i] = (i == j) - 2 * h[i] * h[j] / hh; // column j
    return Q;
  };
  const int Nt = 3, Ns = 4, Nr = 2;
  const Vec U = reflect({1, 2, -1}), V = reflect({0.5, -1, 2, 1}), W = reflect({1, 3});
  const double sigma[2] = {2.0, 0.5};
  Vec c(Nt * Ns * Nr, 0.0);
  // Adds one weighted outer product per r, built from column r of U, V and W. Two terms are the
  // most that Nr = 2 allows with orthonormal columns.
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < Nr; ++k)
      for (int j = 0; j < Ns; ++j)
        for (int i = 0; i < Nt; ++i)
          c[(k * Ns + j) * Nt + i] += sigma[r] * U[r * Nt + i] * V[r * Ns + j] * W[r * Nr + k];
  // The call also replaces c by the rotated tensor, which the last loops read.
  const auto spectra = nddo_rfit_mode_analysis(c, Nt, Ns, Nr);
  // Unfolded along any mode the tensor has singular values 2 and 0.5.
  const int dim[3] = {Nt, Ns, Nr};
  for (int mode = 0; mode < 3; ++mode) {
    ASSERT_EQ(spectra[mode].size(), static_cast<std::size_t>(dim[mode]));
    for (int i = 0; i < dim[mode]; ++i) {
      // Eigenvalues ascend, so the position is counted from the end. Along s the expected list is
      // 0, 0, 0.25, 4, the squares of the weights padded with zeros.
      const int from_top = dim[mode] - 1 - i;
      const double expect = from_top == 0 ? 4.0 : from_top == 1 ? 0.25 : 0.0;
      EXPECT_NEAR(spectra[mode][i], expect, 1e-12) << mode << " " << i;
    }
  }
  // Rotated into the three eigenbases the tensor is superdiagonal.
  for (int k = 0; k < Nr; ++k)
    for (int j = 0; j < Ns; ++j)
      for (int i = 0; i < Nt; ++i) {
        const bool top = i == Nt - 1 && j == Ns - 1 && k == Nr - 1;
        const bool next = i == Nt - 2 && j == Ns - 2 && k == Nr - 2;
        const double expect = top ? 2.0 : next ? 0.5 : 0.0;
        // An eigenvector's sign is arbitrary, so magnitudes are compared.
        EXPECT_NEAR(std::fabs(c[(k * Ns + j) * Nt + i]), expect, 1e-12) << i << j << k;
      }
}

TEST(NddoRadialFitVariants, BasisOverlapsGiveLegendreAndLaguerreNorms) {
  test::init_runtime(8, 8);
  const Vec t = nodes(2001, -1.0, 1.0), wt = simpson(2001, -1.0, 1.0);
  // The half-line is cut at 30, where exp(-2 s) is about 1e-26 and the lost tail is far below the
  // tolerance.
  const Vec s = nodes(6001, 0.0, 30.0);
  Vec ws = simpson(6001, 0.0, 30.0);
  for (std::size_t q = 0; q < s.size(); ++q) ws[q] *= s[q] * s[q];
  // Legendre: 2/(2i+1). Laguerre exp(-s) L_j^(2)(2 s) with weight s^2:
  // (1/8) (j+1)(j+2).
  const nddo_rfit_basis_spectra r = nddo_rfit_basis_analysis(t, wt, s, ws, 4, 3, 0.5);
  // Spectra ascend, so the Legendre norms stand in reverse degree, from i = 3 down to 0, while the
  // Laguerre norms already grow with j.
  const double legendre[4] = {2.0 / 7, 2.0 / 5, 2.0 / 3, 2.0};
  const double laguerre[3] = {2.0 / 8, 6.0 / 8, 12.0 / 8};
  ASSERT_EQ(r.legendre.size(), 4u);
  ASSERT_EQ(r.laguerre.size(), 3u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.legendre[i], legendre[i], 1e-9) << i;
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.laguerre[j], laguerre[j], 1e-8) << j;
}

TEST(NddoRadialFitVariants, BadArgumentsStopWithAMessage) {
  test::init_runtime(8, 8);
  const Curves cv;
  const Joint j(joint_fn);
  std::vector<nddo_rfit_point> at_zero(j.p);
  at_zero[3].dist = 0.0;
  const Vec t{-0.5, 0.5}, s{1.0, 2.0}, R{1.0}, v(4, 1.0), w(4, 1.0);
  const nddo_radial_fit_data d2{v, w, t, s, R, 2, 2, 1};
  // The length matches 10 x 2 x 2, leaving the count 10 as the sole bad argument of the mode
  // analysis case.
  Vec c(10 * 2 * 2, 1.0);
  struct Case {
    const char* message;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"radial fit term range must lie in 1..9", [&] { nddo_rfit_r_grow(cv.data(), 1.0, 3, 2); }},
      {"radial fit start exponent not positive", [&] { nddo_rfit_r_scan(cv.data(), 0.0, 2); }},
      {"joint fit point at zero distance",
       [&] {
         nddo_rfit_joint_data d = j.data();
         // Replaces the valid points after data() has filled the rest, so the zero distance is the
         // one thing wrong.
         d.points = at_zero;
         double g;
         Vec out;
         nddo_rfit_tsr_solve(d, {1, 1, 1}, 1.0, &g, out);
       }},
      {"three-variable fit term counts must lie in 1..9",
       [&] { nddo_rfit_mode_analysis(c, 10, 2, 2); }},
      {"two-variable fit scan bounds not positive",
       [&] { nddo_rfit_legendre_laguerre_scan(d2, 1, 1, -1.0, 2.0, 2); }},
  };
  for (const Case& x : cases) {
    // A rejected argument ends the process with status 1, so the call runs in a child and the
    // remaining cases can still be tried.
    const test::ChildResult r = test::run_in_child(x.call);
    EXPECT_EQ(r.status, 1) << x.message << "\n" << r.out;
    EXPECT_NE(r.out.find(x.message), std::string::npos) << r.out;
  }
}

} // namespace
} // namespace radial_fit_variants_test
} // namespace talvero
