// Pair radial functions: first and second r-derivatives against central
// differences of the order below for every function, both kernels and in
// the switching region of the cut-off; closed forms (a single exponential,
// the kernel values at u = 0, k/r, -k/r^2, 2k/r^3), the cut-off limits, the
// zero results of a non-positive or NaN exponent, and the distance
// derivatives against differences of |v|.
#include "models/qm_kernels/qm_radial.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace talvero {
namespace qm_radial_test {
namespace {

qm_radial_rec qmr_record(double alpha, double c0, double c1, double c2, double y0, int kind) {
  qm_radial_rec p{};
  p.d[0] = alpha;
  p.d[1] = c0;
  p.d[2] = c1;
  p.d[3] = c2;
  p.d[4] = y0;
  p.form = kind;
  return p;
}

using Fn = std::function<void(double* out, double r)>;  // out = f, f', f''

void expect_derivatives(const Fn& f, double r, const char* what) {
  double a[3];
  f(a, r);
  const double h = 1e-4;
  for (int k = 1; k <= 2; ++k) {
    const double fd = test::central_difference(
        [&](double x) {
          double o[3];
          f(o, x);
          return o[k - 1];
        },
        r, h);
    EXPECT_NEAR(a[k], fd, 1e-8 * (1.0 + std::fabs(a[k]))) << what << " r=" << r << " order " << k;
  }
}

TEST(QmRadial, DerivativesMatchDifferences) {
  const qm_radial_rec p0 = qmr_record(1.3, 0.7, -0.2, 0.05, 0.4, 0), p1 = qmr_record(0.9, 0.5, 0.3, -0.1, 0.2, 1);
  for (const qm_radial_rec* p : {&p0, &p1})
    for (double rc : {0.0, 4.0})
      for (double r : {0.8, 2.0, 3.3, 3.8}) {
        expect_derivatives([&](double* o, double x) { qm_pair_radial_term(o, o + 1, o + 2, *p, 1.1, 0.8, x, rc); },
                           r, "pair");
        expect_derivatives([&](double* o, double x) { qm_saturated_radial_term(o, *p, 2, 1.1, 0.8, x, rc > 0 ? rc : 50.0); },
                           r, "saturated");
        for (int sign : {1, -1}) {
          expect_derivatives([&](double* o, double x) { qm_damped_dispersion_term(o, o + 1, o + 2, sign, 2, 1.7, 2.5, x, rc); },
                             r, "dispersion");
          for (int n : {0, 1, 2})
            expect_derivatives(
                [&](double* o, double x) { qm_damped_multipole_term(o, o + 1, o + 2, *p, n, sign, 1.2, 0.9, x, rc, 2); }, r,
                "multipole");
        }
        expect_derivatives([&](double* o, double x) { qm_inverse_power_term(o, o + 1, o + 2, 2, x, 1.5); }, r, "power");
      }
}

TEST(QmRadial, ClosedFormsAndLimits) {
  // c1 = c2 = 0, kind 0: b c0 e^(-a r + y0).
  const qm_radial_rec p = qmr_record(1.3, 0.7, 0.0, 0.0, 0.4, 0);
  double v, d1, d2;
  qm_pair_radial_term(&v, &d1, &d2, p, 2.0, 0.5, 1.7, 0.0);
  EXPECT_NEAR(v, 0.5 * 0.7 * std::exp(-2.6 * 1.7 + 0.4), 1e-15);
  EXPECT_NEAR(d1, -2.6 * v, 1e-14);
  double K[3];
  qm_radial_kernel(K, 1, 0, 0.0, 2.0);
  EXPECT_DOUBLE_EQ(K[0], 0.5);
  qm_radial_kernel(K, 0, 0, 0.0, 2.0);
  EXPECT_DOUBLE_EQ(K[0], 1.0);
  // The cut-off: the uncut function up to 0.75 rc, exactly 0 from rc on.
  const qm_radial_rec q = qmr_record(0.6, 0.7, -0.2, 0.05, 0.1, 1);
  double cut, uncut;
  qm_pair_radial_term(&cut, nullptr, nullptr, q, 1.0, 1.0, 2.9, 4.0);
  qm_pair_radial_term(&uncut, nullptr, nullptr, q, 1.0, 1.0, 2.9, 0.0);
  EXPECT_EQ(cut, uncut);
  for (double r : {4.0, 5.0}) {
    v = d1 = d2 = 1.0;
    qm_pair_radial_term(&v, &d1, &d2, q, 1.0, 1.0, r, 4.0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d1, 0.0);
    EXPECT_EQ(d2, 0.0);
  }
  // A non-positive or NaN effective exponent gives 0.
  for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    v = d1 = 1.0;
    qm_pair_radial_term(&v, &d1, nullptr, q, scale, 1.0, 1.0, 0.0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d1, 0.0);
  }
  // Order 1 leaves the second-derivative slot as it was.
  double o[3] = {0, 0, 7.0};
  qm_damped_dispersion_term(o, o + 1, o + 2, 1, 1, 1.0, 1.0, 2.0, 0.0);
  EXPECT_EQ(o[2], 7.0);
  // Dispersion: k/r^6 beyond rc; its short-range complement vanishes far out.
  qm_damped_dispersion_term(&v, &d1, &d2, 1, 2, 1.5, 2.0, 5.0, 4.0);
  EXPECT_DOUBLE_EQ(v, 2.0 / std::pow(5.0, 6));
  qm_damped_dispersion_term(&v, nullptr, nullptr, -1, 0, 1.5, 2.0, 60.0, 0.0);
  EXPECT_NEAR(v, 0.0, 1e-20);
  qm_damped_dispersion_term(&v, nullptr, nullptr, -1, 0, 1.5, 2.0, 1e-3, 0.0);
  EXPECT_NEAR(v / (-2.0 / std::pow(1e-3, 6)), 1.0, 1e-12);
  // Multipole: beyond rc exactly k/r^(n+1), or 0 for the complement.
  for (int n : {0, 2}) {
    qm_damped_multipole_term(&v, &d1, &d2, q, n, 1, 1.0, 0.9, 4.5, 4.0, 2);
    EXPECT_DOUBLE_EQ(v, 0.9 / std::pow(4.5, n + 1));
    qm_damped_multipole_term(&v, &d1, &d2, q, n, -1, 1.0, 0.9, 4.5, 4.0, 2);
    EXPECT_EQ(v, 0.0);
  }
  qm_inverse_power_term(&v, &d1, &d2, 0, 2.0, 3.0);
  EXPECT_DOUBLE_EQ(v, 1.5);
  EXPECT_DOUBLE_EQ(d1, -0.75);
  EXPECT_DOUBLE_EQ(d2, 0.75);
}

TEST(QmRadial, DistanceDerivatives) {
  const double v[3] = {0.3, -1.2, 0.7};
  double r, g[3], h[6];
  qm_distance_derivs(&r, g, h, v, 2);
  EXPECT_NEAR(r, std::sqrt(0.09 + 1.44 + 0.49), 1e-15);
  int k = 0;
  for (int i = 0; i < 3; ++i) {
    auto along = [&](int c, double x) {
      double w[3] = {v[0], v[1], v[2]}, rr, gg[3];
      w[c] = x;
      qm_distance_derivs(&rr, gg, nullptr, w, 1);
      return std::pair{rr, gg[i]};
    };
    EXPECT_NEAR(g[i], test::central_difference([&](double x) { return along(i, x).first; }, v[i], 1e-4), 1e-10);
    for (int j = 0; j <= i; ++j, ++k)
      EXPECT_NEAR(h[k], test::central_difference([&](double x) { return along(j, x).second; }, v[j], 1e-4), 1e-9);
  }
}

} // namespace
}  // namespace qm_radial_test
} // namespace talvero

namespace talvero {
namespace qm_radial_test {
namespace {

void coulomb(double* o, double r, int kind, double rc) {
  const double p[4] = {1.3, 0.6, -0.2, 0.05};
  qm_coulomb_radial_term(0.9, r, rc, o, o + 1, o + 2, p, kind, 2);
}

TEST(QmCoulombRadial, DerivativesContinuityAndClosedForms) {
  for (int kind : {1, 0, -1})
    for (double rc : {0.0, 5.0})
      for (double r : {0.7, 2.0, 3.9, 4.4, 4.9})
        expect_derivatives([&](double* o, double x) { coulomb(o, x, kind, rc); }, r, "coulomb");
  // Joins at 0.75 rc and rc: value and both derivatives continuous.
  for (int kind : {1, -1})
    for (double at : {3.75, 5.0}) {
      double lo[3], hi[3];
      coulomb(lo, at - 1e-7, kind, 5.0);
      coulomb(hi, at + 1e-7, kind, 5.0);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(lo[k], hi[k], 1e-5 * (1 + std::fabs(lo[k]))) << kind << " " << at << " " << k;
    }
  // From rc on: 1/r exactly (kind > 0), 0 (kind < 0).
  double o[3];
  coulomb(o, 5.5, 1, 5.0);
  EXPECT_DOUBLE_EQ(o[0], 1 / 5.5);
  EXPECT_DOUBLE_EQ(o[1], -1 / (5.5 * 5.5));
  coulomb(o, 5.5, -1, 5.0);
  EXPECT_EQ(o[0], 0.0);
  // No tail and p1 = p2 = p3 = 0: zero everywhere; p2 = p3 = 0 with a tail:
  // b p1 e^(-b r) + (1 - e^(-b r))/r.
  const double zero[4] = {1.3, 0, 0, 0}, simple[4] = {1.3, 0.6, 0, 0};
  double v, d1, d2;
  qm_coulomb_radial_term(0.9, 1.7, 0.0, &v, &d1, &d2, zero, 0, 2);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(d2, 0.0);
  qm_coulomb_radial_term(0.9, 1.7, 0.0, &v, nullptr, nullptr, simple, 1, 0);
  const double b = 0.9 * 1.3;
  EXPECT_NEAR(v, b * 0.6 * std::exp(-b * 1.7) + (1 - std::exp(-b * 1.7)) / 1.7, 1e-15);
  qm_coulomb_bare_term(&v, &d1, &d2, 2.0);
  EXPECT_EQ((std::vector<double>{v, d1, d2}), (std::vector<double>{0.5, -0.25, 0.25}));
}

} // namespace
}  // namespace qm_radial_test
} // namespace talvero
