/*
 * Checks the solid harmonics up to order 9 and their first three derivative orders against closed
 * forms, sum rules, the Cartesian coefficient tables and central differences. A routine reads the
 * point from workspace slots 1 to 3 and builds the higher monomials behind them. Component i of
 * order l starts at B (l l + i) in the output, with the value first and its derivatives after it,
 * where B is the number of entries per component. Most checks go through eval; the last one holds
 * the block form to the same numbers.
 */
#include "dft/basis_values/solid_harmonics.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "integrals/shells/cartesian_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace solid_harmonics_test {
namespace {

// Entries per component by highest derivative order: 1 value, then 3 first, 6 second and 10 third
// derivatives, which add up to 1, 4, 10 and 20.
constexpr int kB[4] = {1, 4, 10, 20};
using routine = void (*)(double*, double*, int);
// Indexed by derivative order, in step with kB.
constexpr routine kRoutine[4] = {bfg_solid_harmonics, bfg_solid_harmonics_d1,
                                 bfg_solid_harmonics_d2, bfg_solid_harmonics_d3};

// The buffers fit the largest case: orders 0 to 9 have 100 components of up to 20 entries, and
// there are 10 * 11 * 12 / 6 = 220 monomials up to degree 9. The result is cut to the entries the
// chosen routine can fill; components above lmax stay zero.
std::vector<double> eval(int order, double x, double y, double z, int lmax = 9) {
  std::vector<double> out(2000, 0.0), work(220, 0.0);
  work[1] = x;
  work[2] = y;
  work[3] = z;
  kRoutine[order](out.data(), work.data(), lmax);
  out.resize(static_cast<std::size_t>(kB[order]) * 100);
  return out;
}

// Closed forms of orders 0 to 3, in component order.
std::vector<double> closed_forms(double x, double y, double z) {
  // Within an order the component symmetric about z comes first, followed by the x-like and y-like
  // partners, so order 1 reads z, x, y.
  return {1.0,
          std::sqrt(3.0) * z,
          std::sqrt(3.0) * x,
          std::sqrt(3.0) * y,
          std::sqrt(5.0) / 2 * (2 * z * z - x * x - y * y),
          std::sqrt(15.0) * x * z,
          std::sqrt(15.0) * y * z,
          std::sqrt(15.0) / 2 * (x * x - y * y),
          std::sqrt(15.0) * x * y,
          std::sqrt(7.0) / 2 * (2 * z * z * z - 3 * x * x * z - 3 * y * y * z),
          std::sqrt(21.0 / 8) * (4 * x * z * z - x * x * x - x * y * y),
          std::sqrt(21.0 / 8) * (4 * y * z * z - x * x * y - y * y * y),
          std::sqrt(105.0) / 2 * (x * x * z - y * y * z),
          std::sqrt(105.0) * x * y * z,
          std::sqrt(35.0 / 8) * (x * x * x - 3 * x * y * y),
          std::sqrt(35.0 / 8) * (3 * x * x * y - y * y * y)};
}

TEST(SolidHarmonics, ClosedFormsUpToOrderThree) {
  const double pts[][3] = {{0.5, -1.0, 2.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {-0.3, 0.7, 1.1}};
  for (const auto& p : pts) {
    const auto ref = closed_forms(p[0], p[1], p[2]);
    for (int order = 0; order < 4; ++order) {
      const auto v = eval(order, p[0], p[1], p[2], 3);
      for (int c = 0; c < 16; ++c)
        EXPECT_NEAR(v[kB[order] * c], ref[c], 1e-13 * (1 + std::fabs(ref[c]))) << c;
    }
  }
  // Component 4 at (0.5, -1, 2): sqrt(5) / 2 * (8 - 0.25 - 1) = 1.118034 * 6.75 = 7.546729.
  EXPECT_NEAR(eval(0, 0.5, -1, 2)[4], 7.546729424061791, 1e-14);
  EXPECT_NEAR(eval(0, 0.5, -1, 2)[1], 3.4641016151377544, 1e-15);
  // Third derivative xyz of sqrt(105) xyz.
  const auto d3 = eval(3, 0.2, 0.3, 0.4, 3);
  // Component 13 starts at 13 * 20 = 260, its third derivatives at 270, and xyz is the last of
  // them at 279. The other nine differentiate twice along one axis and so vanish.
  EXPECT_NEAR(d3[279], std::sqrt(105.0), 1e-13);
  for (int d = 270; d < 279; ++d) EXPECT_EQ(d3[d], 0.0) << d;
  // Worked layout of S(2, 0) with second derivatives.
  const auto d2 = eval(2, 0.2, 0.3, 0.4, 2);
  const double s5 = std::sqrt(5.0);
  // The order is value, x, y, z, xx, yy, zz, xy, xz, yz, and component 4 starts at 4 * 10 = 40.
  // The 0.32 is 2 z z at z = 0.4.
  const double ref[10] = {s5 / 2 * (0.32 - 0.04 - 0.09), -s5 * 0.2, -s5 * 0.3, 2 * s5 * 0.4,
                          -s5, -s5, 2 * s5, 0, 0, 0};
  for (int d = 0; d < 10; ++d) EXPECT_NEAR(d2[40 + d], ref[d], 1e-14) << d;
}

// Each order's squares sum to (2l+1) r^(2l) and its Laplacian vanishes.
TEST(SolidHarmonics, SumOfSquaresAndHarmonicity) {
  const double p[3] = {0.4, -0.9, 0.65};
  const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  const auto v = eval(2, p[0], p[1], p[2]);
  for (int l = 0; l <= 9; ++l) {
    double s = 0.0;
    for (int i = 0; i <= 2 * l; ++i) {
      const double* e = &v[10 * (l * l + i)];
      s += e[0] * e[0];
      // Entries 4, 5 and 6 are xx, yy and zz, so their sum is the Laplacian.
      EXPECT_NEAR(e[4] + e[5] + e[6], 0.0, 1e-10) << l << " " << i;
    }
    EXPECT_NEAR(s, (2 * l + 1) * std::pow(r2, l), 1e-12 * (2 * l + 1) * std::pow(r2, l)) << l;
  }
}

// Against the integral code's Cartesian coefficients of every order, and the
// workspace monomials against its Cartesian component order.
TEST(SolidHarmonics, AgreesWithCartesianCoefficientTables) {
  const double* const* coef = nullptr;
  gint_sph_coef_tables(&coef);
  const int* const* triples = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  const double x = 2.0, y = 3.0, z = 5.0; // distinct primes identify monomials
  std::vector<double> out(100), work(220, 0.0);
  work[1] = x;
  work[2] = y;
  work[3] = z;
  bfg_solid_harmonics(out.data(), work.data(), 9);
  for (int l = 0; l <= 9; ++l) {
    const int nc = (l + 1) * (l + 2) / 2;
    // Number of monomials of degree below l, hence the first workspace slot of degree l: 4 for l =
    // 2, and 165 for l = 9, whose 55 monomials end at slot 219.
    const int first = l * (l + 1) * (l + 2) / 6;
    for (int k = 0; k < nc; ++k) {
      const int* t = triples[l] + 3 * k;
      const double mono = std::pow(x, t[0]) * std::pow(y, t[1]) * std::pow(z, t[2]);
      // Degree 1 was put into the workspace by the test itself, so the comparison starts with the
      // computed degrees. With integer coordinates the monomials are integers up to 5^9 = 1953125,
      // which a double holds exactly.
      if (l >= 2) {
        EXPECT_EQ(work[first + k], mono) << l << " " << k;
      }
    }
    for (int i = 0; i <= 2 * l; ++i) {
      double ref = 0.0, scale = 0.0;
      for (int k = 0; k < nc; ++k) {
        const int* t = triples[l] + 3 * k;
        const double term =
            coef[l][i * nc + k] * std::pow(x, t[0]) * std::pow(y, t[1]) * std::pow(z, t[2]);
        ref += term;
        // The terms can cancel strongly at high order, so the tolerance follows the sum of their
        // magnitudes and not the result.
        scale += std::fabs(term);
      }
      EXPECT_NEAR(out[l * l + i], ref, 1e-13 * scale) << l << " " << i;
    }
  }
}

// Derivatives of each routine against central differences of the entries
// one order lower.
TEST(SolidHarmonics, DerivativesAgreeWithFiniteDifferences) {
  const double p[3] = {0.37, -0.52, 0.81};
  const double h = 1e-5;
  // Entries of order k+1 indexed by (entry of order k, direction).
  const int up[20][3] = {{1, 2, 3},     {4, 7, 8},      {7, 5, 9},      {8, 9, 6},
                         {10, 13, 14},  {15, 11, 16},   {17, 18, 12},   {13, 15, 19},
                         {14, 19, 17},  {19, 16, 18}};
  // Row 4 of the table, for example, is xx and leads to xxx, xxy and xxz at 10, 13 and 14. Mixed
  // derivatives are reached from several rows, so their placement is tested from more than one
  // direction.
  for (int order = 1; order < 4; ++order) {
    const int B = kB[order];
    const auto v = eval(order, p[0], p[1], p[2]);
    for (int dir = 0; dir < 3; ++dir) {
      double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
      pp[dir] += h;
      pm[dir] -= h;
      const auto vp = eval(order, pp[0], pp[1], pp[2]);
      const auto vm = eval(order, pm[0], pm[1], pm[2]);
      // Range of the entries one derivative order lower: the value alone, then 1 to 3, then 4 to
      // 9.
      const int lo = order == 1 ? 0 : order == 2 ? 1 : 4;
      const int hi = order == 1 ? 1 : order == 2 ? 4 : 10;
      for (int c = 0; c < 100; ++c)
        for (int e = lo; e < hi; ++e) {
          const double fd = (vp[B * c + e] - vm[B * c + e]) / (2 * h);
          const double an = v[B * c + up[e][dir]];
          EXPECT_NEAR(an, fd, 2e-6 * (1 + std::fabs(an))) << order << " " << c << " " << e;
        }
    }
  }
}

TEST(SolidHarmonics, OrderLimitsAndUntouchedEntries) {
  for (int order = 0; order < 4; ++order) {
    const int B = kB[order];
    // lmax = 0: only the first B entries, workspace untouched.
    std::vector<double> out(2000, 7.0), work(220, 9.0);
    // The fill values 7 and 9 are marks: a slot that still holds its mark was not written.
    kRoutine[order](out.data(), work.data(), 0);
    EXPECT_EQ(out[0], 1.0);
    for (int d = 1; d < B; ++d) EXPECT_EQ(out[d], 0.0);
    EXPECT_EQ(out[B], 7.0);
    for (double w : work) EXPECT_EQ(w, 9.0);
    // lmax = 4: nothing beyond component 24 or workspace slot 34.
    std::fill(out.begin(), out.end(), 7.0);
    work.assign(220, 9.0);
    work[1] = 0.3, work[2] = 0.4, work[3] = -0.5;
    kRoutine[order](out.data(), work.data(), 4);
    // lmax = 4 has 5 * 5 = 25 components and 5 * 6 * 7 / 6 = 35 monomials.
    for (int e = 25 * B; e < 2000; ++e) ASSERT_EQ(out[e], 7.0);
    for (int s = 35; s < 220; ++s) ASSERT_EQ(work[s], 9.0);
    // lmax = 12 equals lmax = 9 and stays within 100 B entries.
    std::vector<double> a(2100, 7.0), b(2100, 7.0), wa(230, 3.0), wb(230, 3.0);
    for (auto* w : {&wa, &wb}) (*w)[1] = 0.3, (*w)[2] = 0.4, (*w)[3] = -0.5;
    kRoutine[order](a.data(), wa.data(), 9);
    kRoutine[order](b.data(), wb.data(), 12);
    EXPECT_EQ(a, b);
    EXPECT_EQ(wa, wb);
    EXPECT_EQ(a[100 * B], 7.0);
    EXPECT_EQ(wa[220], 3.0);
  }
}

TEST(SolidHarmonics, AxisPointsAndOrigin) {
  // On the z axis the components that depend on x or y vanish, and since the squares of an order
  // sum to 2l + 1 at r = 1, the first one must be sqrt(2l + 1).
  const auto v = eval(3, 0.0, 0.0, 1.0);
  for (int l = 0; l <= 9; ++l)
    for (int i = 0; i <= 2 * l; ++i)
      EXPECT_NEAR(v[20 * (l * l + i)], i == 0 ? std::sqrt(2.0 * l + 1) : 0.0, 1e-12);
  // At the origin only derivatives of order k of the order-k components survive.
  const auto o = eval(3, 0.0, 0.0, 0.0);
  for (int l = 0; l <= 9; ++l)
    for (int i = 0; i <= 2 * l; ++i)
      for (int d = 0; d < 20; ++d) {
        // A component of order l is a homogeneous polynomial of degree l, so at the origin a
        // derivative of lower order still has a coordinate as factor and one of higher order is
        // zero.
        const int k = d == 0 ? 0 : d < 4 ? 1 : d < 10 ? 2 : 3;
        if (k != l) {
          EXPECT_EQ(o[20 * (l * l + i) + d], 0.0) << l << i << d;
        }
      }
  const auto xa = eval(0, 1.0, 0.0, 0.0, 3);
  // Points on the x and y axes fix the signs: component 7 goes with x x - y y and must change sign
  // between them.
  EXPECT_NEAR(xa[4], -1.118033988749895, 1e-15);
  EXPECT_NEAR(xa[7], 1.9364916731037085, 1e-15);
  EXPECT_NEAR(xa[10], -1.620185174601965, 1e-15);
  EXPECT_NEAR(xa[14], 2.091650066335189, 1e-15);
  const auto ya = eval(0, 0.0, 1.0, 0.0, 3);
  EXPECT_NEAR(ya[7], -1.9364916731037085, 1e-15);
  EXPECT_NEAR(ya[11], -1.620185174601965, 1e-15);
  EXPECT_NEAR(ya[15], -2.091650066335189, 1e-15);
}

// The block form gives every point exactly the single-point values, for
// every order and the orders of angular momentum below the limit.
TEST(SolidHarmonics, BlockFormEqualsSinglePoints) {
  constexpr int NB = BFG_BLOCK;
  std::vector<double> x(NB), y(NB), z(NB), out(20 * 100 * NB), work(220 * NB);
  for (int p = 0; p < NB; ++p) {
    x[p] = std::sin(0.9 * p + 0.1) * (1.0 + 0.1 * p);
    y[p] = std::cos(1.3 * p - 0.2);
    // Point 5 lies exactly in the plane z = 0; the plain formula would give -1 there.
    z[p] = p == 5 ? 0.0 : 0.4 * p - 3.0;
  }
  for (int order = 0; order <= 3; ++order)
    for (int lmax : {0, 2, 5, 9}) {
      bfg_solid_harmonics_block(out.data(), work.data(), x.data(), y.data(), z.data(), lmax,
                                order);
      const int n = kB[order] * (lmax + 1) * (lmax + 1);
      for (int p = 0; p < NB; ++p) {
        const std::vector<double> one = eval(order, x[p], y[p], z[p], lmax);
        for (int e = 0; e < n; ++e)
          ASSERT_EQ(out[static_cast<std::size_t>(e) * NB + p], one[e])
              << "order " << order << " lmax " << lmax << " point " << p << " entry " << e;
      }
    }
}

} // namespace
}  // namespace solid_harmonics_test
} // namespace talvero
