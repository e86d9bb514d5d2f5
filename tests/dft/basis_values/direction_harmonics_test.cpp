// Real spherical harmonics of a direction against closed forms, the
// standard library's spherical Legendre functions, orthonormality over a
// Lebedev rule and central differences of the derivatives.
#include "dft/basis_values/direction_harmonics.hpp"

#include "dft/grids/lebedev.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace talvero {
namespace direction_harmonics_test {
namespace {

using Fn = std::function<double(double, double, double)>;

// Degree l occupies 2l + 1 consecutive slots centred on l * l + l, so at(2, -1) = 5 and degrees
// 0..L fill (L + 1)^2 slots.
int at(int l, int m) {
  return l * l + l + m;
}

// Closed forms of S_lm for l <= 4 (Condon-Shortley phase, mean square 1).
std::vector<std::pair<int, Fn>> closed_forms() {
  // The lambdas capture these roots by value because they are called after this function has
  // returned.
  const double r3 = std::sqrt(3.0), r5 = std::sqrt(5.0), r15 = std::sqrt(15.0);
  const double r105 = std::sqrt(105.0);
  return {
      {at(0, 0), [](double, double, double) { return 1.0; }},
      {at(1, -1), [=](double, double y, double) { return -r3 * y; }},
      {at(1, 0), [=](double, double, double z) { return r3 * z; }},
      {at(1, 1), [=](double x, double, double) { return -r3 * x; }},
      {at(2, -2), [=](double x, double y, double) { return r15 * x * y; }},
      {at(2, -1), [=](double, double y, double z) { return -r15 * y * z; }},
      {at(2, 0), [=](double, double, double z) { return 0.5 * r5 * (3 * z * z - 1); }},
      {at(2, 1), [=](double x, double, double z) { return -r15 * x * z; }},
      {at(2, 2), [=](double x, double y, double) { return 0.5 * r15 * (x * x - y * y); }},
      {at(3, -3), [](double x, double y,
                     double) { return -std::sqrt(35.0 / 8) * (3 * x * x * y - y * y * y); }},
      {at(3, -2), [=](double x, double y, double z) { return r105 * x * y * z; }},
      {at(3, -1),
       [](double, double y, double z) { return -std::sqrt(21.0 / 8) * (5 * z * z - 1) * y; }},
      {at(3, 0),
       [](double, double, double z) { return 0.5 * std::sqrt(7.0) * z * (5 * z * z - 3); }},
      {at(3, 1),
       [](double x, double, double z) { return -std::sqrt(21.0 / 8) * (5 * z * z - 1) * x; }},
      {at(3, 2), [=](double x, double y, double z) { return 0.5 * r105 * z * (x * x - y * y); }},
      {at(3, 3), [](double x, double y,
                    double) { return -std::sqrt(35.0 / 8) * (x * x * x - 3 * x * y * y); }},
      {at(4, -4), [](double x, double y,
                     double) { return 1.5 * std::sqrt(35.0) * (x * x * x * y - x * y * y * y); }},
      {at(4, -3), [](double x, double y,
                     double z) { return -std::sqrt(315.0 / 8) * z * (3 * x * x * y - y * y * y); }},
      {at(4, -2), [=](double x, double y, double z) { return 1.5 * r5 * (7 * z * z - 1) * x * y; }},
      {at(4, -1),
       [](double, double y, double z) { return -std::sqrt(45.0 / 8) * y * z * (7 * z * z - 3); }},
      {at(4, 0),
       [](double, double, double z) { return 0.375 * (35 * z * z * z * z - 30 * z * z + 3); }},
      {at(4, 1),
       [](double x, double, double z) { return -std::sqrt(45.0 / 8) * x * z * (7 * z * z - 3); }},
      {at(4, 2),
       [=](double x, double y, double z) { return 0.75 * r5 * (7 * z * z - 1) * (x * x - y * y); }},
      {at(4, 3), [](double x, double y,
                    double z) { return -std::sqrt(315.0 / 8) * z * (x * x * x - 3 * x * y * y); }},
      {at(4, 4),
       [](double x, double y, double) {
         return 0.375 * std::sqrt(35.0) * (x * x * x * x - 6 * x * x * y * y + y * y * y * y);
       }},
  };
}

// The directions have unit length, as the closed forms rely on x^2 + y^2 + z^2 = 1. The first has
// y = 0, where the sine-type functions vanish; the last has negative x and z.
const double kDirs[][3] = {{0.6, 0.0, 0.8},
                           {0.2672612419124244, -0.5345224838248488, 0.8017837257372732},
                           {-0.48, 0.64, -0.6}};

TEST(DirectionHarmonics, ClosedFormsUpToDegreeFour) {
  std::vector<double> S(25);
  for (const auto& d : kDirs) {
    // Order 0 asks for values only, so the nine derivative arrays may be null.
    grid_spherical_harmonics(S.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, d[0], d[1], d[2], 4, 0);
    for (const auto& [k, f] : closed_forms()) EXPECT_NEAR(S[k], f(d[0], d[1], d[2]), 1e-14) << k;
  }
}

TEST(DirectionHarmonics, AgreeWithSphericalLegendreFunctions) {
  const int L = 14;
  std::vector<double> S((L + 1) * (L + 1));
  for (const auto& d : kDirs) {
    grid_spherical_harmonics(S.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, d[0], d[1], d[2], L, 0);
    // The polar angle comes from z and the azimuth from atan2, which keeps the quadrant right for
    // negative x or y.
    const double theta = std::acos(d[2]), phi = std::atan2(d[1], d[0]);
    // The library function is normalised to unit integral over the sphere; this factor turns that
    // into a mean square of 1. For l = 0 it gives sqrt(4 pi) / sqrt(4 pi) = 1.
    const double s4pi = std::sqrt(4.0 * std::numbers::pi);
    for (int l = 0; l <= L; ++l) {
      double sum = 0.0;
      for (int m = 0; m <= l; ++m) {
        // std::sph_legendre carries (-1)^m; the real forms take sqrt(2) for m > 0.
        const double y = s4pi * std::sph_legendre(l, m, theta) * (m > 0 ? std::sqrt(2.0) : 1.0);
        // Positive m pairs with the cosine and negative m with the sine of the same Legendre
        // value.
        EXPECT_NEAR(S[at(l, m)], y * std::cos(m * phi), 1e-12) << l << " " << m;
        if (m > 0) {
          EXPECT_NEAR(S[at(l, -m)], y * std::sin(m * phi), 1e-12) << l << " " << m;
        }
      }
      for (int m = -l; m <= l; ++m) sum += S[at(l, m)] * S[at(l, m)];
      // By the addition theorem the squares of one degree sum to 2l + 1 in any direction. The
      // tolerance grows with that sum.
      EXPECT_NEAR(sum, 2 * l + 1, 1e-12 * (2 * l + 1));
    }
  }
  // Along z only m = 0 survives, with value sqrt(2l + 1).
  grid_spherical_harmonics(S.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, 0, 1, L, 0);
  for (int l = 0; l <= L; ++l)
    for (int m = -l; m <= l; ++m)
      EXPECT_NEAR(S[at(l, m)], m == 0 ? std::sqrt(2.0 * l + 1) : 0.0, 1e-13) << l << " " << m;
}

TEST(DirectionHarmonics, OrthonormalOverTheSphere) {
  // Products of two functions reach degree 40, which the 974-point rule integrates exactly, so the
  // remaining error is rounding.
  const int L = 20, nf = (L + 1) * (L + 1), n = 974; // order 53 > 2L
  std::vector<double> xyz(3 * n), w(n), S(nf), G(nf * nf, 0.0);
  // A fatal check, since the loop below would otherwise integrate with missing points or weights.
  ASSERT_EQ(grid_lebedev_points(xyz.data(), w.data(), n), n);
  for (int p = 0; p < n; ++p) {
    grid_spherical_harmonics(S.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2],
                             L, 0);
    // The overlap matrix is symmetric, so only its lower triangle is accumulated and inspected.
    for (int i = 0; i < nf; ++i)
      for (int j = 0; j <= i; ++j) G[i * nf + j] += w[p] * S[i] * S[j];
  }
  double worst = 0.0;
  // The comparison i == j supplies the identity matrix as 1 or 0. The diagonal can equal 1 only if
  // the weights sum to 1, as the functions have mean square 1.
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j <= i; ++j) worst = std::max(worst, std::fabs(G[i * nf + j] - (i == j)));
  EXPECT_LT(worst, 1e-13);
}

TEST(DirectionHarmonics, DerivativesOfThePolynomials) {
  const int L = 6, nf = (L + 1) * (L + 1);
  using V = std::vector<double>;
  // Returns all ten output arrays: slot 0 holds the values, 1 to 3 the x, y and z derivatives, and
  // 4 to 9 the second derivatives xx, xy, yy, xz, yz, zz. Slots above the requested order keep
  // their zeros.
  auto eval = [&](double x, double y, double z, int order) {
    std::vector<V> a(10, V(nf, 0.0));
    grid_spherical_harmonics(a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(),
                             a[5].data(), a[6].data(), a[7].data(), a[8].data(), a[9].data(), x, y,
                             z, L, order);
    return a;
  };
  // x, y and z are independent: differentiate at a non-unit point.
  const double p[3] = {0.45, -0.3, 0.7}, h = 1e-5;
  const std::vector<V> a = eval(p[0], p[1], p[2], 2);
  // Second derivatives as (slot of the second array) by (direction).
  const int second[3][3] = {{4, 5, 7}, {5, 6, 8}, {7, 8, 9}};
  // First derivatives are compared with differences of the values, and second derivatives with
  // differences of the first ones, so the shifted evaluations need order 1 only.
  for (int c = 0; c < 3; ++c) {
    double q[3] = {p[0], p[1], p[2]};
    q[c] += h;
    const std::vector<V> up = eval(q[0], q[1], q[2], 1);
    // The point already sits at +h, so stepping back by 2h lands at -h and the difference quotient
    // is central.
    q[c] -= 2 * h;
    const std::vector<V> dn = eval(q[0], q[1], q[2], 1);
    for (int k = 0; k < nf; ++k) {
      EXPECT_NEAR(a[1 + c][k], (up[0][k] - dn[0][k]) / (2 * h), 1e-7) << c << " " << k;
      // Each mixed derivative is checked in both orders, for example xy as the y slope of the x
      // derivative and as the x slope of the y derivative.
      for (int e = 0; e < 3; ++e)
        EXPECT_NEAR(a[second[e][c]][k], (up[1 + e][k] - dn[1 + e][k]) / (2 * h), 1e-6)
            << c << e << " " << k;
    }
  }
  // Values only leave the derivative arrays untouched; degree 0 has zero
  // derivatives.
  std::vector<V> b(10, V(nf, 7.0));
  grid_spherical_harmonics(b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(),
                           b[5].data(), b[6].data(), b[7].data(), b[8].data(), b[9].data(), 0.6, 0,
                           0.8, L, 0);
  // The fill value 7.0 must survive in all nine derivative arrays, although valid pointers were
  // passed.
  for (int s = 1; s < 10; ++s) EXPECT_EQ(b[s], V(nf, 7.0));
  // One slot per array is enough for degree 0. The nonzero fill shows that the zero derivatives
  // are really written.
  b = std::vector<V>(10, V(1, 7.0));
  grid_spherical_harmonics(b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(),
                           b[5].data(), b[6].data(), b[7].data(), b[8].data(), b[9].data(), 0.6, 0,
                           0.8, 0, 2);
  EXPECT_EQ(b[0][0], 1.0);
  for (int s = 1; s < 10; ++s) EXPECT_EQ(b[s][0], 0.0);
  // L < 0 writes nothing.
  grid_spherical_harmonics(b[0].data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, 0, 0, 1, -1, 0);
  // The value 1.0 is left over from the degree 0 call above, so any write for negative L that
  // changed it would show here.
  EXPECT_EQ(b[0][0], 1.0);
}

} // namespace
}  // namespace direction_harmonics_test
} // namespace talvero
