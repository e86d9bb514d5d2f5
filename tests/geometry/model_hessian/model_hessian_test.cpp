// Model Hessian: the term kernels against central differences of the model
// energies whose Hessians they are, the eigen-analysis printouts, closed
// forms of the assembled matrix, its invariances and definiteness on real
// molecules, and the per-type variant against the element model.
#include "geometry/model_hessian/model_hessian.hpp"

#include "model_hessian_molecules.hpp"
#include "molecules.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace model_hessian_test {
namespace {

// Takes results in two compact layouts, the blocks of one term and the packed lower triangle of a
// whole molecule, and expands them to dense row-major matrices for most comparisons. The reference
// energies compute their weights and reference coordinates once at the starting geometry and
// capture them, so the numeric derivatives see only the coordinate move. Atom order follows the
// kernels: the centre comes last for bends and out-of-plane terms, while the last two atoms of a
// torsion form its central bond. The kernel tests stand alone; the tests of assembled matrices use
// a fixture that initialises the runtime first.
constexpr double kAlpha = 2.019009;

using Energy = std::function<double(const double*)>;

double dist(const double* a, const double* b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Central-difference Hessian of e at x (n coordinates), step h.
std::vector<double> fd_hessian(const Energy& e, std::vector<double> x, double h) {
  const int n = static_cast<int>(x.size());
  std::vector<double> H(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // The signed sum is E(+,+) - E(+,-) - E(-,+) + E(-,-). For i == j the two shifts add up or
      // cancel, which leaves E(+2h) - 2 E(0) + E(-2h), so the same divisor 4 h^2 is right for the
      // diagonal too.
      for (int si = -1; si <= 1; si += 2)
        for (int sj = -1; sj <= 1; sj += 2) {
          x[i] += si * h;
          x[j] += sj * h;
          s += si * sj * e(x.data());
          // Both shifts are undone before the next sign pair, since x is reused for all
          // evaluations.
          x[i] -= si * h;
          x[j] -= sj * h;
        }
      H[i * n + j] = H[j * n + i] = s / (4.0 * h * h);
    }
  return H;
}

// Dense 3m x 3m matrix of a term from its lower-triangle blocks in kernel
// order (six values for diagonal blocks, nine for the others).
std::vector<double> dense_term(const std::vector<const double*>& blocks, int m) {
  const int n = 3 * m;
  std::vector<double> A(n * n, 0.0);
  // idx walks the blocks row by row as 11, 21, 22, 31, 32, 33 and so on, so the pointer lists in
  // blocks_of must keep exactly this order; block 32 is number 4.
  int idx = 0;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c <= r; ++c, ++idx)
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          double v;
          // Diagonal blocks are symmetric and packed, so (p, q) = (1, 2) reads value 2 * 3 / 2 + 1
          // = 4. The other blocks are full, with p running over the coordinates of the row atom.
          if (r == c) v = p >= q ? blocks[idx][p * (p + 1) / 2 + q] : blocks[idx][q * (q + 1) / 2 + p];
          else v = blocks[idx][3 * p + q];
          A[(3 * r + p) * n + 3 * c + q] = v;
          // The mirrored write puts the transposed block above the diagonal; within a diagonal
          // block it only repeats equal values.
          A[(3 * c + q) * n + 3 * r + p] = v;
        }
  return A;
}

std::vector<double> blocks_of(const mh_blocks3& b) {
  const std::vector<const double*> p = {b.s11, b.m21, b.s22, b.m31, b.m32, b.s33};
  return dense_term(p, 3);
}
std::vector<double> blocks_of(const mh_blocks4& b) {
  const std::vector<const double*> p = {b.s11, b.m21, b.s22, b.m31, b.m32,
                                        b.s33, b.m41, b.m42, b.m43, b.s44};
  return dense_term(p, 4);
}

// The two end atoms come first and the centre last. Working with the cosine keeps the function
// smooth at straight and folded angles, where the angle itself has a kink.
double cos_angle(const double* x1, const double* x2, const double* c) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) u[k] = x1[k] - c[k], v[k] = x2[k] - c[k];
  return (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
         (std::hypot(u[0], u[1], u[2]) * std::hypot(v[0], v[1], v[2]));
}

// Normalised triple product of the bonds from centre c.
double triple(const double* a, const double* b, const double* d, const double* c) {
  double p[3][3];
  for (int k = 0; k < 3; ++k) p[0][k] = a[k] - c[k], p[1][k] = b[k] - c[k], p[2][k] = d[k] - c[k];
  // The determinant is the signed volume spanned by the three bonds. Divided by their lengths it
  // lies between -1 and 1: zero when the bonds share a plane, and 1 in magnitude when they are
  // mutually perpendicular.
  const double t = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                   p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                   p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  return t / (dist(a, c) * dist(b, c) * dist(d, c));
}

// Dihedral angle of the chain a-b-c-d by atan2.
double dihedral(const double* a, const double* b, const double* c, const double* d) {
  double b1[3], b2[3], b3[3], n1[3], n2[3], m[3];
  for (int k = 0; k < 3; ++k) b1[k] = b[k] - a[k], b2[k] = c[k] - b[k], b3[k] = d[k] - c[k];
  auto cross = [](double* o, const double* u, const double* v) {
    o[0] = u[1] * v[2] - u[2] * v[1];
    o[1] = u[2] * v[0] - u[0] * v[2];
    o[2] = u[0] * v[1] - u[1] * v[0];
  };
  cross(n1, b1, b2);
  cross(n2, b2, b3);
  // m is perpendicular to n1 and longer by the factor |b2|, which the division in y removes, so x
  // and y carry the same scale. atan2 then stays accurate near 0 and pi, where an arccosine would
  // lose digits.
  cross(m, n1, b2);
  const double lb2 = std::hypot(b2[0], b2[1], b2[2]);
  const double x = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
  const double y = (m[0] * n2[0] + m[1] * n2[1] + m[2] * n2[2]) / lb2;
  return std::atan2(y, x);
}

void expect_matrix_near(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  // A size mismatch leaves this helper before any element is read; the calling test still
  // continues.
  ASSERT_EQ(a.size(), b.size());
  // The tolerance is relative to the largest entry of b, so a reference of zeros would demand
  // exact equality.
  double scale = 0.0;
  for (double v : b) scale = std::max(scale, std::fabs(v));
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol * scale) << k;
}

TEST(ModelHessianKernels, DampedWeight) {
  EXPECT_DOUBLE_EQ(path_mh_damped_exp(1.3, kAlpha, 0.0), std::exp(-kAlpha * 1.3));
  // A cut-off of zero or less switches the damping off, which the kernel tests below use to get
  // plain exponential weights.
  EXPECT_DOUBLE_EQ(path_mh_damped_exp(1.3, kAlpha, -2.0), std::exp(-kAlpha * 1.3));
  // Well inside the cut-off the weight is the plain exponential; at the cut-off itself it is
  // already exactly zero.
  EXPECT_DOUBLE_EQ(path_mh_damped_exp(1.3, kAlpha, 9.0), std::exp(-kAlpha * 1.3));
  EXPECT_EQ(path_mh_damped_exp(9.5, kAlpha, 9.0), 0.0);
  EXPECT_EQ(path_mh_damped_exp(9.0, kAlpha, 9.0), 0.0);
  // Inside the blend the weight lies between zero and the plain exponential.
  const double w = path_mh_damped_exp(8.7, kAlpha, 9.0);
  EXPECT_GT(w, 0.0);
  EXPECT_LT(w, std::exp(-kAlpha * 8.7));
}

// Each kernel is the Hessian, at x, of a model energy built from the
// coordinate it describes with the weights held at their values at x.
TEST(ModelHessianKernels, MatchCentralDifferencesOfModelEnergies) {
  struct Case {
    const char* name;
    std::vector<double> x;  // three or four atoms
  };
  const double s = std::sqrt(0.5);
  // Each entry lists the two end atoms and then the centre. "folded" puts both ends on the same
  // side (cosine 1), and "near linear" has a squared sine of about 5e-9, so it takes the
  // straight-angle branch below.
  const Case bends[] = {
      {"regular", {1.8, 0.1, 0.2, -0.4, 1.7, -0.3, 0.1, -0.2, 0.05}},
      {"right angle", {1.5, 0.0, 0.0, 0.0, 2.1, 0.0, 0.0, 0.0, 0.0}},
      {"linear", {1.9 * s, 1.9 * s, 0.0, -2.2 * s, -2.2 * s, 0.0, 0.0, 0.0, 0.0}},
      {"folded", {1.9, 0.3, -0.4, 3.8, 0.6, -0.8, 0.0, 0.0, 0.0}},
      {"near linear", {2.0, 1e-4, 0.0, -2.1, 0.0, 1e-4, 0.0, 0.0, 0.0}},
  };
  for (const Case& c : bends) {
    SCOPED_TRACE(c.name);
    const double* x = c.x.data();
    const double r1 = dist(x, x + 6), r2 = dist(x + 3, x + 6);
    // The two bonds get different exponents, so a kernel that mixed up its end atoms would give a
    // different weight.
    const double w = std::exp(-kAlpha * r1) * std::exp(-0.9 * r2);
    mh_blocks3 b;
    path_mh_bend_blocks(b, kAlpha, 0.9, 0.0, 0.0, x, x + 3, x + 6);
    const double c0 = cos_angle(x, x + 3, x + 6);
    const double s2 = 1.0 - c0 * c0;
    Energy e;
    // Dividing by the squared sine turns a change of the cosine into a change of the angle, so
    // this energy is w/2 times the squared angle change. At a straight angle the sine vanishes,
    // but w cos(angle) is about -w + w/2 times the squared deviation, which has the same
    // stiffness. At a folded angle its curvature is negative.
    if (s2 > 1e-6)
      e = [&](const double* y) {
        const double d = cos_angle(y, y + 3, y + 6) - c0;
        // d is zero at x, so second derivatives of the cosine drop out and the Hessian is w / s2
        // times the outer product of its gradient.
        return 0.5 * w / s2 * d * d;
      };
    else
      e = [&](const double* y) { return w * cos_angle(y, y + 3, y + 6); };
    expect_matrix_near(blocks_of(b), fd_hessian(e, c.x, 1e-4), 1e-6);
  }

  // Stretch: (w/8)(|d|^2 - d0^2)^2 with the unnormalised difference d.
  {
    const std::vector<double> x = {0.3, -0.2, 0.4, 1.1, 0.9, -0.5};
    const double d0 = dist(x.data(), x.data() + 3);
    const double w = path_mh_damped_exp(d0, kAlpha, 9.3);
    double S[6];
    path_mh_stretch_block(S, x.data(), x.data() + 3, kAlpha, 9.3);
    // Expands the packed order xx, xy, yy, xz, yz, zz to a full 3 x 3 block.
    const std::vector<double> full = {S[0], S[1], S[3], S[1], S[2], S[4], S[3], S[4], S[5]};
    const Energy e = [&](const double* y) {
      const double r = dist(y, y + 3);
      // The gradient of r^2 is 2 d, so the Hessian at x is (w/8) * 2 * (2 d)(2 d)^T = w d d^T,
      // without any division by the bond length.
      return 0.125 * w * (r * r - d0 * d0) * (r * r - d0 * d0);
    };
    const std::vector<double> h = fd_hessian(e, x, 1e-4);
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) {
        EXPECT_NEAR(full[3 * p + q], h[p * 6 + q], 1e-8);
        // The energy depends only on the difference of the two positions, so the block that
        // couples the atoms is the negative of the diagonal block and the kernel needs to return
        // just one.
        EXPECT_NEAR(-full[3 * p + q], h[(3 + p) * 6 + q], 1e-8);
      }
  }

  // Out-of-plane: (W/2)(P(y) - P(x))^2 with W = w (1 - P^2)^2; torsion:
  // (w/2)(s1 s2)^2 (phi(y) - phi(x))^2 with the bond-angle sines at x.
  const Case quads[] = {
      {"pyramid", {1.9, 0.1, 0.4, -0.9, 1.7, 0.5, -0.8, -1.6, 0.6, 0.0, 0.0, 0.0}},
      {"planar", {1.9, 0.0, 0.0, -0.95, 1.7, 0.0, -1.0, -1.6, 0.0, 0.0, 0.0, 0.0}},
      {"skew", {1.2, 1.5, 0.3, 2.9, -1.1, 1.4, 0.0, 0.1, -0.2, 2.8, 0.0, 0.0}},
      {"near cis", {-0.6, 1.7, 0.02, 3.4, 1.6, 0.0, 0.0, 0.0, 0.0, 2.8, 0.0, 0.0}},
  };
  for (const Case& c : quads) {
    SCOPED_TRACE(c.name);
    const double* x = c.x.data();
    // Three different exponents expose swapped bonds. The first two belong to the bonds 1-4 and
    // 2-4 in the out-of-plane term but to 1-3 and 2-4 in the torsion; the third belongs to 3-4 in
    // both.
    const double a1 = 1.1, a2 = 1.7, a3 = kAlpha;
    {
      mh_blocks4 b;
      path_mh_oop_blocks(b, a1, a2, a3, 0.0, 0.0, 0.0, x, x + 3, x + 6, x + 9);
      const double P0 = triple(x, x + 3, x + 6, x + 9);
      // The factor (1 - P^2)^2 fades the term out as the three bonds approach mutual right angles.
      const double W = std::exp(-a1 * dist(x, x + 9) - a2 * dist(x + 3, x + 9) -
                                a3 * dist(x + 6, x + 9)) *
                       (1.0 - P0 * P0) * (1.0 - P0 * P0);
      const Energy e = [&](const double* y) {
        const double d = triple(y, y + 3, y + 6, y + 9) - P0;
        return 0.5 * W * d * d;
      };
      expect_matrix_near(blocks_of(b), fd_hessian(e, c.x, 1e-4), 1e-6);
    }
    {
      // Chain 1-3-4-2.
      mh_blocks4 b;
      path_mh_torsion_blocks(b, a1, a2, a3, 0.0, 0.0, 0.0, x, x + 3, x + 6, x + 9);
      const double c1 = cos_angle(x, x + 9, x + 6), c2 = cos_angle(x + 3, x + 6, x + 9);
      // f is already the product of the squared sines and enters the energy squared, so each sine
      // appears to the fourth power. The squared gradient of the dihedral grows only as one over
      // the squared sine, so the term goes to zero as an outer bond lines up with the central one.
      const double f = (1.0 - c1 * c1) * (1.0 - c2 * c2);
      const double w = std::exp(-a1 * dist(x, x + 6) - a2 * dist(x + 3, x + 9) -
                                a3 * dist(x + 6, x + 9));
      const double phi0 = dihedral(x, x + 6, x + 9, x + 3);
      const Energy e = [&](const double* y) {
        // The remainder brings the difference back to [-pi, pi]. The chain of the "planar" case is
        // trans, at pi, so a small shift can turn 3.14 into -3.14; the raw difference of -6.28
        // becomes nearly zero.
        const double d = std::remainder(dihedral(y, y + 6, y + 9, y + 3) - phi0, 2.0 * std::numbers::pi);
        return 0.5 * w * f * f * d * d;
      };
      expect_matrix_near(blocks_of(b), fd_hessian(e, c.x, 1e-4), 1e-6);
    }
  }
}

TEST(ModelHessianKernels, DegenerateTermsVanish) {
  // A torsion whose outer bond is collinear with the central bond.
  const double x1[3] = {-1.0, 0.0, 0.0}, x2[3] = {3.5, 1.4, 0.2}, x3[3] = {0, 0, 0},
               x4[3] = {2.6, 0.0, 0.0};
  mh_blocks4 t;
  path_mh_torsion_blocks(t, kAlpha, kAlpha, kAlpha, 0.0, 0.0, 0.0, x1, x2, x3, x4);
  // The dihedral is undefined here, so the kernel has to return exact zeros and not the NaN that a
  // division by the zero sine would give.
  for (double v : blocks_of(t)) EXPECT_EQ(v, 0.0);
  // Three mutually perpendicular bonds: |P| = 1.
  const double p1[3] = {1.8, 0, 0}, p2[3] = {0, 1.9, 0}, p3[3] = {0, 0, 2.0}, c[3] = {0, 0, 0};
  path_mh_oop_blocks(t, kAlpha, kAlpha, kAlpha, 0.0, 0.0, 0.0, p1, p2, p3, c);
  // Rounding can leave 1 - P^2 near 1e-16 instead of zero; its square is about 1e-32, which the
  // tolerance still admits.
  for (double v : blocks_of(t)) EXPECT_NEAR(v, 0.0, 1e-30);
  // A bond beyond its cut-off removes the whole term.
  path_mh_torsion_blocks(t, kAlpha, kAlpha, kAlpha, 0.0, 0.0, 2.0, x1, x2, x3, x4);
  for (double v : blocks_of(t)) EXPECT_EQ(v, 0.0);
}

// The eigenvalues printed after "h:" by a kernel check.
std::vector<double> printed_eigenvalues(const std::string& out) {
  // The search is case-sensitive, so the "H:" heading of the matrix is not taken for the
  // eigenvalue heading. Reading stops at the "C:" heading.
  const std::size_t at = out.find("h:\n");
  std::istringstream in(out.substr(at + 3, out.find("C:\n") - at - 3));
  std::vector<double> w;
  for (double v; in >> v;) w.push_back(v);
  return w;
}

TEST(ModelHessianKernels, EigenAnalysisPrintouts) {
  // All atoms lie on the x axis: e1 with e2 makes a straight angle at c, and e1 with e3 a folded
  // one.
  const double c[3] = {0, 0, 0}, e1[3] = {1.9, 0, 0}, e2[3] = {-2.1, 0, 0}, e3[3] = {3.9, 0, 0};
  const double k = 1e4;  // eigenvalues well above the printed digits
  struct Case {
    const double* other;
    double sign;  // of the two nonzero eigenvalues
  } cases[] = {{e2, 1.0}, {e3, -1.0}};
  for (const Case& cs : cases) {
    const std::string out =
        test::capture_stdout([&] { path_mh_check_bend(e1, cs.other, c, kAlpha, kAlpha, 0, 0, k); });
    ASSERT_NE(out.find("x:\n"), std::string::npos) << out;
    ASSERT_NE(out.find("H:\n"), std::string::npos) << out;
    std::vector<double> w = printed_eigenvalues(out);
    ASSERT_EQ(w.size(), 9u) << out;
    // Sorting by magnitude puts the bending pair first in both cases, although it is negative for
    // the folded angle.
    std::sort(w.begin(), w.end(), [](double a, double b) { return std::fabs(a) > std::fabs(b); });
    EXPECT_GT(cs.sign * w[0], 1e-6);
    // The two bending directions perpendicular to the axis are equivalent, so their eigenvalues
    // agree; the other seven of the nine vanish.
    EXPECT_NEAR(w[0], w[1], 2e-8);
    for (int i = 2; i < 9; ++i) EXPECT_NEAR(w[i], 0.0, 2e-8);
  }
  // A pyramidal out-of-plane term: one eigenvalue k w (1 - P^2)^2 |g|^2.
  const double a[3] = {1.9, 0.1, 0.4}, b[3] = {-0.9, 1.7, 0.5}, d[3] = {-0.8, -1.6, 0.6};
  mh_blocks4 t;
  path_mh_oop_blocks(t, kAlpha, kAlpha, kAlpha, 0, 0, 0, a, b, d, c);
  // The term is an outer product with a single nonzero eigenvalue, so its trace equals that
  // eigenvalue. The diagonal xx, yy and zz sit at positions 0, 2 and 5 of each packed block.
  double trace = 0.0;
  for (const double* s : {t.s11, t.s22, t.s33, t.s44}) trace += s[0] + s[2] + s[5];
  const std::string out =
      test::capture_stdout([&] { path_mh_check_oop(a, b, d, c, kAlpha, kAlpha, kAlpha, 0, 0, 0, k); });
  std::vector<double> w = printed_eigenvalues(out);
  ASSERT_EQ(w.size(), 12u) << out;
  std::sort(w.begin(), w.end());
  EXPECT_GT(w[11], 0.01);
  EXPECT_NEAR(w[11], k * trace, 2e-8);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(w[i], 0.0, 2e-8);
}

// ---------------------------------------------------------------------------

std::vector<double> unpack(const std::vector<double>& H, int n) {
  std::vector<double> A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = H[i * (i + 1) / 2 + j];
  return A;
}

std::vector<double> model_hessian(const test_molecule& m) {
  const int n3 = 3 * m.n();
  // One extra element serves as a sentinel: water has n3 = 9, hence 45 matrix values and a 46th
  // that must survive. The fill value also shows that the routine sets entries and does not add to
  // them, since exact zeros are expected later.
  std::vector<double> H(n3 * (n3 + 1) / 2 + 1, -7.0);
  path_model_hessian(H.data(), m.x.data(), m.z.data(), m.n());
  EXPECT_EQ(H.back(), -7.0);  // nothing written past the matrix
  H.pop_back();
  return H;
}

class ModelHessian : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(ModelHessian, ElementLookupAndClosedForms) {
  // These compare pointers, so the numbers must share one table entry. Values below 1 fall back to
  // hydrogen, and the heavy elements tested use a lighter one, 103 that of 71 and 118 that of 54.
  EXPECT_EQ(path_model_hessian_element(0), path_model_hessian_element(1));
  EXPECT_EQ(path_model_hessian_element(-3), path_model_hessian_element(1));
  EXPECT_EQ(path_model_hessian_element(103), path_model_hessian_element(71));
  EXPECT_EQ(path_model_hessian_element(118), path_model_hessian_element(54));
  EXPECT_EQ(path_model_hessian_element(6)->r, 1.975145);
  EXPECT_EQ(path_model_hessian_element(6)->cut_bend, 1.975145 + 4.0);

  // H2 along z at 1.4 bohr: P^s w 1.4^2 on zz, nothing else.
  const std::vector<double> h = model_hessian({{1, 1}, {0, 0, 0, 0, 0, 1.4}, "H2"});
  const std::vector<double> A = unpack(h, 6);
  // The bond vector is (0, 0, 1.4), so the stretch block has the single entry 1.96 times the
  // weight, which makes the weight about 0.10752.
  EXPECT_NEAR(A[2 * 6 + 2], 0.210746, 1e-6);
  EXPECT_NEAR(A[5 * 6 + 2], -0.210746, 1e-6);
  EXPECT_NEAR(A[5 * 6 + 5], 0.210746, 1e-6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      if (i % 3 != 2 || j % 3 != 2) {
        EXPECT_EQ(A[i * 6 + j], 0.0);
      }

  // One atom: zeros. Two atoms beyond the stretch cut-off: zeros.
  for (double v : model_hessian({{8}, {0.1, 0.2, 0.3}, "O"})) EXPECT_EQ(v, 0.0);
  // The stretch cut-off is the mean of the two radii plus 8, here 1.6941735 + 8 = 9.6941735 bohr;
  // a distance just beyond it must give exact zeros.
  const double far = 0.5 * (1.5 + 1.888347) + 8.0 + 1e-9;
  for (double v : model_hessian({{1, 8}, {0, 0, 0, far, 0, 0}, "OH apart"})) EXPECT_EQ(v, 0.0);
}

// Rigid-body displacement vectors (three translations, three rotations
// about the centroid) of the molecule.
std::vector<std::vector<double>> rigid_body_vectors(const test_molecule& m) {
  const int n = m.n();
  double c[3] = {0, 0, 0};
  for (int a = 0; a < n; ++a)
    for (int k = 0; k < 3; ++k) c[k] += m.x[3 * a + k] / n;
  std::vector<std::vector<double>> v(6, std::vector<double>(3 * n, 0.0));
  for (int a = 0; a < n; ++a) {
    const double r[3] = {m.x[3 * a] - c[0], m.x[3 * a + 1] - c[1], m.x[3 * a + 2] - c[2]};
    for (int k = 0; k < 3; ++k) {
      v[k][3 * a + k] = 1.0;
      // Rotation about axis k: e_k x r.
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      // For k = 2 the rotation about z moves an atom by (-y, x, 0), which gives k1 = 0 and k2 = 1.
      // The vectors are neither normalised nor orthogonal to each other.
      v[3 + k][3 * a + k2] = r[k1];
      v[3 + k][3 * a + k1] = -r[k2];
    }
  }
  return v;
}

TEST_F(ModelHessian, InvariantAndPositiveDefiniteOnMolecules) {
  for (const test_molecule& m : model_hessian_molecules()) {
    SCOPED_TRACE(m.name);
    const int n3 = 3 * m.n();
    const std::vector<double> A = unpack(model_hessian(m), n3);
    double scale = 0.0;
    for (double v : A) scale = std::max(scale, std::fabs(v));

    // Rigid-body directions are null vectors.
    const std::vector<std::vector<double>> rb = rigid_body_vectors(m);
    for (const auto& v : rb)
      for (int i = 0; i < n3; ++i) {
        double y = 0.0;
        for (int j = 0; j < n3; ++j) y += A[i * n3 + j] * v[j];
        // Rigid motions change no distance or angle, so every row times such a vector must vanish;
        // the tolerance grows with n3 because the sum has that many terms.
        EXPECT_NEAR(y, 0.0, 1e-12 * scale * n3) << i;
      }

    // Orthonormal basis of the rigid-body span; P H P + (I - P) has only
    // positive eigenvalues when H is positive definite on the rest.
    std::vector<std::vector<double>> q;
    // Gram-Schmidt on a copy of each vector, so rb stays unchanged; each projection is taken from
    // the vector as already reduced by the earlier ones.
    for (auto v : rb) {
      for (const auto& u : q) {
        double d = 0.0;
        for (int i = 0; i < n3; ++i) d += u[i] * v[i];
        for (int i = 0; i < n3; ++i) v[i] -= d * u[i];
      }
      double nv = 0.0;
      for (double e : v) nv += e * e;
      if (nv < 1e-10) continue;  // the axial rotation of a linear molecule
      for (double& e : v) e /= std::sqrt(nv);
      q.push_back(v);
    }
    EXPECT_EQ(q.size(), m.linear ? 5u : 6u);
    std::vector<double> P(n3 * n3, 0.0);
    // P projects onto the internal motions: the identity minus the outer products of the
    // rigid-body basis.
    for (int i = 0; i < n3; ++i) P[i * n3 + i] = 1.0;
    for (const auto& u : q)
      for (int i = 0; i < n3; ++i)
        for (int j = 0; j < n3; ++j) P[i * n3 + j] -= u[i] * u[j];
    std::vector<double> PA(n3 * n3, 0.0), B(n3 * (n3 + 1) / 2);
    for (int i = 0; i < n3; ++i)
      for (int k = 0; k < n3; ++k)
        for (int j = 0; j < n3; ++j) PA[i * n3 + j] += P[i * n3 + k] * A[k * n3 + j];
    for (int i = 0; i < n3; ++i)
      for (int j = 0; j <= i; ++j) {
        // Adding I - P moves the rigid-body directions from eigenvalue 0 to 1. Without it the
        // lowest eigenvalue would be about zero for any molecule and say nothing about the
        // internal motions.
        double v = (i == j ? 1.0 : 0.0) - P[i * n3 + j];
        for (int k = 0; k < n3; ++k) v += PA[i * n3 + k] * P[k * n3 + j];
        B[i * (i + 1) / 2 + j] = v;
      }
    std::vector<double> V(n3 * n3), w(n3);
    eig_jacobi(B.data(), V.data(), w.data(), n3, 0);
    EXPECT_GT(w[0], 1e-4) << "lowest internal eigenvalue";

    // A rigidly moved molecule gives the rotated matrix.
    test_molecule moved = m;
    test::move_rigidly(moved.x.data(), m.n(), 11, {0.7, -1.3, 2.1});
    // The seed must match the one given to move_rigidly, so that Q is the rotation that was
    // applied to the atoms.
    const test::Rotation Q = test::random_quaternion_rotation(11);
    const std::vector<double> Am = unpack(model_hessian(moved), n3);
    for (int a = 0; a < m.n(); ++a)
      for (int b = 0; b < m.n(); ++b)
        for (int p = 0; p < 3; ++p)
          for (int r = 0; r < 3; ++r) {
            // Each 3 x 3 atom block turns as Q A Q^T; the translation leaves no trace because the
            // matrix depends only on relative positions.
            double v = 0.0;
            for (int s = 0; s < 3; ++s)
              for (int t = 0; t < 3; ++t)
                v += Q[p][s] * A[(3 * a + s) * n3 + 3 * b + t] * Q[r][t];
            EXPECT_NEAR(Am[(3 * a + p) * n3 + 3 * b + r], v, 1e-12 * scale);
          }
  }
}

TEST_F(ModelHessian, PerTypeTermsEqualTheElementModel) {
  for (const test_molecule& m : model_hessian_molecules()) {
    if (m.n() > 9) continue;  // all atoms within each other's stretch cut-off
    SCOPED_TRACE(m.name);
    std::vector<mm0_hessian_type> types;
    std::vector<int> type_of;
    for (int zi : m.z) {
      const mm_ah& e = *path_model_hessian_element(zi);
      // Every atom gets a type of its own, even where elements repeat, so type numbers equal atom
      // numbers.
      type_of.push_back(static_cast<int>(types.size()));
      types.push_back({e.alpha, e.alpha, e.alpha, e.s, e.b, e.o, e.t, e.r, e.r});
    }
    // param holds a pointer into types, so it is built after the last push_back, which could move
    // the storage. The numbers 8 and 4 match the stretch and bend cut-off margins of the element
    // model checked above.
    const mm0_hessian_params param{types.data(), 8.0, 4.0, 3.0};
    const int n3 = 3 * m.n();
    // The three routines add their terms to the same matrix, so it has to start at zero, unlike
    // the one passed to path_model_hessian.
    std::vector<double> H(n3 * (n3 + 1) / 2, 0.0);
    path_mm0_stretch_hessian(H.data(), m.x.data(), type_of.data(), param, m.n());
    path_mm0_bend_hessian(H.data(), m.x.data(), type_of.data(), param, m.n());
    path_mm0_torsion_oop_hessian(H.data(), m.x.data(), type_of.data(), param, m.n());
    expect_matrix_near(H, model_hessian(m), 1e-12);
  }
}

} // namespace
}  // namespace model_hessian_test
} // namespace talvero
