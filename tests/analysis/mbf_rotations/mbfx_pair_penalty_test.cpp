// Pair-distance penalty objective: the kernels' gradient and Hessian
// product against central differences in the orbital coefficients; the
// rotation gradient and Hessian product against differences of the test's
// own objective along exp(K) Y (dense exponential), for the penalty with the
// energy, the off-diagonal and no Fock term; the vanishing and invariant
// cases.
#include "analysis/mbf_rotations/mbfx_pair_penalty.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"

#include "blockden_test_support.hpp"
#include "finite_difference.hpp"
#include "pair_penalty_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_pair_penalty_test {
namespace {

using dvec = std::vector<double>;
using test::pk;

// Input of one test case: offs holds the block bounds, so atom A owns functions offs[A] to
// offs[A+1] - 1 and offs.back() equals n. Y stores m orbitals as rows of length n, and F is packed
// symmetric. z is packed by atom pair with the diagonal included, pair (A, B) with A >= B at
// A(A+1)/2 + B.
struct Problem {
  std::vector<int> offs;
  int nblk = 0, n = 0, m = 0;
  dvec F, z, Y;
};

// Four atoms of 2, 3, 1 and 3 functions; m orthonormal rows.
Problem problem(int m, unsigned seed) {
  Problem p;
  p.offs = {0, 2, 5, 6, 9};
  p.nblk = 4;
  p.n = 9;
  p.m = m;
  p.F = test::random_symmetric(p.n, seed);
  // Four atoms give 4 * 5 / 2 = 10 packed pair entries; the range 0 to 1 keeps the weights 1 - z
  // from turning negative.
  p.z = test::random_values(10, seed + 1, 0.0, 1.0);
  const dvec U = test::spectrum_basis(p.n, seed + 2);
  // The first m rows of an orthonormal 9 x 9 basis, so m must not exceed 9.
  p.Y.assign(U.begin(), U.begin() + p.n * m);
  return p;
}

// Reference value, independent of the kernels under test. x scales the penalty and k picks the
// Fock term: 0 for none, -1 for the off-diagonal one, a positive count for the energy.
double objective(const Problem& p, const dvec& Y, double x, int k) {
  return test::pair_penalty_objective(Y, p.F, p.z, p.offs, p.m, x, k);
}

// kappa holds the m(m-1)/2 angles of the antisymmetric K, pair (r, c) with r > c at r(r-1)/2 + c.
// The result has orthonormal rows again.
dvec rotated(const Problem& p, const dvec& kappa) {
  return test::rotated_by_exponential(p.Y, kappa, p.m, p.n);
}

// s a + t b; b needs at least the length of a.
dvec combination(const dvec& a, double s, const dvec& b, double t) {
  dvec v(a.size());
  for (std::size_t q = 0; q < a.size(); ++q) v[q] = s * a[q] + t * b[q];
  return v;
}

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t q = 0; q < a.size(); ++q) s += a[q] * b[q];
  return s;
}

class MbfxPairPenalty : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

// The coefficients c are random and not normalised, since the kernel has to be right for any
// vector and not just for orthonormal rows.
TEST_F(MbfxPairPenalty, KernelGradientAndProductMatchDifferencesInTheCoefficients) {
  const Problem p = problem(1, 5);
  const dvec c = test::random_values(p.n, 6), d = test::random_values(p.n, 7);
  const double x = 0.7;
  // Value and gradient on the line c + t d. f and g start from zero at each call, so the result
  // does not depend on whether the kernel adds to them or overwrites them.
  auto value_and_gradient = [&](double t, dvec* G) {
    const dvec ct = combination(c, 1.0, d, t);
    double f = 0.0;
    dvec g(p.n, 0.0);
    mbfx_pair_penalty(&f, g.data(), ct.data(), p.z.data(), p.offs.data(), p.nblk, x);
    if (G) *G = g;
    return f;
  };
  dvec G, H(p.n, 0.0), Gp, Gm;
  const double f0 = value_and_gradient(0.0, &G);
  Problem one = p;
  one.Y = c;
  EXPECT_NEAR(f0, objective(one, c, x, 0), 1e-14);
  const double h = 1e-4;
  const double df = test::central_difference([&](double t) { return value_and_gradient(t, nullptr); }, 0.0, h);
  EXPECT_NEAR(dot(G, d), df, 1e-9 * (1.0 + std::fabs(df)));
  mbfx_pair_penalty_hvp(H.data(), d.data(), c.data(), p.z.data(), p.offs.data(), p.nblk, x);
  value_and_gradient(h, &Gp);
  value_and_gradient(-h, &Gm);
  // The penalty is quartic in the coefficients and its gradient cubic, so this difference is off
  // by h * h = 1e-8 times the cubic part, which the tolerance of 1e-7 leaves room for.
  for (int u = 0; u < p.n; ++u)
    EXPECT_NEAR(H[u], (Gp[u] - Gm[u]) / (2.0 * h), 1e-7 * (1.0 + std::fabs(H[u]))) << u;
}

TEST_F(MbfxPairPenalty, RotationGradientAndHessianMatchDifferencesAlongTheExponential) {
  const int m = 5;
  const Problem p = problem(m, 11);
  const int np = m * (m - 1) / 2;
  const dvec kappa = test::random_values(np, 12), kappa2 = test::random_values(np, 13);
  struct Case {
    int k;
    double x;
  };
  // No Fock term, the energy with a count below m, the off-diagonal term, and a count of 7 above
  // the m = 5 rows.
  for (const Case c : {Case{0, 1.3}, Case{3, 0.8}, Case{-1, 0.5}, Case{7, 1.0}}) {
    SCOPED_TRACE(c.k);
    double f = 0.0;
    dvec g(np, 0.0), h(np, 0.0), h2(np, 0.0);
    mbfx_rotation_gradient(&f, g.data(), p.Y.data(), p.F.data(), p.z.data(), p.offs.data(), c.x,
                           m, c.k, p.nblk);
    EXPECT_NEAR(f, objective(p, p.Y, c.x, c.k), 1e-12 * (1.0 + std::fabs(f)));
    // Objective on the two-parameter surface exp(s K + t K2) Y. Its first derivative in s at the
    // origin is g . kappa, and its mixed derivative is kappa2 . H kappa.
    auto along = [&](double s, double t) {
      return objective(p, rotated(p, combination(kappa, s, kappa2, t)), c.x, c.k);
    };
    const double step = 1e-3;
    const double dg = test::central_difference([&](double s) { return along(s, 0.0); }, 0.0, step);
    EXPECT_NEAR(dot(g, kappa), dg, 1e-9 * (1.0 + std::fabs(dg)));
    mbfx_rotation_hvp(h.data(), kappa.data(), p.Y.data(), p.F.data(), p.z.data(), p.offs.data(),
                      c.x, m, c.k, p.nblk);
    mbfx_rotation_hvp(h2.data(), kappa2.data(), p.Y.data(), p.F.data(), p.z.data(),
                      p.offs.data(), c.x, m, c.k, p.nblk);
    // The mixed second derivative, Richardson-extrapolated over two steps.
    auto mixed = [&](double e) {
      // Pure s and t terms cancel between the four corners: a product a s t gives 4 a e e / (4 e
      // e) = a, while a term in s * s contributes nothing.
      return (along(e, e) - along(e, -e) - along(-e, e) + along(-e, -e)) / (4.0 * e * e);
    };
    // Combining the steps 1e-3 and 5e-4 removes the leading error, which goes with the square of
    // the step.
    const double d2 = test::richardson(mixed(step), mixed(step / 2));
    EXPECT_NEAR(dot(kappa2, h), d2, 1e-7 * (1.0 + std::fabs(d2)));
    // Symmetry of the Hessian, checked without differences and therefore to a much tighter
    // tolerance than the line before.
    EXPECT_NEAR(dot(kappa2, h), dot(kappa, h2), 1e-12 * (1.0 + std::fabs(d2)));
  }
}

// Central differences of f along one plane rotation, the rotations of the
// difference check, approach g_p with an error that falls by 4 when the
// step halves.
TEST_F(MbfxPairPenalty, PlaneRotationDifferencesApproachTheGradientLikeTheSquaredStep) {
  const int m = 4, np = 6;
  const Problem p = problem(m, 15);
  dvec g(np, 0.0);
  double f = 0.0;
  mbfx_rotation_gradient(&f, g.data(), p.Y.data(), p.F.data(), p.z.data(), p.offs.data(), 1.0, m,
                         -1, p.nblk);
  // Turns rows r and c of a copy of Y by the angle s. The sense of the rotation matters: with the
  // opposite one both errors would stay near 2 g_p and their ratio near 1.
  auto f_rotated = [&](int r, int c, double s) {
    dvec Y = p.Y;
    vec_plane_rotate(Y.data() + r * p.n, Y.data() + c * p.n, p.n, std::sin(s), std::cos(s));
    return objective(p, Y, 1.0, -1);
  };
  for (int r = 1; r < m; ++r)
    for (int c = 0; c < r; ++c) {
      const double gp = g[r * (r - 1) / 2 + c];
      double err[2];
      for (int half = 0; half < 2; ++half) {
        // Steps 1/128 and 1/256, exact powers of two.
        const double s = std::ldexp(1.0, -7 - half);
        err[half] = gp - (f_rotated(r, c, s) - f_rotated(r, c, -s)) / (2.0 * s);
      }
      // The ratio means something only while the truncation error stands well above rounding.
      ASSERT_GT(std::fabs(err[1]), 1e-9) << r << c;
      EXPECT_NEAR(err[0] / err[1], 4.0, 0.05) << r << c;
    }
}

TEST_F(MbfxPairPenalty, VanishingWeightsAndTheFullEnergyGiveNoGradient) {
  const int m = 4, np = 6;
  Problem p = problem(m, 21);
  const dvec kappa = test::random_values(np, 22);
  struct Case {
    bool z_one;
    double x;
    int k;
    bool zero_f;
  };
  // z = 1 or x = 0 without Fock term: nothing at all; k = m (z = 1): the
  // trace of Y F Y^T, invariant under rotations.
  for (const Case c : {Case{true, 1.0, 0, true}, Case{false, 0.0, 0, true},
                       Case{true, 1.0, m, false}}) {
    Problem q = p;
    if (c.z_one) q.z.assign(q.z.size(), 1.0);
    double f = -1.0;
    // Nonzero starting values show that the routines overwrite f, g and h even when there is
    // nothing to add.
    dvec g(np, 1.0), h(np, 1.0);
    mbfx_rotation_gradient(&f, g.data(), q.Y.data(), q.F.data(), q.z.data(), q.offs.data(), c.x,
                           m, c.k, q.nblk);
    mbfx_rotation_hvp(h.data(), kappa.data(), q.Y.data(), q.F.data(), q.z.data(), q.offs.data(),
                      c.x, m, c.k, q.nblk);
    if (c.zero_f) {
      EXPECT_EQ(f, 0.0);
    } else {
      EXPECT_NEAR(f, objective(q, q.Y, c.x, c.k), 1e-12);
    }
    for (int a = 0; a < np; ++a) {
      EXPECT_NEAR(g[a], 0.0, 1e-13) << a;
      EXPECT_NEAR(h[a], 0.0, 1e-13) << a;
    }
  }
}

TEST_F(MbfxPairPenalty, OneOrbitalAndOneAtomEdgeCases) {
  // m = 1: no angles, f is the penalty plus the energy of the orbital.
  const Problem p = problem(1, 31);
  double f = 0.0;
  // One orbital has 1 * 0 / 2 = 0 angles, so the gradient pointer may be null.
  mbfx_rotation_gradient(&f, nullptr, p.Y.data(), p.F.data(), p.z.data(), p.offs.data(), 0.9, 1,
                         1, p.nblk);
  EXPECT_NEAR(f, objective(p, p.Y, 0.9, 1), 1e-13);
  // Guards the comparison above: the penalty part of f is not zero by accident.
  EXPECT_GT(objective(p, p.Y, 0.9, 0), 1e-3);
  // One block: no atom pairs, no penalty.
  const std::vector<int> offs = {0, 5};
  // z = 0 on the diagonal would give full weight if a block were paired with itself, so a zero
  // penalty shows that it is not.
  const dvec z = {0.0}, c = test::random_values(5, 32);
  dvec G(5, 0.0), H(5, 0.0);
  double pen = 0.0;
  mbfx_pair_penalty(&pen, G.data(), c.data(), z.data(), offs.data(), 1, 1.0);
  mbfx_pair_penalty_hvp(H.data(), c.data(), c.data(), z.data(), offs.data(), 1, 1.0);
  EXPECT_EQ(pen, 0.0);
  for (int u = 0; u < 5; ++u) EXPECT_EQ(G[u] + H[u], 0.0);
}

TEST_F(MbfxPairPenalty, PrintedPairTermsLeaveNearPairsBlank) {
  const std::vector<int> offs = {0, 1, 2, 3};
  const dvec z = {1.0, 0.25, 1.0, 0.0, 0.5, 1.0}; // (1,0) 0.25, (2,0) 0, (2,1) 0.5
  // Atom populations 0.25, 0.25 and 0.5. The printed terms are (1 - z) q_A q_B: 0.75 * 0.0625 for
  // (1,0), 1 * 0.125 for (2,0) and 0.5 * 0.125 for (2,1).
  const dvec c = {0.5, 0.5, std::sqrt(0.5)};
  const std::string out =
      test::capture_stdout([&] { mbfx_print_pair_penalty(c.data(), z.data(), offs.data(), 3); });
  char expect[128];
  std::snprintf(expect, sizeof expect, " %11.8lf\n %11.8lf %11.8lf\n", 0.75 * 0.0625, 0.125,
                0.5 * 0.125);
  EXPECT_EQ(out, expect);
  const dvec z2 = {1.0, 1.0, 1.0, 0.0, 0.0, 1.0};
  const std::string blank =
      test::capture_stdout([&] { mbfx_print_pair_penalty(c.data(), z2.data(), offs.data(), 3); });
  // Pair (1,0) now has z = 1; its field becomes twelve blanks, the width of " %11.8lf", which
  // keeps the columns aligned.
  std::snprintf(expect, sizeof expect, "            \n %11.8lf %11.8lf\n", 0.125, 0.125);
  EXPECT_EQ(blank, expect);
}

} // namespace
} // namespace mbfx_pair_penalty_test
} // namespace talvero
