// Gauss-Legendre half rules and the three-point configuration grids.
#include "dft/grids/polar_rules.hpp"

#include "dft/grids/radial_quadrature.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace polar_rules_test {
namespace {

// Checks Gauss-Legendre half rules and the three-point grids built from them. The half rules are
// tested first, since the polar nodes of both grids are their reflection to negative values. Each
// grid then integrates one exponential of the three distances with the roles of the points
// rotated, and one configuration is recomputed by hand to fix the storage order, coordinates and
// weight. Polar counts that end the process run in a child, so the test itself survives. The last
// test ties the radial table to the general logarithmic map.
TEST(PolarRules, HalfRulesIntegrateEvenPowers) {
  for (int n = 1; n <= 30; ++n) {
    std::vector<double> x(n), w(n);
    ASSERT_EQ(grid_gauss_legendre_half(x.data(), w.data(), n), n);
    EXPECT_GT(x[0], 0.0);
    EXPECT_LT(x[n - 1], 1.0);
    for (int i = 1; i < n; ++i) EXPECT_GT(x[i], x[i - 1]);
    // sum w x^(2k) = 1/(2k + 1), exact for 2k <= 4n - 1.
    for (int k = 0; k <= 2 * n - 1; ++k) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += w[i] * std::pow(x[i], 2 * k);
      EXPECT_NEAR(sum, 1.0 / (2 * k + 1), 6e-16) << n << " " << k;
    }
  }
  double x[2], w[2];
  ASSERT_EQ(grid_gauss_legendre_half(x, w, 2), 2);
  // Two half nodes are the positive half of the four-point rule on (-1, 1), so their weights sum
  // to 1 rather than 2.
  EXPECT_EQ(x[0], 0.33998104358485626);
  EXPECT_EQ(x[1], 0.8611363115940526);
  EXPECT_EQ(w[0], 0.6521451548625461);
  EXPECT_EQ(w[1], 0.34785484513745385);
  ASSERT_EQ(grid_gauss_legendre_half(x, w, 1), 1);
  EXPECT_EQ(x[0], 0.5773502691896257);
  EXPECT_EQ(w[0], 1.0);
  // The value -1 marks the arrays as untouched: counts outside 1 to 30 return 0 and must write
  // nothing.
  x[0] = w[0] = -1.0;
  EXPECT_EQ(grid_gauss_legendre_half(x, w, 0), 0);
  EXPECT_EQ(grid_gauss_legendre_half(x, w, 31), 0);
  EXPECT_EQ(x[0], -1.0);
  EXPECT_EQ(w[0], -1.0);
}

// f = exp(-(0.5 |P1P2| + 0.75 |P1P3| + |P2P3|)) over configuration p, with
// the roles of the three points rotated `shift` times.
double triple_sum(const std::vector<double>& conf, const std::vector<double>& w, int shift) {
  double sum = 0.0;
  for (std::size_t p = 0; p < w.size(); ++p) {
    // A configuration is nine consecutive doubles, three coordinates for each of P1, P2 and P3.
    const double* P[3] = {&conf[9 * p], &conf[9 * p + 3], &conf[9 * p + 6]};
    auto d = [&](int a, int b) {
      // With shift 1, roles 0, 1, 2 are played by points 1, 2, 0. The exact integral does not
      // change, but the grid treats its points differently, so the rotations probe different
      // errors.
      const double* u = P[(a + shift) % 3];
      const double* v = P[(b + shift) % 3];
      return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                       (u[2] - v[2]) * (u[2] - v[2]));
    };
    sum += w[p] * std::exp(-(0.5 * d(0, 1) + 0.75 * d(0, 2) + d(1, 2)));
  }
  return sum;
}

// The grid weights hold the radial factors and the polar cosine but nothing for the overall
// orientation, so this is the integral over P2 and P3 about P1 divided by 8 pi^2.
constexpr double kExact = 2.6643239391;

TEST(PolarRules, SpheroidalGridIntegratesThreePointFunction) {
  const int nt = 20, ns = 50, nr = 50, n = nt * ns * nr;
  std::vector<double> conf(9 * n), w(n), t(nt), wt(nt), g(ns), wg(ns), R(nr), wR(nr);
  grid_triple_spheroidal(conf.data(), w.data(), t.data(), wt.data(), g.data(), wg.data(), 25.0,
                         R.data(), wR.data(), 3, nt, ns, nr);
  for (int shift = 0; shift < 3; ++shift) EXPECT_NEAR(triple_sum(conf, w, shift), kExact, 1e-9);
  // Polar rule: reflected, weights summing to 2.
  EXPECT_EQ(t[0], -t[19]);
  double sum = 0.0;
  for (int i = 0; i < nt; ++i) {
    EXPECT_EQ(wt[i], wt[nt - 1 - i]);
    sum += wt[i];
  }
  EXPECT_NEAR(sum, 2.0, 1e-15);
  // Layout: configuration (j ns + k) nt + i.
  const int j = 7, k = 31, i = 4;
  // The polar index runs fastest, then the spheroidal one, then R: (7 * 50 + 31) * 20 + 4 = 7624.
  const std::size_t p = static_cast<std::size_t>((j * ns + k) * nt + i);
  double gk, dg, Rj, dR;
  grid_radial_logm(&gk, &dg, 3, k, ns, 25.0);
  grid_radial_logm(&Rj, &dR, 3, j, nr, 25.0);
  EXPECT_EQ(g[k], gk);
  EXPECT_EQ(wR[j], dR);
  const double h = Rj / 2, tt = t[i];
  // P1 and P2 lie on z at +h and -h as the foci. With h + g as the spheroidal radius, the x
  // coordinate of P3 contains (h + g)^2 - h^2 = (R + g) g, the form used here because it avoids
  // cancellation for small g.
  const double expect[9] = {
      0, 0, h, 0, 0, -h, std::sqrt((Rj + gk) * gk * (1 - tt * tt)), 0, (h + gk) * tt};
  for (int c = 0; c < 9; ++c) EXPECT_DOUBLE_EQ(conf[9 * p + c], expect[c]) << c;
  // The first factor is the spheroidal volume element for P3, and R^2 belongs to the distance
  // between P1 and P2.
  EXPECT_DOUBLE_EQ(w[p], ((h + gk) * (h + gk) - h * h * tt * tt) * Rj * Rj * wt[i] * dg * dR);
}

TEST(PolarRules, SphericalGridIsLessAccurate) {
  const int nt = 20, nr = 50, n = nt * nr * nr;
  std::vector<double> conf(9 * n), w(n), t(nt), wt(nt), r(nr), wr(nr);
  grid_triple_spherical(conf.data(), w.data(), t.data(), wt.data(), r.data(), wr.data(), 25.0, 3,
                        nt, nr);
  double s[3];
  for (int shift = 0; shift < 3; ++shift) s[shift] = triple_sum(conf, w, shift);
  const double spread = std::max({s[0], s[1], s[2]}) - std::min({s[0], s[1], s[2]});
  // The grid is centred on P1 alone, so the kink of the distance P2-P3 falls between its points.
  // The rotated sums must therefore differ noticeably, yet stay within a bounded error.
  EXPECT_GT(spread, 1e-5);
  EXPECT_LT(spread, 1e-2);
  for (double v : s) EXPECT_NEAR(v, kExact, 1e-2);
  // Layout: P1 at the origin, P2 on z at r_j, P3 at r_k in direction t_i.
  const std::size_t p = static_cast<std::size_t>((3 * nr + 11) * nt + 5);
  const double st = std::sqrt(1 - t[5] * t[5]);
  // The index above is (3 * 50 + 11) * 20 + 5 = 3225, with the radius of P3 running faster than
  // that of P2.
  const double expect[9] = {0, 0, 0, 0, 0, r[3], r[11] * st, 0, r[11] * t[5]};
  for (int c = 0; c < 9; ++c) EXPECT_DOUBLE_EQ(conf[9 * p + c], expect[c]);
  EXPECT_DOUBLE_EQ(w[p], r[11] * r[11] * r[3] * r[3] * wt[5] * wr[11] * wr[3]);
}

TEST(PolarRules, SmallAndInvalidPolarCounts) {
  // nt = 2: the two-point rule.
  double conf[9 * 2], w[2], t[2], wt[2], r[1], wr[1];
  // A polar count of 2 uses the half rule with one node, reflected to the negative side.
  grid_triple_spherical(conf, w, t, wt, r, wr, 25.0, 3, 2, 1);
  EXPECT_EQ(t[0], -0.5773502691896257);
  EXPECT_EQ(t[1], 0.5773502691896257);
  EXPECT_EQ(wt[0], 1.0);
  EXPECT_EQ(wt[1], 1.0);
  // nt = 0: radial arrays only.
  double g[3] = {-1, -1, -1}, wg[3], R[2] = {-1, -1}, wR[2], c0 = -5, w0 = -5;
  // Without polar points there are no configurations, so null polar arrays are accepted and the
  // sentinels in c0 and w0 must survive.
  grid_triple_spheroidal(&c0, &w0, nullptr, nullptr, g, wg, 25.0, R, wR, 3, 0, 3, 2);
  EXPECT_GT(g[0], 0.0);
  EXPECT_GT(R[1], R[0]);
  EXPECT_EQ(c0, -5.0);
  EXPECT_EQ(w0, -5.0);
  // An odd count stops without a message, before anything is written.
  test::ChildResult odd = test::run_in_child(
      [&] { grid_triple_spheroidal(conf, w, t, wt, g, wg, 25.0, R, wR, 3, 7, 3, 2); });
  EXPECT_EQ(odd.status, 1);
  EXPECT_EQ(odd.out, "");
  // Beyond the table: a message instead of reading unset polar nodes.
  std::vector<double> big(9 * 62), bw(62), bt(62), bwt(62);
  test::ChildResult over = test::run_in_child([&] {
    // A count of 62 needs a half rule of 31 nodes, one more than the largest available.
    grid_triple_spherical(big.data(), bw.data(), bt.data(), bwt.data(), r, wr, 25.0, 3, 62, 1);
  });
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.out.find("62"), std::string::npos) << over.out;
}

TEST(PolarRules, RadialTable) {
  std::vector<double> r(40), f(40);
  grid_radial_logm_table(r.data(), f.data(), 40);
  for (int i = 0; i < 40; ++i) {
    double ri, fi;
    // The table routine takes no shape arguments; its values are those of the map with exponent 5
    // and scale 25.
    grid_radial_logm(&ri, &fi, 5, i, 40, 25.0);
    EXPECT_EQ(r[i], ri);
    EXPECT_EQ(f[i], fi);
  }
}

} // namespace
}  // namespace polar_rules_test
} // namespace talvero
