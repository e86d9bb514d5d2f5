// Internal-coordinate kernels and list evaluation: derivatives against
// central differences of the values, invariances of the values, and the
// fixed reference axis of the linear bends.
#include "geometry/coordinates/ic_kernels.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace ic_kernels_test {
namespace {

constexpr double kPi = std::numbers::pi;

struct Case {
  const char* name;
  int rec[5];        // kind and atoms into x
  double x[12];      // four atoms
};

// Chain j-k along x with i in the xy plane; l rotated by phi about j-k.
Case torsion_case(const char* name, double phi) {
  Case c{name, {3, 0, 1, 2, 3}, {}};
  const double x[12] = {-0.5, 1.0, 0.0, 0.0, 0.0, 0.0, 1.5, 0.0, 0.0,
                        2.0, std::cos(phi), std::sin(phi)};
  for (int p = 0; p < 12; ++p) c.x[p] = x[p];
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> v = {
      {"bond", {1, 0, 1, -1, -1}, {0, 0, 0, 1.1, 0.3, -0.4}},
      {"angle", {2, 0, 1, 2, -1}, {1.8, 0, 0, 0, 0, 0, -0.5, 1.7, 0.3}},
      {"right angle", {2, 0, 1, 2, -1}, {1.5, 0, 0, 0, 0, 0, 0, 1.2, 0}},
      {"obtuse angle", {2, 0, 1, 2, -1}, {1.5, 0.1, 0, 0, 0, 0, -1.3, 0.4, 0.2}},
      {"torsion", {3, 0, 1, 2, 3}, {-0.4, 1.3, 0.2, 0, 0, 0, 1.4, 0.1, 0, 1.9, -0.3, 1.2}},
      torsion_case("torsion near 0", 0.02),
      torsion_case("torsion near 180", kPi - 0.02),
      torsion_case("torsion near -180", -kPi + 0.02),
      {"bend normal", {4, 0, 1, 2, 3}, {-0.3, 1.2, 0.1, 0, 0, 0, 1.2, 0.05, 0.02, 2.4, 0.03, -0.04}},
      {"bend in-plane", {5, 0, 1, 2, 3}, {-0.3, 1.2, 0.1, 0, 0, 0, 1.2, 0.05, 0.02, 2.4, 0.03, -0.04}},
      {"bend normal straight", {4, 0, 1, 2, 3}, {-0.3, 1.2, 0.1, 0, 0, 0, 1.2, 0, 0, 2.4, 0, 0}},
      {"bend in-plane straight", {5, 0, 1, 2, 3}, {-0.3, 1.2, 0.1, 0, 0, 0, 1.2, 0, 0, 2.4, 0, 0}},
      {"bend normal axis", {4, 1, 1, 2, 3}, {9, 9, 9, 0, 0, 0, 0.02, -0.03, 1.2, 0.01, 0.02, 2.4}},
      {"bend in-plane axis", {5, 1, 1, 2, 3}, {9, 9, 9, 0, 0, 0, 0.02, -0.03, 1.2, 0.01, 0.02, 2.4}},
  };
  return v;
}

// Value, Cartesian gradient (12) and Cartesian Hessian (12 x 12) of one
// coordinate through the list routines.
void evaluate(const Case& c, const double* x, double* value, double* grad, double* hess) {
  const int list[10] = {c.rec[0], c.rec[1], c.rec[2], c.rec[3], c.rec[4], 0, 0, 0, 0, 0};
  double b[12], d2[78];
  ic_evaluate(value, b, d2, x, list);
  if (grad) {
    std::fill(grad, grad + 12, 0.0);
    const double one = 1.0;
    double q = one;
    ic_bmatrix_multiply(b, grad, &q, list, 1);
  }
  if (hess) {
    std::fill(hess, hess + 144, 0.0);
    const double one = 1.0;
    ic_curvature_term(hess, d2, &one, list, 12, 1, 1);
  }
}

// Three-atom chain 0-1-2 bent by beta at atom 1 in a general orientation
// (the bonds' components differ in size, so the fixed axis has no tie),
// with atom 3 off the chain for the plain bends and the torsion.
std::vector<double> bent_chain(double beta) {
  const double u[3] = {0.8, -0.27, 0.53}, w0[3] = {0.2, 0.9, 0.1};
  const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  double e[3], w[3];
  for (int k = 0; k < 3; ++k) e[k] = u[k] / nu;
  const double d = w0[0] * e[0] + w0[1] * e[1] + w0[2] * e[2];
  for (int k = 0; k < 3; ++k) w[k] = w0[k] - d * e[k];
  const double nw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  std::vector<double> x(12);
  const double x0[3] = {0.1, -0.2, 0.3};
  for (int k = 0; k < 3; ++k) {
    x[k] = x0[k];
    x[3 + k] = x0[k] + 1.4 * e[k];
    x[6 + k] = x[3 + k] + 1.7 * (std::cos(beta) * e[k] + std::sin(beta) * w[k] / nw);
  }
  x[9] = x[0] - 0.4, x[10] = x[1] + 1.1, x[11] = x[2] + 0.6;
  return x;
}

// B rows of every kind, the linear bends with and without the fixed axis,
// against central differences of the values (step 1e-5 bohr) on a nearly
// straight and a 12-degree bent chain.
TEST(IcKernelsTest, BRowsOfChainsMatchCentralDifferences) {
  struct Row {
    const char* name;
    int rec[5];
    // Also on the nearly straight chain: not the angle, whose curvature
    // there spoils the differences (the bends stand in for it), nor the
    // torsion about a nearly straight pair.
    bool straight;
  } rows[] = {
      {"bond", {1, 0, 1, -1, -1}, true},        {"angle", {2, 0, 1, 2, -1}, false},
      {"torsion", {3, 3, 0, 1, 2}, false},      {"bend normal", {4, 3, 0, 1, 2}, true},
      {"bend in-plane", {5, 3, 0, 1, 2}, true}, {"bend normal axis", {4, 0, 0, 1, 2}, true},
      {"bend in-plane axis", {5, 0, 0, 1, 2}, true},
  };
  const double h = 1e-5;
  for (const double beta : {1e-3, 12.0 * kPi / 180.0}) {
    const std::vector<double> x = bent_chain(beta);
    for (const Row& r : rows) {
      if (beta < 0.01 && !r.straight) continue;
      SCOPED_TRACE(std::string(r.name) + (beta < 0.01 ? " straight" : " bent"));
      const int list[10] = {r.rec[0], r.rec[1], r.rec[2], r.rec[3], r.rec[4], 0, 0, 0, 0, 0};
      double q, b[12];
      ic_evaluate(&q, b, nullptr, x.data(), list);
      std::vector<double> row(12, 0.0);
      double one = 1.0;
      ic_bmatrix_multiply(b, row.data(), &one, list, 1);
      for (int p = 0; p < 12; ++p) {
        std::vector<double> xp = x, xm = x;
        xp[p] += h;
        xm[p] -= h;
        double qp, qm;
        ic_evaluate(&qp, nullptr, nullptr, xp.data(), list);
        ic_evaluate(&qm, nullptr, nullptr, xm.data(), list);
        EXPECT_NEAR(row[p], (qp - qm) / (2 * h), 1e-7) << "component " << p;
      }
    }
  }
}

// Five-point central differences (error of order h^4).
TEST(IcKernelsTest, DerivativesMatchCentralDifferences) {
  const double h = 5e-4;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    double q, g[12], H[144];
    evaluate(c, c.x, &q, g, H);
    ASSERT_TRUE(std::isfinite(q));
    for (int p = 0; p < 12; ++p) {
      double qs[4], gs[4][12];
      const double steps[4] = {2 * h, h, -h, -2 * h};
      for (int s = 0; s < 4; ++s) {
        double xs[12];
        std::copy(c.x, c.x + 12, xs);
        xs[p] += steps[s];
        evaluate(c, xs, &qs[s], gs[s], nullptr);
      }
      auto diff = [h](double f2, double f1, double m1, double m2) {
        return (8 * (f1 - m1) - (f2 - m2)) / (12 * h);
      };
      EXPECT_NEAR(g[p], diff(qs[0], qs[1], qs[2], qs[3]), 1e-9) << "component " << p;
      for (int r = 0; r < 12; ++r)
        EXPECT_NEAR(H[12 * p + r], diff(gs[0][r], gs[1][r], gs[2][r], gs[3][r]), 1e-8)
            << p << "," << r;
    }
  }
}

TEST(IcKernelsTest, GradientSlotsSumToZeroAndFormsAgree) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int list[10] = {c.rec[0], c.rec[1], c.rec[2], c.rec[3], c.rec[4], 0};
    double q, b[12];
    ic_evaluate(&q, b, nullptr, c.x, list);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k] + b[3 + k] + b[6 + k] + b[9 + k], 0.0, 1e-13);
    const double* x = c.x;
    // The fixed axis: the chain atom's storage in both leading slots.
    const double* xi = c.rec[0] >= 4 && c.rec[1] == c.rec[2] ? x + 3 : x;
    double value = 0.0;
    switch (c.rec[0]) {
    case 1: value = ic_bond_value(x, x + 3); break;
    case 2: value = ic_angle_value(x, x + 3, x + 6); break;
    case 3: value = ic_torsion_value(x, x + 3, x + 6, x + 9); break;
    case 4: value = ic_linbend_normal_value(xi, x + 3, x + 6, x + 9); break;
    default: value = ic_linbend_inplane_value(xi, x + 3, x + 6, x + 9); break;
    }
    EXPECT_EQ(value, q);
  }
}

TEST(IcKernelsTest, SpecialValues) {
  const double o[3] = {0, 0, 0}, ex[3] = {1.5, 0, 0}, ey[3] = {0, 1.2, 0};
  EXPECT_EQ(ic_angle_value(ex, o, ey), kPi / 2);
  // Planar torsions: cis 0, trans +pi; reversal keeps, mirroring flips.
  const Case cis = torsion_case("", 0.0);
  const double* c = cis.x;
  EXPECT_NEAR(ic_torsion_value(c, c + 3, c + 6, c + 9), 0.0, 1e-15);
  const double t[12] = {-0.5, 1.0, 0, 0, 0, 0, 1.5, 0, 0, 2.0, -1.0, 0};
  EXPECT_EQ(ic_torsion_value(t, t + 3, t + 6, t + 9), kPi);
  const Case gen = cases()[4];
  const double* x = gen.x;
  const double phi = ic_torsion_value(x, x + 3, x + 6, x + 9);
  EXPECT_NEAR(ic_torsion_value(x + 9, x + 6, x + 3, x), phi, 1e-14);
  double m[12];
  for (int p = 0; p < 12; ++p) m[p] = p % 3 == 2 ? -x[p] : x[p];
  EXPECT_NEAR(ic_torsion_value(m, m + 3, m + 6, m + 9), -phi, 1e-14);
  // Sign: positive when x_k - x_l points along (x_i - x_j) x (x_j - x_k);
  // here that product is (0, 0, 1.5) and l lies at +z, so x_k - x_l at -z.
  const Case plus = torsion_case("", 1.0);
  EXPECT_NEAR(ic_torsion_value(plus.x, plus.x + 3, plus.x + 6, plus.x + 9), -1.0, 1e-14);
  // A straight chain gives pi/2 for both bend components.
  const double s[12] = {-0.3, 1.2, 0.1, 0, 0, 0, 1.2, 0, 0, 2.4, 0, 0};
  EXPECT_NEAR(ic_linbend_normal_value(s, s + 3, s + 6, s + 9), kPi / 2, 1e-15);
  EXPECT_NEAR(ic_linbend_inplane_value(s, s + 3, s + 6, s + 9), kPi / 2, 1e-15);
}

TEST(IcKernelsTest, FixedReferenceAxis) {
  struct AxisCase {
    double b[3];      // x_j - x_k
    double axis[3];   // expected unit reference vector
  } axes[] = {{{0, 0, 1}, {std::sqrt(0.5), std::sqrt(0.5), 0}}, {{0.3, -2, 1}, {1, 0, 0}}};
  for (const AxisCase& a : axes) {
    const double xj[3] = {0.1, -0.2, 0.3};
    const double xk[3] = {xj[0] - a.b[0], xj[1] - a.b[1], xj[2] - a.b[2]};
    const double xl[3] = {xk[0] - a.b[0] + 0.05, xk[1] - a.b[1] - 0.04, xk[2] - a.b[2] + 0.03};
    const double xi[3] = {xj[0] + a.axis[0], xj[1] + a.axis[1], xj[2] + a.axis[2]};
    EXPECT_NEAR(ic_linbend_normal_value(xj, xj, xk, xl), ic_linbend_normal_value(xi, xj, xk, xl),
                1e-14);
    EXPECT_NEAR(ic_linbend_inplane_value(xj, xj, xk, xl),
                ic_linbend_inplane_value(xi, xj, xk, xl), 1e-14);
    // The derivatives are those of the four-point formula with the first
    // point at x_j + axis, carried along with x_j: slot j gets the sums of
    // the slot i and slot j parts.
    for (auto kernel : {ic_linbend_normal_hessian, ic_linbend_inplane_hessian}) {
      double g4[12], h4[78];
      kernel(xi, xj, xk, xl, g4, g4 + 3, g4 + 6, g4 + 9, h4, h4 + 6, h4 + 15, h4 + 21, h4 + 30,
             h4 + 39, h4 + 45, h4 + 54, h4 + 63, h4 + 72);
      double g[12], h[78];
      std::fill(g, g + 12, 7.0);
      std::fill(h, h + 78, 7.0);
      kernel(xj, xj, xk, xl, g, g + 3, g + 6, g + 9, h, h + 6, h + 15, h + 21, h + 30, h + 39,
             h + 45, h + 54, h + 63, h + 72);
      for (int p = 0; p < 3; ++p) EXPECT_EQ(g[p], 7.0);
      for (int p = 3; p < 6; ++p) EXPECT_NEAR(g[p], g4[p - 3] + g4[p], 1e-12);
      for (int p = 6; p < 12; ++p) EXPECT_NEAR(g[p], g4[p], 1e-12);
      // H_jj = H_ii + H_ji + H_ji^T + H_jj; H_kj = H_ki + H_kj; H_lj = H_li + H_lj.
      for (int r = 0, e = 0; r < 3; ++r)
        for (int q = 0; q <= r; ++q, ++e)
          EXPECT_NEAR(h[15 + e], h4[e] + h4[6 + 3 * r + q] + h4[6 + 3 * q + r] + h4[15 + e],
                      1e-11);
      for (int e = 0; e < 9; ++e) {
        EXPECT_NEAR(h[30 + e], h4[21 + e] + h4[30 + e], 1e-11);
        EXPECT_NEAR(h[54 + e], h4[45 + e] + h4[54 + e], 1e-11);
      }
      for (int blk : {39, 63, 72})
        for (int e = 0; e < (blk == 63 ? 9 : 6); ++e) EXPECT_NEAR(h[blk + e], h4[blk + e], 1e-11);
      for (int blk : {0, 6, 21, 45})
        for (int e = 0; e < (blk == 0 ? 6 : 9); ++e) EXPECT_EQ(h[blk + e], 0.0);
    }
  }
}

} // namespace
}  // namespace ic_kernels_test
} // namespace talvero
