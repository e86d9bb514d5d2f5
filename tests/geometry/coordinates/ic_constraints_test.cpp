// Constraint solves and projections over internal coordinates, and the
// Krylov solvers they rest on, on ethanol.
#include "geometry/coordinates/ic_constraints.hpp"
#include "geometry/coordinates/ic_solvers.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/geometry_helpers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace ic_constraints_test {
namespace {

// Drives the constraint solvers with one small problem: three internal coordinates of ethanol are
// moved to new targets and the resulting Cartesian geometry is evaluated again. The list, the
// start geometry and the targets are shared by the tests, and each test works on its own copy of
// the coordinates because the solvers update them in place. The projection and the linear solvers
// are checked by putting their results back into the equations they should satisfy, built from the
// B matrix and second derivatives of ic_evaluate. Solver printout is captured, and one test also
// compares its text.
constexpr double kBohr = 1.8897259885789233;
constexpr double kPi = std::numbers::pi;

std::vector<double> ethanol() {
  std::vector<double> x = {-1.00306706, -0.18841527, 0.0,         0.50893294,  -0.18841527,
                           0.0,         0.94638292,  1.17408189,  0.0,         1.91731046,
                           1.18594460,  0.0,         -1.38479310, -1.20938796, 0.0,
                           -1.38479310, 0.32207107,  -0.88418828, -1.38479310, 0.32207107,
                           0.88418828,  0.89241002,  -0.70897506, 0.88373516,  0.89241002,
                           -0.70897506, -0.88373516};
  for (double& v : x) v *= kBohr;
  return x;
}

// C-O bond, C-C-O angle and the H-O-C-C torsion.
const std::vector<int> kList = {1, 1, 2, -1, -1, 2, 0, 1, 2, -1, 3, 3, 2, 1, 0, 0, -1, -1, -1, -1};
// kList holds records of five integers: the kind, then up to four zero-based atoms padded with -1,
// and a record of kind 0 ends it. kL counts the three real records and kN is three components for
// each of nine atoms; both must follow any change to the list or molecule.
constexpr int kL = 3, kN = 27;

std::vector<double> values(const std::vector<double>& x) {
  std::vector<double> q(kL);
  ic_evaluate(q.data(), nullptr, nullptr, x.data(), kList.data());
  return q;
}

// The shifts are 0.1 bohr, 5 degrees (0.0873 rad) and -20 degrees (-0.349 rad). The four torsion
// atoms lie in the plane z = 0 in a trans arrangement, so the torsion starts at half a turn and
// its target may fall outside the range of evaluated values.
std::vector<double> shifted_targets(const std::vector<double>& x) {
  std::vector<double> t = values(x);
  t[0] += 0.1;
  t[1] += 5.0 * kPi / 180;
  t[2] -= 20.0 * kPi / 180;
  return t;
}

// std::remainder brings the gap into -pi to pi, so 3.1 and -3.1 differ by 6.2 - 6.283 = -0.083 and
// not by 6.2. Small bond and angle gaps pass through unchanged, which lets one helper serve all
// three coordinates.
double wrapped_gap(double a, double b) { return std::remainder(a - b, 2 * kPi); }

using Solve = int (*)(double*, const double*, const int*, int, int, int, double);

TEST(IcConstraintsTest, SolvesReachTheTargets) {
  const std::vector<double> x0 = ethanol(), t = shifted_targets(x0);
  // The plain and closest-point solves and the three variants.
  for (int closest : {0, 1}) {
    std::vector<double> x = x0;
    test::capture_stdout([&] {
      EXPECT_EQ(opt_constraint_solve(x.data(), nullptr, t.data(), kList.data(), kN, kL, 1e-10,
                                     closest, 32),
                0);
    });
    const std::vector<double> q = values(x);
    for (int k = 0; k < kL; ++k) EXPECT_NEAR(wrapped_gap(q[k], t[k]), 0.0, 1e-9);
    if (closest) {
      // The nearest point: the displacement has no part along the surface.
      std::vector<double> m(kN);
      for (int i = 0; i < kN; ++i) m[i] = x[i] - x0[i];
      // The projection is taken at the final geometry, since that is where the displacement must
      // be normal to the constraint surface. It overwrites m with the tangent part, which has to
      // vanish.
      opt_constraint_project(m.data(), x.data(), kList.data(), kN, kL, 1e-12);
      for (double v : m) EXPECT_NEAR(v, 0.0, 1e-8);
    }
  }
  const struct {
    const char* name;
    Solve solve;
  } variants[] = {{"alternating", opt_constraint_solve_alternating},
                  {"newton", opt_constraint_solve_newton},
                  {"frozen", opt_constraint_solve_frozen}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<double> x = x0;
    // Starting from -1 means that a zero status can only come from the solver itself.
    int status = -1;
    test::capture_stdout([&] {
      status = v.solve(x.data(), t.data(), kList.data(), kN, kL, 64, 1e-10);
    });
    EXPECT_EQ(status, 0);
    const std::vector<double> q = values(x);
    for (int k = 0; k < kL; ++k) EXPECT_NEAR(wrapped_gap(q[k], t[k]), 0.0, 1e-9);
  }
}

TEST(IcConstraintsTest, FixedDirectionSatisfiedStartAndTorsionWrap) {
  const std::vector<double> x0 = ethanol();
  // x . e is held while the targets are reached.
  std::vector<double> e(kN, 0.0), x = x0;
  // The direction has unit length (0.36 + 0.64 = 1) and mixes x of atom 0 with y of atom 1, so
  // holding x . e ties two atoms together without freezing either.
  e[0] = 0.6;
  e[4] = 0.8;
  const std::vector<double> t = shifted_targets(x0);
  test::capture_stdout([&] {
    EXPECT_EQ(opt_constraint_solve(x.data(), e.data(), t.data(), kList.data(), kN, kL, 1e-10, 1,
                                   32),
              0);
  });
  double before = 0.0, after = 0.0;
  for (int i = 0; i < kN; ++i) {
    before += x0[i] * e[i];
    after += x[i] * e[i];
  }
  EXPECT_NEAR(after, before, 1e-10);
  // A start on the surface comes back unchanged.
  x = x0;
  const std::vector<double> here = values(x0);
  std::string out = test::capture_stdout([&] {
    EXPECT_EQ(opt_constraint_solve(x.data(), nullptr, here.data(), kList.data(), kN, kL, 1e-8, 0,
                                   5),
              0);
  });
  // Exact equality is intended: with the targets already met, even a rounding-sized step would
  // show here.
  EXPECT_EQ(x, x0);
  EXPECT_EQ(out, "iter=0: p=0.0000000000 dr=0.0000000000 dx=0.0000000000\n");
  // A torsion target a whole turn away is the same target.
  std::vector<double> turned = here;
  // The turn is added against the sign of the value, so a torsion near 3.14 becomes one near
  // -3.14. A solver that took the plain difference would see a gap of 6.28 and move the atoms.
  turned[2] += turned[2] > 0 ? -2 * kPi : 2 * kPi;
  test::capture_stdout([&] {
    opt_constraint_solve(x.data(), nullptr, turned.data(), kList.data(), kN, kL, 1e-8, 0, 5);
  });
  EXPECT_EQ(x, x0);
}

TEST(IcConstraintsTest, ProjectionIsIdempotentAndTangent) {
  const std::vector<double> x = ethanol();
  std::vector<double> v(kN);
  // An arbitrary vector with parts both along and across the surface, so that the projection has
  // something to remove.
  for (int i = 0; i < kN; ++i) v[i] = std::sin(0.7 * i + 0.3);
  opt_constraint_project(v.data(), x.data(), kList.data(), kN, kL, 1e-12);
  std::vector<double> B(12 * kL), q(kL), bv(kL, 0.0);
  ic_evaluate(q.data(), B.data(), nullptr, x.data(), kList.data());
  // With a last argument of 0 the product B v goes into the third array; with 1 the third array is
  // the input and B^T times it is added to the second. A tangent vector changes no constrained
  // value to first order, hence zeros.
  ic_bmatrix_multiply(B.data(), v.data(), bv.data(), kList.data(), 0);
  for (double b : bv) EXPECT_NEAR(b, 0.0, 1e-11);
  std::vector<double> again = v;
  opt_constraint_project(again.data(), x.data(), kList.data(), kN, kL, 1e-12);
  for (int i = 0; i < kN; ++i) EXPECT_NEAR(again[i], v[i], 1e-11);
}

TEST(IcConstraintsTest, KrylovSolversMeetTheirEquations) {
  const std::vector<double> x = ethanol();
  // Each coordinate has 12 first derivatives (four atoms times three) and 78 = 12 * 13 / 2 second
  // derivatives, the packed triangle of a symmetric 12 by 12 block.
  std::vector<double> B(12 * kL), D2(78 * kL), q(kL);
  ic_evaluate(q.data(), B.data(), D2.data(), x.data(), kList.data());
  const std::vector<double> r = {0.3, -0.2, 0.1};
  // Zero right-hand side: zero at once.
  std::vector<double> y(kL + 1, 5.0);
  const std::vector<double> zero(kL + 1, 0.0);
  EXPECT_EQ(ic_solve_bbt(y.data(), zero.data(), nullptr, B.data(), kList.data(), kN, 1e-12, kL, 0),
            0);
  EXPECT_EQ(y[0], 0.0);
  // maxit = 0 runs one iteration and reports the limit.
  EXPECT_EQ(ic_solve_bbt(y.data(), r.data(), nullptr, B.data(), kList.data(), kN, 1e-12, kL, 0), 1);
  // (B B^T) y = r, plain and with the frozen derivatives equal.
  auto bbt = [&](const std::vector<double>& v) {
    // Applies B^T and then B, so the matrix B B^T is never formed. The const_cast is needed
    // because the third parameter is not const, although this first call only reads it.
    std::vector<double> f(kN, 0.0), out(kL, 0.0);
    ic_bmatrix_multiply(B.data(), f.data(), const_cast<double*>(v.data()), kList.data(), 1);
    ic_bmatrix_multiply(B.data(), f.data(), out.data(), kList.data(), 0);
    return out;
  };
  EXPECT_EQ(ic_solve_bbt(y.data(), r.data(), nullptr, B.data(), kList.data(), kN, 1e-13, kL, 10),
            0);
  std::vector<double> yy(y.begin(), y.begin() + kL), Ay = bbt(yy);
  for (int k = 0; k < kL; ++k) EXPECT_NEAR(Ay[k], r[k], 1e-12);
  std::vector<double> ym(kL);
  test::capture_stdout([&] {
    // Passing the same B twice reduces the mixed system to the plain one, so the same residual
    // check applies.
    EXPECT_EQ(ic_solve_bbt_mixed(ym.data(), r.data(), B.data(), B.data(), kList.data(), kN, 1e-13,
                                 kL, 10),
              0);
  });
  Ay = bbt(ym);
  for (int k = 0; k < kL; ++k) EXPECT_NEAR(Ay[k], r[k], 1e-12);
  // Bordered system: the solution reproduces r and o . f.
  std::vector<double> o(kN, 0.0), rb = r;
  // Component 25 is y of atom 8, which no listed coordinate touches. The border is therefore
  // orthogonal to the rows of B, and the extra unknown alone must supply the 0.05.
  o[25] = 1.0;
  rb.push_back(0.05);
  std::vector<double> yb(kL + 1);
  EXPECT_EQ(ic_solve_bbt(yb.data(), rb.data(), o.data(), B.data(), kList.data(), kN, 1e-13, kL,
                         12),
            0);
  std::vector<double> f(kN, 0.0), bf(kL, 0.0);
  ic_bmatrix_multiply(B.data(), f.data(), yb.data(), kList.data(), 1);
  // The full vector is B^T y plus the last unknown times o; leaving out this term would lose the
  // border condition.
  for (int i = 0; i < kN; ++i) f[i] += yb[kL] * o[i];
  ic_bmatrix_multiply(B.data(), f.data(), bf.data(), kList.data(), 0);
  for (int k = 0; k < kL; ++k) EXPECT_NEAR(bf[k], r[k], 1e-12);
  EXPECT_NEAR(f[25], 0.05, 1e-12);
  // Newton system [[I + sum c D2, B^T], [B, 0]] z = b.
  std::vector<double> bx(kN), c = {0.2, -0.1, 0.05}, xs(kN), lam(kL);
  for (int i = 0; i < kN; ++i) bx[i] = std::cos(1.3 * i);
  test::capture_stdout([&] {
    EXPECT_EQ(ic_solve_newton_system(xs.data(), lam.data(), bx.data(), r.data(), c.data(),
                                     B.data(), 1e-11, D2.data(), kList.data(), kN, kL, 400),
              0);
  });
  // Starting top from xs supplies the identity term of the upper block; the two transposed
  // products below add the curvature and B^T lam parts to it.
  std::vector<double> d2x(12 * kL, 0.0), top = xs, bot(kL, 0.0);
  ic_second_derivative_product(D2.data(), xs.data(), d2x.data(), kList.data());
  // d2x has the layout of B, so the transposed product with c gives the sum of c_k D2_k xs.
  ic_bmatrix_multiply(d2x.data(), top.data(), c.data(), kList.data(), 1);
  ic_bmatrix_multiply(B.data(), top.data(), lam.data(), kList.data(), 1);
  ic_bmatrix_multiply(B.data(), xs.data(), bot.data(), kList.data(), 0);
  for (int i = 0; i < kN; ++i) EXPECT_NEAR(top[i], bx[i], 1e-9);
  for (int k = 0; k < kL; ++k) EXPECT_NEAR(bot[k], r[k], 1e-9);
}

} // namespace
}  // namespace ic_constraints_test
} // namespace talvero
