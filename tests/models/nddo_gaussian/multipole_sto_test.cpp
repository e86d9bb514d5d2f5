// Multipole interaction coefficients along the bond axis against the exact
// Coulomb energy of two sets of point charges (moments with factorials),
// the given unit cases; integrals over Slater functions through their
// STO-nG expansions against the Slater closed forms (overlap, kinetic
// energy, potential of a point charge, one-centre repulsion), the
// four-overlap form's gradient against differences, and the two-charge
// mixture against a point charge far away and its derivatives against
// differences.
#include "models/nddo_gaussian/multipole_z.hpp"
#include "models/nddo_gaussian/sto_integrals.hpp"

#include "integrals/shells/cartesian_tables.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace multipole_sto_test {
namespace {

using Vec = std::vector<double>;

// Moments sum q r^a / a! of point charges (x, y, z, q) up to degree n.
Vec moments(const std::vector<std::array<double, 4>>& charges, int n) {
  const int* const* tri = nullptr;
  gint_cart_tables(&tri, nullptr, nullptr);
  auto fact = [](int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
  };
  Vec out;
  for (int l = 0; l <= n; ++l)
    for (int t = 0; t < (l + 1) * (l + 2) / 2; ++t) {
      const int* e = tri[l] + 3 * t;
      double s = 0.0;
      for (const auto& c : charges)
        s += c[3] * std::pow(c[0], e[0]) * std::pow(c[1], e[1]) * std::pow(c[2], e[2]) /
             (fact(e[0]) * fact(e[1]) * fact(e[2]));
      out.push_back(s);
    }
  return out;
}

TEST(NddoMultipoleZ, CoefficientsGiveTheCoulombEnergyOfPointCharges) {
  test::init_runtime(16, 8);
  const std::vector<std::array<double, 4>> A = {{0.3, -0.2, 0.1, 1.0}, {-0.1, 0.25, -0.3, -0.6}};
  const std::vector<std::array<double, 4>> B = {{0.2, 0.1, -0.2, 0.8}, {-0.3, -0.1, 0.15, 0.5}};
  const int n = 7;
  const Vec a = moments(A, n), b = moments(B, n);
  Vec c(2 * n + 1);
  nddo_multipole_interaction_z(c.data(), a.data(), b.data(), n, n, 1, 1);
  const double R = 12.0; // the first centre at R along z from the second
  double series = 0.0;
  for (int L = 0; L <= 2 * n; ++L) series += c[L] / std::pow(R, L + 1);
  double exact = 0.0;
  for (const auto& p : A)
    for (const auto& q : B) {
      const double dx = p[0] - q[0], dy = p[1] - q[1], dz = R + p[2] - q[2];
      exact += p[3] * q[3] / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  EXPECT_NEAR(series, exact, 1e-12);
  // Unit cases: two charges give c(0) = 1; a z dipole gives +1 on the
  // second set and -1 on the first.
  const double one = 1.0, dip[4] = {0.0, 0.0, 0.0, 1.0};
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  ASSERT_EQ(codes[3], 1681); // z is the third monomial of degree 1
  double c0 = 0.0, c1[2], c2[2];
  nddo_multipole_interaction_z(&c0, &one, &one, 0, 0, 1, 1);
  EXPECT_EQ(c0, 1.0);
  nddo_multipole_interaction_z(c1, &one, dip, 0, 1, 1, 1);
  nddo_multipole_interaction_z(c2, dip, &one, 1, 0, 1, 1);
  EXPECT_NEAR(c1[1], 1.0, 1e-15);
  EXPECT_NEAR(c2[1], -1.0, 1e-15);
}

constexpr double kPos0[3] = {0.0, 0.0, 0.0};

TEST(NddoStoIntegrals, SlaterClosedForms) {
  test::init_runtime(16, 8);
  const double zeta = 1.2, R = 1.4;
  const double B[3] = {0.0, 0.0, R};
  const nddo_sto a{kPos0, 1, 0, zeta}, b{B, 1, 0, zeta};
  // Normalised expansion: one-centre overlap 1; two-centre 1s-1s overlap
  // e^(-zR) (1 + zR + (zR)^2/3).
  double s = 0.0;
  nddo_sto_overlap_block(&s, a, a, 0, 4);
  EXPECT_NEAR(s, 1.0, 1e-12);
  nddo_sto_overlap_block(&s, a, b, 0, 4);
  const double zR = zeta * R;
  EXPECT_NEAR(s, std::exp(-zR) * (1 + zR + zR * zR / 3), 2e-4);
  // Kinetic energy zeta^2 / 2 of a 1s Slater function (the Gaussian
  // expansion misses the cusp, a few percent at four Gaussians).
  double t = 0.0;
  nddo_sto_kinetic_block(&t, a, a, 0, 4);
  EXPECT_NEAR(t / (0.5 * zeta * zeta), 1.0, 0.03);
  // Potential of a unit point charge at distance R of a 1s density:
  // (1 - (1 + zR) e^(-2zR)) / R.
  double v = 0.0;
  nddo_sto_pair_point_charge(&v, a, a, B, 4, 0);
  EXPECT_NEAR(v, (1 - (1 + zR) * std::exp(-2 * zR)) / R, 2e-3);
  // One-centre repulsion (1s1s|1s1s) = 5 zeta / 8.
  double J = 0.0;
  nddo_sto_eri_block(&J, a, a, a, a, 4);
  EXPECT_NEAR(J / (0.625 * zeta), 1.0, 2e-3);
  // Its derivative forms: the value slot equals the value; a rigid move of
  // all four centres changes nothing, so the 12 derivatives sum to zero.
  const double C[3] = {0.3, -0.4, 0.8};
  const nddo_sto p{B, 2, 1, 0.9}, q{C, 2, 0, 1.1};
  Vec val(9), grad(13 * 9), bra(7 * 9), multi(3 * 9);
  nddo_sto_eri_block(val.data(), p, a, q, p, 3);
  nddo_sto_eri_block_grad(grad.data(), p, a, q, p, 3);
  nddo_sto_eri_block_bra_grad(bra.data(), p, a, q, p, 3);
  nddo_sto_eri_block_multi(multi.data(), p, a, q, p, 3, 1);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(grad[k], val[k], 1e-13);
    EXPECT_NEAR(bra[k], val[k], 1e-13);
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int centre = 0; centre < 4; ++centre) sum += grad[(1 + 3 * centre + c) * 9 + k];
      EXPECT_NEAR(sum, 0.0, 1e-10);
      EXPECT_NEAR(bra[(1 + c) * 9 + k] + bra[(4 + c) * 9 + k], multi[c * 9 + k], 1e-10);
    }
  }
}

TEST(NddoStoIntegrals, FourOverlapFormGradient) {
  test::init_runtime(16, 8);
  const double A[3] = {0.1, 0.2, -0.1}, B[3] = {1.3, -0.4, 0.5}, C[3] = {0.4, 0.9, 0.6};
  const double p[8] = {0.1, 0.2, 0.3, 0.4, 0.05, -0.02, 0.03, 0.01};
  auto form = [&](const double* a, const double* b, double* out, int grad) {
    nddo_sto_four_overlap_form(out, {a, 1, 0, 1.1}, {b, 2, 0, 0.8}, {C, 1, 0, 1.3}, {C, 2, 0, 0.7}, p,
                               grad);
  };
  double out[7];
  form(A, B, out, 1);
  for (int side = 0; side < 2; ++side)
    for (int c = 0; c < 3; ++c) {
      const double fd = test::central_difference(
          [&](double u) {
            double a[3] = {A[0], A[1], A[2]}, b[3] = {B[0], B[1], B[2]}, f[7];
            (side == 0 ? a : b)[c] = u;
            form(a, b, f, 0);
            return f[0];
          },
          (side == 0 ? A : B)[c], 1e-3);
      EXPECT_NEAR(out[1 + 3 * side + c], fd, 1e-9) << side << c;
    }
}

// The two Gaussian charges of the mixture hold 1 - w and w: seen from a
// pair 14 bohr away they act as one unit point charge; the derivatives by
// the two centres (an s and a p function) equal central differences of
// the values.
TEST(NddoStoIntegrals, GaussianMixture) {
  test::init_runtime(16, 8);
  const double A[3] = {0.1, 0.2, -0.1}, B[3] = {0.9, -0.4, 0.5}, C[3] = {0.4, 0.9, 0.6};
  const double far[3] = {0.1, 14.2, -0.1};
  double mixture = 0, point = 0;
  nddo_sto_pair_gaussian_mixture(&mixture, {A, 1, 0, 1.2}, {A, 1, 0, 1.2}, far, 0.5, 0.3, 3, 0);
  nddo_sto_pair_point_charge(&point, {A, 1, 0, 1.2}, {A, 1, 0, 1.2}, far, 3, 0);
  EXPECT_GT(std::fabs(point), 0.05);
  EXPECT_NEAR(mixture, point, 1e-9 * std::fabs(point));
  auto values = [&](const double* a, const double* b, double* out, int derivs) {
    nddo_sto_pair_gaussian_mixture(out, {a, 1, 0, 1.1}, {b, 2, 1, 0.8}, C, 0.6, 0.35, 3, derivs);
  };
  double v[3], d[18];
  values(A, B, v, 0);
  values(A, B, d, 1);
  EXPECT_GT(std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]), 1e-3);
  for (int side = 0; side < 2; ++side)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        const double fd = test::central_difference(
            [&](double u) {
              double a[3] = {A[0], A[1], A[2]}, b[3] = {B[0], B[1], B[2]}, f[3];
              (side == 0 ? a : b)[c] = u;
              values(a, b, f, 0);
              return f[k];
            },
            (side == 0 ? A : B)[c], 1e-3);
        EXPECT_NEAR(d[(3 * side + c) * 3 + k], fd, 1e-8) << side << c << k;
      }
}

} // namespace
}  // namespace multipole_sto_test
} // namespace talvero
