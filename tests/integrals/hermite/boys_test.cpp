#include "integrals/hermite/boys.hpp"

#include "../long_double_quadrature.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace talvero {
namespace boys_test {
namespace {

using LD = long double;
using Orders = std::array<LD, 41>;
constexpr int kNodes = BOYS_FIT_DEGREE + 1;
constexpr LD kPiL = 3.14159265358979323846264338327950288L;

// F_0(T) ... F_40(T) = integral over [0,1] of t^(2m) exp(-T t^2), by
// composite Gauss-Legendre quadrature in long double.
Orders boys_quadrature(LD T) {
  static const test::GaussLegendre g = test::gauss_legendre(24);
  Orders F{};
  const int panels = 64;
  for (int p = 0; p < panels; ++p) {
    const LD h = 1.0L / panels, mid = (p + 0.5L) * h;
    for (std::size_t i = 0; i < g.x.size(); ++i) {
      const LD t = mid + h / 2 * g.x[i];
      LD v = h / 2 * g.w[i] * std::exp(-T * t * t);
      for (int m = 0; m <= 40; ++m, v *= t * t) F[m] += v;
    }
  }
  return F;
}

// The fit that the table is meant to hold, built independently in long
// double: per interval [h^2/10, (h+1)^2/10] and order, the Chebyshev
// interpolant through BOYS_FIT_DEGREE + 1 nodes of the quadrature values.
struct ChebyshevFit {
  std::vector<std::array<std::array<LD, kNodes>, 41>> c;   // c[h][m][j]
  ChebyshevFit() : c(35) {
    for (int h = 0; h < 35; ++h) {
      const LD lo = h * h / 10.0L, hi = (h + 1) * (h + 1) / 10.0L;
      for (int i = 0; i < kNodes; ++i) {
        const LD x = std::cos(kPiL * (i + 0.5L) / kNodes);
        const Orders F = boys_quadrature(((hi - lo) * x + lo + hi) / 2);
        for (int j = 0; j < kNodes; ++j)
          for (int m = 0; m <= 40; ++m)
            c[h][m][j] += 2.0L / kNodes * std::cos(j * kPiL * (i + 0.5L) / kNodes) * F[m];
      }
    }
  }
  LD operator()(int h, int m, LD T) const {
    const LD lo = h * h / 10.0L, hi = (h + 1) * (h + 1) / 10.0L;
    const LD u = (2 * T - lo - hi) / (hi - lo);
    LD t0 = 1, t1 = u, s = c[h][m][0] / 2 + c[h][m][1] * u;
    for (int j = 2; j < kNodes; ++j) {
      const LD t2 = 2 * u * t1 - t0;
      s += c[h][m][j] * t2;
      t0 = t1;
      t1 = t2;
    }
    return s;
  }
};

const ChebyshevFit& chebyshev_fit() {
  static const ChebyshevFit fit;
  return fit;
}

// The fit table built through the public constructor with the constants of
// gint_boys.
struct FitTable {
  std::vector<double> mid = std::vector<double>(35);
  std::vector<double> coef = std::vector<double>(35 * 41 * kNodes);
  std::vector<std::int32_t> index = std::vector<std::int32_t>(35 * 35);
  FitTable() { gint_boys_fit_table(mid.data(), coef.data(), index.data(), 35, BOYS_FIT_DEGREE, 0.1); }
  // Table branch of gint_boys evaluated by hand in interval h: F_0 ... F_mmax.
  std::vector<double> table_branch(int h, int mmax, double T) const {
    std::vector<double> F(mmax + 1);
    const double* c = coef.data() + (h * 41 + mmax) * kNodes;
    const double x = T - mid[h];
    double f = c[BOYS_FIT_DEGREE];
    for (int k = BOYS_FIT_DEGREE - 1; k >= 0; --k) f = f * x + c[k];
    F[mmax] = f;
    const double e = std::exp(-T) / 2.0;
    for (int i = mmax; i >= 1; --i) F[i - 1] = (T * F[i] + e) / (i - 0.5);
    return F;
  }
};

const FitTable& fit_table() {
  static const FitTable t;
  return t;
}

std::vector<double> asymptotic(int mmax, double T) {
  std::vector<double> F(mmax + 1);
  F[0] = std::sqrt(3.141592653589793 / (4.0 * T));
  for (int m = 0; m < mmax; ++m) F[m + 1] = F[m] * (m + 0.5) / T;
  return F;
}

// Unscaled values from gint_boys with a = 1, d = 1 (the scale factors
// (-2)^m are exact).
std::vector<double> boys_unscaled(int mmax, double T) {
  std::vector<double> out(mmax + 1);
  gint_boys(out.data(), mmax, T, 1.0, 1.0);
  for (int m = 0; m <= mmax; ++m) out[m] = std::ldexp(out[m], -m) * (m % 2 ? -1.0 : 1.0);
  return out;
}

std::vector<double> sample_points() {
  std::vector<double> Ts;
  for (double T = 0.0; T < 126.0; T += 0.173) Ts.push_back(T);
  for (int h = 1; h <= 35; ++h) {   // interval ends
    Ts.push_back(h * h / 10.0);
    Ts.push_back(std::nextafter(h * h / 10.0, 0.0));
  }
  for (int m = 0; m <= 40; ++m) {   // branch switches
    Ts.push_back(2.0 * m + 36.0);
    Ts.push_back(std::nextafter(2.0 * m + 36.0, 0.0));
  }
  return Ts;
}

// Against quadrature over orders 0..40 and T across both branches. Neither
// branch can beat its own construction: the table branch the Chebyshev interpolant it holds, the asymptotic branch the dropped
// incomplete-gamma tail (about 2e-14 at the switch for orders near 12). The
// downward recurrence carries F_mmax's relative error to the lower orders when
// e^-T is negligible. So the bound is the error of the branch's exact form,
// evaluated independently here, plus rounding (the power form of the fit
// loses up to about 5e-14 at high orders).
TEST(Boys, MatchesQuadratureWithinTheBranchError) {
  const ChebyshevFit& fit = chebyshev_fit();
  double worst_low_orders = 0.0, worst = 0.0;
  for (double T : sample_points()) {
    const Orders ref = boys_quadrature(T);
    for (int mmax = 0; mmax <= 40; ++mmax) {
      LD exact_form;
      if (T < 2.0 * mmax + 36.0) {
        exact_form = fit(fit_table().index[static_cast<int>(10.0 * T)], mmax, T);
      } else {
        exact_form = std::sqrt(kPiL / (4 * T));
        for (int m = 0; m < mmax; ++m) exact_form *= (m + 0.5L) / T;
      }
      const double branch_error = static_cast<double>(std::fabs(exact_form / ref[mmax] - 1));
      const double bound = 2.0 * branch_error + 2.5e-14 + 1e-15 * mmax;
      const std::vector<double> F = boys_unscaled(mmax, T);
      for (int m = 0; m <= mmax; ++m) {
        const double err = static_cast<double>(std::fabs(F[m] / ref[m] - 1));
        ASSERT_LE(err, bound) << "T=" << T << " mmax=" << mmax << " m=" << m;
        if (mmax <= 6) worst_low_orders = std::max(worst_low_orders, err);
        worst = std::max(worst, err);
      }
    }
  }
  // The orders of s, p and d integrals and their first derivatives.
  EXPECT_LE(worst_low_orders, 2e-14);
  // Every order, including F_40 and what the recurrence carries down from it.
  EXPECT_LE(worst, 2e-13);
}

// The table holds the Chebyshev interpolant itself (construction and the
// conversion to powers of T - midpoint).
TEST(Boys, FitTableIsTheChebyshevInterpolant) {
  const FitTable& tab = fit_table();
  const ChebyshevFit& fit = chebyshev_fit();
  for (int h = 0; h < 35; ++h) {
    EXPECT_DOUBLE_EQ(tab.mid[h], (h * h + (h + 1) * (h + 1)) / 20.0);
    const double lo = h * h / 10.0, hi = (h + 1) * (h + 1) / 10.0;
    for (int q = 0; q <= 8; ++q) {
      const double T = lo + (hi - lo) * q / 8.0;
      for (int m = 0; m <= 40; ++m) {
        const double got = tab.table_branch(h, m, T)[m];
        const LD want = fit(h, m, T);
        ASSERT_NEAR(got / static_cast<double>(want), 1.0, 1e-13) << "h=" << h << " m=" << m;
      }
    }
  }
  for (int k = 0; k < 35 * 35; ++k) {
    const int r = tab.index[k];
    ASSERT_TRUE(r * r <= k && (r + 1) * (r + 1) > k) << k;
  }
}

TEST(Boys, ValuesAtZero) {
  for (int mmax = 0; mmax <= 40; ++mmax) {
    const std::vector<double> F = boys_unscaled(mmax, 0.0);
    for (int m = 0; m <= mmax; ++m) EXPECT_NEAR(F[m] * (2 * m + 1), 1.0, 1e-14) << mmax << " " << m;
  }
}

TEST(Boys, DownwardRecurrenceHolds) {
  for (double T : {0.03, 1.7, 9.9, 33.3, 60.0, 115.0, 118.0, 150.0, 1e4}) {
    const std::vector<double> F = boys_unscaled(40, T);
    for (int m = 0; m < 40; ++m) {
      const double rhs = (2.0 * T * F[m + 1] + std::exp(-T)) / (2 * m + 1);
      EXPECT_NEAR(F[m] / rhs, 1.0, 5e-15) << "T=" << T << " m=" << m;
    }
  }
}

TEST(Boys, ScalingWithExponentAndWeight) {
  const double a = 2.7, R2 = 3.1, d = -0.37;
  double out[9];
  gint_boys(out, 8, R2, a, d);
  const Orders ref = boys_quadrature(static_cast<LD>(a * R2));
  LD g = d * std::sqrt(static_cast<LD>(a));
  for (int m = 0; m <= 8; ++m, g *= -2 * a) EXPECT_NEAR(out[m] / static_cast<double>(g * ref[m]), 1.0, 1e-13) << m;
}

// The kernels' Taylor path: every order of odd and even sequences, at grid
// points, half-way between them (the largest step), across the switch to
// the asymptotic form; nothing is written past order n.
TEST(Boys, TaylorPathMatchesQuadrature) {
  const double* tab = gint_boys_taylor_table();
  const double a = 1.3, d = 0.71, sqrt_a = std::sqrt(a);
  for (int n : {0, 1, 4, 7, 8, 16}) {
    const double sw = 2.0 * n + 36.0;
    for (double T : {0.0, 1.0 / 32.0, 0.4, 3.0 + 1.0 / 32.0, 9.97, 27.5, std::nextafter(sw, 0.0),
                     sw, 80.0}) {
      double out[BOYS_TAYLOR_MAX_ORDER + 2];
      std::fill(out, out + BOYS_TAYLOR_MAX_ORDER + 2, 7.0);
      gint_boys_taylor(out, n, T / a, a, sqrt_a, d, tab);
      const Orders ref = boys_quadrature(static_cast<LD>(T));
      LD g = d * std::sqrt(static_cast<LD>(a));
      for (int m = 0; m <= n; ++m, g *= -2 * static_cast<LD>(a))
        EXPECT_NEAR(out[m] / static_cast<double>(g * ref[m]), 1.0, 2e-14) << n << " " << T << " " << m;
      EXPECT_EQ(out[n + 1], 7.0) << n << " " << T;
    }
  }
}

TEST(Boys, OrderZeroWritesOneValue) {
  double out[3] = {7.0, 7.0, 7.0};
  gint_boys(out, 0, 0.5, 2.0, 3.0);
  EXPECT_NEAR(out[0] / static_cast<double>(3.0L * std::sqrt(2.0L) * boys_quadrature(1.0L)[0]), 1.0, 1e-15);
  EXPECT_EQ(out[1], 7.0);
  EXPECT_EQ(out[2], 7.0);
}

// T = 115 with mmax = 40 is read from interval 33 (floor(sqrt(1150)) = 33);
// the asymptotic form takes over exactly at T = 2 mmax + 36.
TEST(Boys, IntervalAndBranchSelection) {
  const FitTable& tab = fit_table();
  EXPECT_EQ(tab.index[1150], 33);
  EXPECT_EQ(boys_unscaled(40, 115.0), tab.table_branch(33, 40, 115.0));
  for (int mmax : {0, 7, 23, 40}) {
    const double sw = 2.0 * mmax + 36.0;
    const double below = std::nextafter(sw, 0.0);
    const int h = tab.index[static_cast<int>(10.0 * below)];
    EXPECT_EQ(boys_unscaled(mmax, below), tab.table_branch(h, mmax, below)) << mmax;
    EXPECT_EQ(boys_unscaled(mmax, sw), asymptotic(mmax, sw)) << mmax;
    EXPECT_EQ(boys_unscaled(mmax, 500.0), asymptotic(mmax, 500.0)) << mmax;
  }
  // The switch of order 0 lies where e^-T no longer matters.
  EXPECT_LT(std::exp(-36.0), 1e-15);
}

TEST(Boys, ReferenceMatchesQuadrature) {
  for (double x : {0.0, 0.4, 7.5, 49.0, 121.9, 199.0, 200.0, 250.0}) {
    double F[41];
    gint_boys_reference(F, 40, x);
    const Orders ref = boys_quadrature(x);
    for (int m = 0; m <= 40; ++m) EXPECT_NEAR(F[m] / static_cast<double>(ref[m]), 1.0, 1e-14) << x << " " << m;
  }
}

// The lane form gives gint_boys's values bit for bit for every order, on
// both branches and on their border, with the lanes of one call mixing the
// branches and exponents.
TEST(Boys, LanesGiveTheScalarBitsOnBothBranches) {
  constexpr int W = BOYS_LANES;
  std::uint64_t state = 12345;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int mmax = 0; mmax <= BOYS_MAX_ORDER; ++mmax)
    for (int round = 0; round < 40; ++round) {
      double R2[W], a[W], d[W], out[(BOYS_MAX_ORDER + 1) * W];
      for (int l = 0; l < W; ++l) {
        a[l] = 0.05 + 20.0 * uniform();
        // T spread over [0, 3 (2 mmax + 36)); lane 0 at the branch switch.
        const double T = l == 0 && round % 2 == 0 ? 2.0 * mmax + 36.0
                                                  : 3.0 * (2.0 * mmax + 36.0) * uniform() * uniform();
        R2[l] = T / a[l];
        d[l] = uniform() - 0.5;
      }
      gint_boys_lanes(out, mmax, R2, a, d);
      for (int l = 0; l < W; ++l) {
        double ref[BOYS_MAX_ORDER + 1];
        gint_boys(ref, mmax, R2[l], a[l], d[l]);
        for (int m = 0; m <= mmax; ++m)
          ASSERT_EQ(out[m * W + l], ref[m]) << mmax << " lane " << l << " order " << m;
      }
    }
}

TEST(Boys, OrderBeyondTheTableStops) {
  for (int mmax : {41, -1}) {
    const test::ChildResult r = test::run_in_child([mmax] {
      double out[64];
      gint_boys(out, mmax, 1.0, 1.0, 1.0);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the integrals need the Boys function of order " + std::to_string(mmax)), std::string::npos)
        << r.out;
  }
  const test::ChildResult r = test::run_in_child([] {
    double out[64];
    gint_boys_range_separated(out, 42, 1.0, 1.0, 2.0, 1.0, -1.0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("order 42"), std::string::npos) << r.out;
}

// c/r + d erf(sqrt(w) r)/r seen from a Gaussian of exponent a at distance R:
// order 0 is (sqrt(pi)/2) [c erf(sqrt(a) R) + d erf(sqrt(p) R)] / R.
TEST(Boys, RangeSeparatedOperator) {
  const double a = 1.3, R2 = 2.2, R = std::sqrt(R2), spi = std::sqrt(3.141592653589793) / 2;
  for (double w : {0.1, 0.4, 5.0}) {
    const double c = 0.8, d = -0.3, p = a * w / (a + w);
    double out[6];
    gint_boys_range_separated(out, 5, R2, a, w, c, d);
    EXPECT_NEAR(out[0], spi * (c * std::erf(std::sqrt(a) * R) + d * std::erf(std::sqrt(p) * R)) / R, 1e-14);
    double plain[6], attenuated[6];
    gint_boys(plain, 5, R2, a, 1.0);
    gint_boys(attenuated, 5, R2, p, 1.0);
    for (int m = 0; m <= 5; ++m) EXPECT_NEAR(out[m], c * plain[m] + d * attenuated[m], 1e-13 * std::fabs(plain[m]));
  }
  double plain[6], out[6];
  gint_boys(plain, 5, R2, a, 1.0);
  gint_boys_range_separated(out, 5, R2, a, 1e12, 0.8, 0.5);
  for (int m = 0; m <= 5; ++m) EXPECT_NEAR(out[m] / (1.3 * plain[m]), 1.0, 1e-10) << m;
  gint_boys_range_separated(out, 5, R2, a, 1e12, 0.8, -0.8);
  for (int m = 0; m <= 5; ++m) EXPECT_LE(std::fabs(out[m] / plain[m]), 1e-10) << m;
}

// exp(-t|r-C|^2) against exp(-p|r-P|^2): the overlap by quadrature along the
// three axes, and the cut-off at mu R^2 = 40.
TEST(Boys, GaussPotentialAuxiliary) {
  const double p = 1.7, t = 0.6, P[3] = {0.3, -0.8, 1.1};
  const double R2 = P[0] * P[0] + P[1] * P[1] + P[2] * P[2], mu = p * t / (p + t);
  const test::GaussLegendre g = test::gauss_legendre(24);
  LD overlap = 1;
  for (double Pk : P)
    overlap *= test::integrate(g, [&](LD x) { return std::exp(-p * (x - Pk) * (x - Pk) - t * x * x); }, -20.0L, 20.0L, 40);
  double out[5];
  gint_gauss_potential_aux(out, 4, R2, p, t);
  EXPECT_NEAR(out[0] / static_cast<double>(overlap), 1.0, 1e-14);
  for (int m = 0; m < 4; ++m) EXPECT_DOUBLE_EQ(out[m + 1], -2 * mu * out[m]);

  // p = t = 2 gives mu = 1: the cut-off sits at R2 = 40.
  double cut[4] = {9, 9, 9, 9};
  gint_gauss_potential_aux(cut, 3, 40.0, 2.0, 2.0);
  for (double v : cut) EXPECT_EQ(v, 0.0);
  const double below = std::nextafter(40.0, 0.0);
  gint_gauss_potential_aux(cut, 3, below, 2.0, 2.0);
  const double q = 3.141592653589793 / 4.0;
  EXPECT_NEAR(cut[0] / (q * std::sqrt(q) * std::exp(-below)), 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(cut[3], -8.0 * cut[0]);
}

// I_{i,n}(a, B) = integral over (0, inf) of r^n s^(3/2) (r s)^i e^(-r(1 + a s)),
// s = B/(B + r).
LD laplace_quadrature(int i, int n, LD a, LD B) {
  static const test::GaussLegendre g = test::gauss_legendre(24);
  auto f = [&](LD r) {
    const LD s = B / (B + r);
    return std::pow(r, n) * s * std::sqrt(s) * std::pow(r * s, i) * std::exp(-r * (1 + a * s));
  };
  // Fine panels near 0, where s varies on the scale B.
  return test::integrate(g, f, 0.0L, 1.0L, 200) + test::integrate(g, f, 1.0L, 90.0L, 180);
}

TEST(Boys, LaplaceAuxiliaryTerm) {
  struct Case { int i, n; double a, B; };
  for (const Case& c : {Case{0, 0, 0.0, 1.0}, Case{2, 1, 1.3, 0.7}, Case{1, 3, 0.2, 5.0},
                        Case{4, 0, 3.0, 0.05}, Case{0, 2, 10.0, 2.0}}) {
    double v;
    gint_laplace_aux_term(&v, c.i, c.n, c.a, c.B);
    EXPECT_NEAR(v / static_cast<double>(laplace_quadrature(c.i, c.n, c.a, c.B)), 1.0, 1e-12)
        << c.i << " " << c.n << " " << c.a << " " << c.B;
  }
  // Point-like distributions (B -> inf): s -> 1 and I = (n+i)!/(1+a)^(n+i+1).
  for (int i : {0, 2}) {
    for (int n : {0, 1, 3}) {
      double v;
      gint_laplace_aux_term(&v, i, n, 0.5, 1e14);
      const double want = std::tgamma(n + i + 1.0) / std::pow(1.5, n + i + 1);
      EXPECT_NEAR(v / want, 1.0, 1e-12) << i << " " << n;
    }
  }
  // Every level-6 point underflows: the first estimate is exactly 0 and ends
  // the integration, although finer levels would see the integrand.
  double v = 1.0;
  gint_laplace_aux_term(&v, 0, 0, 1e30, 1.0);
  EXPECT_EQ(v, 0.0);
}

TEST(Boys, LaplaceAuxiliarySequence) {
  const int n = 2;
  const double R2 = 1.4, B = 0.9, D = 0.6, E = 1.7;
  double out[4];
  gint_laplace_aux(out, 3, n, R2, B, D, E);
  double f = E;
  for (int i = 0; i <= 3; ++i, f *= -2 * D) {
    double v;
    gint_laplace_aux_term(&v, i, n, R2 * D, B);
    EXPECT_NEAR(out[i], f * v, 1e-15 * std::fabs(f * v)) << i;
    EXPECT_NEAR(out[i] / (f * static_cast<double>(laplace_quadrature(i, n, R2 * D, B))), 1.0, 1e-12);
  }
}

} // namespace
}  // namespace boys_test
} // namespace talvero
