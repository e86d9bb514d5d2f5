// Rigid-dimer evaluation and searches on the 6-12 surface of argon atoms:
// energies against pair sums written here, derivatives against central
// differences, radial searches against closed forms, and minimisation to the
// same minimum from several starts.
#include "geometry/dimer/dimer_config.hpp"
#include "geometry/dimer/dimer_search.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace dimer_search_test {
namespace {

using Vec = std::vector<double>;

constexpr double kEps = 3.794e-4, kSigma = 6.434; // argon, hartree and bohr

double pair_energy(double r) {
  const double x = std::pow(kSigma / r, 6);
  return 4 * kEps * (x * x - x);
}
double pair_slope(double r) {
  const double x = std::pow(kSigma / r, 6);
  return 4 * kEps * (-12 * x * x + 6 * x) / r;
}

// 6-12 energy and gradient of all atoms.
DimerSurface lj_surface(int n) {
  return [n](const double* x, double* E, double* g) {
    *E = 0.0;
    for (int i = 0; i < 3 * n; ++i) g[i] = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        double d[3], r2 = 0;
        for (int c = 0; c < 3; ++c) d[c] = x[3 * i + c] - x[3 * j + c], r2 += d[c] * d[c];
        const double r = std::sqrt(r2), s = pair_slope(r) / r;
        *E += pair_energy(r);
        for (int c = 0; c < 3; ++c) g[3 * i + c] += s * d[c], g[3 * j + c] -= s * d[c];
      }
  };
}

void quaternion_matrix(double* R, const double* q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double m[9] = {x * x - y * y - z * z + w * w, 2 * (x * y + z * w), 2 * (x * z - y * w),
                       2 * (x * y - z * w), -x * x + y * y - z * z + w * w, 2 * (y * z + x * w),
                       2 * (x * z + y * w), 2 * (y * z - x * w), -x * x - y * y + z * z + w * w};
  for (int i = 0; i < 9; ++i) R[i] = m[i];
}

const double kRm = std::pow(2.0, 1.0 / 6.0) * kSigma; // pair minimum

// Equilateral triangle of side kRm in the xy plane, centroid at the origin.
Vec triangle() {
  const double c = kRm / std::sqrt(3.0);
  Vec t;
  for (int k = 0; k < 3; ++k) {
    const double phi = 2 * M_PI * k / 3;
    t.insert(t.end(), {c * std::cos(phi), c * std::sin(phi), 0.0});
  }
  return t;
}

TEST(DimerEval, EnergyIsThePairSumAndDerivativesMatch) {
  // A: triangle; B: bent triatomic in its own frame (centroid at origin).
  Vec X0 = triangle();
  X0.insert(X0.end(), {-3.0, -1.0, 0.0, 3.0, -1.0, 0.0, 0.0, 2.0, 0.0});
  const DimerSystem sys{X0.data(), 3, 3, 3, 3};
  Vec q = {1.0, 2.0, 9.0, 0.3, -0.2, 0.5, 0.8}, a(6), basis(16);
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(), basis.data(),
                                      a.data(), 3, 3, -1);
  a[3] = 0.05, a[4] = -0.1, a[5] = 0.07;
  Vec qa(7);
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, qa.data(), basis.data(),
                                      a.data(), 3, 3, 0);
  // The pair sum over the directly rotated copy of B.
  double R[9];
  quaternion_matrix(R, qa.data() + 3);
  Vec x(X0.begin(), X0.begin() + 9);
  for (int k = 3; k < 6; ++k)
    for (int i = 0; i < 3; ++i)
      x.push_back(R[i] * X0[3 * k] + R[3 + i] * X0[3 * k + 1] + R[6 + i] * X0[3 * k + 2] + qa[i]);
  double ref = 0.0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < i; ++j)
      ref += pair_energy(std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1],
                                    x[3 * i + 2] - x[3 * j + 2]));
  const DimerSurface lj = lj_surface(6);
  double E = 0, gE[6], HE[21];
  EXPECT_EQ(opt_dimer_evaluate({.E = &E, .gE = gE, .HE = HE}, a.data(), basis.data(), sys, nullptr, lj), 1);
  EXPECT_NEAR(E, ref, 1e-15);
  const double h = 1e-4;
  for (int i = 0; i < 6; ++i) {
    Vec ap = a, am = a;
    ap[i] += h, am[i] -= h;
    double Ep, Em, gp[6], gm[6];
    opt_dimer_evaluate({.E = &Ep, .gE = gp}, ap.data(), basis.data(), sys, nullptr, lj);
    opt_dimer_evaluate({.E = &Em, .gE = gm}, am.data(), basis.data(), sys, nullptr, lj);
    EXPECT_NEAR(gE[i], (Ep - Em) / (2 * h), 1e-10);
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(HE[i * (i + 1) / 2 + j], (gp[j] - gm[j]) / (2 * h), 1e-9);
  }
}

TEST(DimerEval, TwoAtomsAndTheClosestContact) {
  const Vec X0 = {0, 0, 0, 0, 0, 0};
  const DimerSystem sys{X0.data(), 1, 1, 1, 0};
  const double basis[16] = {}, r = 7.5, a[1] = {r};
  double E = 0, g = 0, H = 0;
  ASSERT_EQ(opt_dimer_evaluate({.E = &E, .gE = &g, .HE = &H}, a, basis, sys, nullptr, lj_surface(2)), 1);
  EXPECT_NEAR(E, pair_energy(r), 1e-16);
  EXPECT_NEAR(g, pair_slope(r), 1e-15);
  const double x = std::pow(kSigma / r, 6);
  EXPECT_NEAR(H, 4 * kEps * (156 * x * x - 42 * x) / (r * r), 1e-10);
  int calls = 0;
  const DimerSurface counting = [&](const double*, double* e, double* gg) {
    ++calls, *e = 0, gg[0] = gg[1] = gg[2] = gg[3] = gg[4] = gg[5] = 0;
  };
  const double close[1] = {0.9};
  EXPECT_EQ(opt_dimer_evaluate({.E = &E, .gE = &g}, close, basis, sys, nullptr, counting), -1);
  EXPECT_EQ(calls, 0);
}

// Rigid-force measure of one non-linear fragment of d atoms from its net
// force f and torque tau about the centroid: |f|^2/d + tau^T I^-1 tau with I
// the unit-mass inertia tensor.
double fragment_force_measure(const double* x, const double* g, int d) {
  double c[3] = {0, 0, 0}, f[3] = {0, 0, 0}, tau[3] = {0, 0, 0}, I[9] = {};
  for (int k = 0; k < d; ++k)
    for (int i = 0; i < 3; ++i) c[i] += x[3 * k + i] / d, f[i] += g[3 * k + i];
  for (int k = 0; k < d; ++k) {
    const double r[3] = {x[3 * k] - c[0], x[3 * k + 1] - c[1], x[3 * k + 2] - c[2]};
    const double* gk = g + 3 * k;
    tau[0] += r[1] * gk[2] - r[2] * gk[1];
    tau[1] += r[2] * gk[0] - r[0] * gk[2];
    tau[2] += r[0] * gk[1] - r[1] * gk[0];
    const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) I[3 * i + j] += (i == j ? rr : 0.0) - r[i] * r[j];
  }
  // I^-1 tau by Cramer's rule.
  auto det = [](const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
  };
  const double D = det(I);
  double s = (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) / d;
  for (int col = 0; col < 3; ++col) {
    double M[9];
    for (int i = 0; i < 9; ++i) M[i] = I[i];
    for (int row = 0; row < 3; ++row) M[3 * row + col] = tau[row];
    s += tau[col] * det(M) / D;
  }
  return s;
}

TEST(DimerEval, RigidForceMeasureAndItsGradient) {
  Vec X0 = triangle();
  X0.insert(X0.end(), {-3.0, -1.0, 0.0, 3.0, -1.0, 0.0, 0.0, 2.0, 0.0});
  const DimerSystem sys{X0.data(), 3, 3, 3, 3};
  Vec q = {1.0, 2.0, 9.0, 0.3, -0.2, 0.5, 0.8}, a(6), basis(16);
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(), basis.data(),
                                      a.data(), 3, 3, -1);
  a[3] = 0.05, a[4] = -0.1, a[5] = 0.07;
  const DimerSurface lj = lj_surface(6);
  double E = 0, F = 0, gF[6], HF[21];
  EXPECT_EQ(opt_dimer_evaluate({.E = &E, .F = &F, .gF = gF, .HF = HF}, a.data(), basis.data(), sys,
                               nullptr, lj),
            1);
  Vec x(18), g(18);
  opt_dimer_place(x.data(), nullptr, a.data(), basis.data(), sys);
  double e = 0;
  lj(x.data(), &e, g.data());
  const double ref =
      0.5 * (fragment_force_measure(x.data(), g.data(), 3) +
             fragment_force_measure(x.data() + 9, g.data() + 9, 3));
  EXPECT_NEAR(F, ref, 1e-12 * ref);
  const double h = 2e-4; // another step than the evaluation's own differences
  double hmax = 0;
  double gmax = 0;
  for (double v : HF) hmax = std::max(hmax, std::fabs(v));
  for (double v : gF) gmax = std::max(gmax, std::fabs(v));
  for (int i = 0; i < 6; ++i) {
    Vec ap = a, am = a;
    ap[i] += h, am[i] -= h;
    double Fp = 0, Fm = 0, gp[6], gm[6];
    opt_dimer_evaluate({.E = &e, .F = &Fp, .gF = gp}, ap.data(), basis.data(), sys, nullptr, lj);
    opt_dimer_evaluate({.E = &e, .F = &Fm, .gF = gm}, am.data(), basis.data(), sys, nullptr, lj);
    EXPECT_NEAR(gF[i], (Fp - Fm) / (2 * h), 1e-5 * gmax); // O(h^2) differences
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(HF[i * (i + 1) / 2 + j], (gp[j] - gm[j]) / (2 * h), 1e-3 * hmax);
  }
  // Two atoms: both translations span everything, F = |dE/dr|^2.
  const Vec X2 = {0, 0, 0, 0, 0, 0};
  const DimerSystem pair{X2.data(), 1, 1, 1, 0};
  const double r[1] = {7.0}, b[16] = {};
  EXPECT_EQ(opt_dimer_evaluate({.E = &E, .F = &F}, r, b, pair, nullptr, lj_surface(2)), 0);
  EXPECT_NEAR(F, std::pow(pair_slope(7.0), 2), 1e-12 * F);
}

TEST(DimerSearch, RadialSearchesReachTheClosedFormSeparations) {
  const Vec X0 = {0, 0, 0, 0, 0, 0};
  const DimerSystem sys{X0.data(), 1, 1, 1, 0};
  const DimerSurface lj = lj_surface(2);
  // Iso-energy: E = -eps/2 on the repulsive side, (sigma/r)^6 = (1 + sqrt(1/2))/2.
  const double r_iso = kSigma * std::pow((1 + std::sqrt(0.5)) / 2, -1.0 / 6.0);
  Vec q = {0, 0, 0.97 * kSigma, 0, 0, 0, 0};
  double E = 0;
  EXPECT_EQ(opt_dimer_energy_search(-0.5 * kEps, 0.25, 1e-8, &E, q.data(), sys, lj), 0);
  EXPECT_NEAR(q[2], r_iso, 1e-7);
  EXPECT_NEAR(E, -0.5 * kEps, 1e-12);
  // Contact: dE/dr = -Fp, by bisection of the closed-form slope below the minimum.
  const double Fp = 1e-3;
  double lo = 0.8 * kSigma, hi = kRm;
  for (int k = 0; k < 200; ++k) (pair_slope(0.5 * (lo + hi)) > -Fp ? hi : lo) = 0.5 * (lo + hi);
  for (double start : {8.0, 5.5}) { // walking inwards, and outwards from inside the wall
    Vec qp = {0, 0, start, 0, 0, 0, 0};
    EXPECT_EQ(opt_dimer_press_search(Fp, 0.25, 1e-9, &E, qp.data(), sys, lj), 0);
    EXPECT_NEAR(qp[2], lo, 1e-7);
  }
}

DimerPointSettings minimum(int maxit) {
  DimerPointSettings s;
  s.trust = 0.3, s.tolerance = 1e-7, s.max_iterations = maxit;
  return s;
}

TEST(DimerSearch, MinimisationFindsTheSameMinimumFromSeveralStarts) {
  // Argon atom over a rigid triangle of side rm: the minimum is the regular
  // tetrahedron, six pairs at rm, E = -6 eps, height rm sqrt(2/3).
  Vec X0 = triangle();
  X0.insert(X0.end(), {0, 0, 0});
  const DimerSystem atom{X0.data(), 3, 1, 3, 0};
  const DimerSurface lj4 = lj_surface(4);
  for (const Vec& start : {Vec{0.5, 0.3, 7.0}, Vec{-0.2, 0.4, -6.0}, Vec{1.5, -1.0, 5.0}}) {
    Vec q = {start[0], start[1], start[2], 0, 0, 0, 0};
    double E = 0;
    ASSERT_EQ(opt_dimer_point_iterate(minimum(100), &E, q.data(), atom, lj4), 0);
    EXPECT_NEAR(E, -6 * kEps, 1e-12);
    EXPECT_NEAR(std::fabs(q[2]), kRm * std::sqrt(2.0 / 3.0), 1e-5);
    EXPECT_NEAR(std::hypot(q[0], q[1]), 0.0, 1e-5);
  }
  // The stationary-point form (F objective, Gauss-Newton steps) from a start
  // near the tetrahedron reaches it with F = 0; started on it, it stops at
  // once.
  DimerPointSettings point = minimum(64);
  point.objective_F = true, point.squared = true, point.trust = 0.1;
  const double h = kRm * std::sqrt(2.0 / 3.0);
  for (const Vec& start : {Vec{0.03, -0.02, h + 0.05}, Vec{0.0, 0.0, h}}) {
    Vec q = {start[0], start[1], start[2], 0, 0, 0, 0};
    double E = 0;
    ASSERT_EQ(opt_dimer_point_iterate(point, &E, q.data(), atom, lj4), 0);
    EXPECT_NEAR(E, -6 * kEps, 1e-12);
    EXPECT_NEAR(q[2], h, 1e-5);
  }
  // A diatomic over the triangle: every start reaches the same energy with a
  // vanishing parameter gradient.
  Vec X1 = triangle();
  X1.insert(X1.end(), {0, 0, -0.5 * kRm, 0, 0, 0.5 * kRm});
  const DimerSystem diatom{X1.data(), 3, 2, 3, 2};
  const DimerSurface lj5 = lj_surface(5);
  std::vector<double> energies;
  for (const Vec& start : {Vec{0.5, 0.3, 8.0, 0.6, 0.0, 0.8}, Vec{-0.3, 0.2, 7.5, 0.0, 0.8, 0.6},
                           Vec{0.2, -0.4, 9.0, 0.0, 0.0, 1.0}}) {
    Vec q = {start[0], start[1], start[2], start[3], start[4], start[5], 0};
    double E = 0;
    ASSERT_EQ(opt_dimer_point_iterate(minimum(200), &E, q.data(), diatom, lj5), 0);
    energies.push_back(E);
  }
  for (double e : energies) EXPECT_NEAR(e, energies[0], 1e-11);
}

} // namespace
}  // namespace dimer_search_test
} // namespace talvero

namespace talvero {
namespace dimer_search_test {
namespace {

TEST(DimerSearch, ExtremalPointsOnTheIsoEnergySurface) {
  DimerPointSettings set;
  set.trust = 0.25, set.tolerance = 1e-9, set.max_iterations = 64;
  // Two atoms: no tangent space, the level steps alone reach E = E_ref.
  const Vec X2 = {0, 0, 0, 0, 0, 0};
  const DimerSystem pair{X2.data(), 1, 1, 1, 0};
  const double r_iso = kSigma * std::pow((1 + std::sqrt(0.5)) / 2, -1.0 / 6.0);
  Vec q = {0, 0, 0.97 * kSigma, 0, 0, 0, 0};
  double E = -0.5 * kEps, F = 0;
  ASSERT_EQ(opt_dimer_extremal_iterate(set, &E, &F, q.data(), pair, lj_surface(2)), 0);
  EXPECT_NEAR(q[2], r_iso, 1e-8);
  // An atom over the triangle: on the threefold axis F is extremal on every
  // iso-energy surface; the height where the energy is E_ref, by bisection
  // of the closed form 3 V(sqrt(c^2 + h^2)) - 3 eps.
  Vec X0 = triangle();
  X0.insert(X0.end(), {0, 0, 0});
  const DimerSystem atom{X0.data(), 3, 1, 3, 0};
  const double c2 = kRm * kRm / 3.0;
  auto axis_energy = [&](double z) { return 3 * pair_energy(std::sqrt(c2 + z * z)) - 3 * kEps; };
  const double Eref = axis_energy(7.0);
  double lo = 5.9, hi = 12.0; // energy rises with height above the minimum
  for (int k = 0; k < 200; ++k) (axis_energy(0.5 * (lo + hi)) < Eref ? lo : hi) = 0.5 * (lo + hi);
  for (const Vec& start : {Vec{0, 0, 7.6}, Vec{0.15, -0.1, 6.6}}) {
    q = {start[0], start[1], start[2], 0, 0, 0, 0};
    E = Eref;
    ASSERT_EQ(opt_dimer_extremal_iterate(set, &E, &F, q.data(), atom, lj_surface(4)), 0);
    EXPECT_NEAR(E, Eref, 1e-13);
    EXPECT_NEAR(q[2], lo, 1e-7);
    EXPECT_NEAR(std::hypot(q[0], q[1]), 0.0, 1e-7);
  }
}

// Derivatives that overflow (a Hessian of 1e200 on the diagonal: the
// curvature of F, its square, is infinite) give a tangent step that is not
// finite, which no halving brings inside the trust radius: the search stops
// with -3 instead of halving for ever.
TEST(DimerSearch, ExtremalSearchStopsAtDerivativesThatAreNotFinite) {
  Vec X0 = triangle();
  X0.insert(X0.end(), {0, 0, 0});
  const DimerSystem atom{X0.data(), 3, 1, 3, 0};
  const DimerSurface lj = lj_surface(4);
  const DimerSurface overflowing(lj.gradient, [lj](const double* x, double* E, double* g,
                                                   double* H) {
    lj(x, E, g);
    std::fill(H, H + 78, 0.0);
    for (int i = 0; i < 12; ++i) H[i * (i + 3) / 2] = 1e200;
  });
  DimerPointSettings set;
  set.trust = 0.25, set.tolerance = 1e-9, set.max_iterations = 16;
  Vec q = {0.15, -0.1, 6.6, 0, 0, 0, 0};
  double E = 0, F = 0;
  EXPECT_EQ(opt_dimer_extremal_iterate(set, &E, &F, q.data(), atom, overflowing), -3);
}

TEST(DimerSearch, PathTangentFollowsTheExtremalCurve) {
  // Atom over the triangle: the extremal points on the threefold axis form
  // the curve, so the tangent is the z axis; extremal points converged from
  // q +- 0.001 D lie along D.
  Vec X0 = triangle();
  X0.insert(X0.end(), {0, 0, 0});
  const DimerSystem atom{X0.data(), 3, 1, 3, 0};
  const DimerSurface lj = lj_surface(4);
  const Vec q = {0, 0, 7.0, 0, 0, 0, 0};
  double r0 = 0, D[7];
  ASSERT_EQ(opt_dimer_path_tangent(&r0, D, q.data(), nullptr, atom, lj), 1);
  EXPECT_NEAR(std::fabs(D[2]), 1.0, 1e-10);
  EXPECT_NEAR(std::hypot(D[0], D[1]), 0.0, 1e-8);
  for (int k = 3; k < 7; ++k) EXPECT_EQ(D[k], 0.0);
  EXPECT_GT(r0, 0.0);
  DimerPointSettings set;
  set.trust = 0.1, set.tolerance = 1e-8, set.max_iterations = 20;
  Vec qp = q, qm = q;
  for (int k = 0; k < 7; ++k) qp[k] += 1e-3 * D[k], qm[k] -= 1e-3 * D[k];
  double E = 0, F = 0;
  ASSERT_EQ(opt_dimer_extremal_iterate(set, &E, &F, qp.data(), atom, lj), 0);
  E = 0;
  ASSERT_EQ(opt_dimer_extremal_iterate(set, &E, &F, qm.data(), atom, lj), 0);
  double chord[3], len = 0, cosine = 0;
  for (int k = 0; k < 3; ++k) chord[k] = qp[k] - qm[k], len += chord[k] * chord[k];
  for (int k = 0; k < 3; ++k) cosine += chord[k] * D[k] / std::sqrt(len);
  EXPECT_NEAR(cosine, 1.0, 1e-8);
}

} // namespace
}  // namespace dimer_search_test
} // namespace talvero

namespace talvero {
namespace dimer_search_test {
namespace {

// 6-12 energy, gradient and packed Cartesian Hessian of all atoms; the
// number of Hessian evaluations is counted.
DimerSurface lj_hessian_surface(int n, int* calls) {
  DimerSurface s = lj_surface(n);
  s.hessian = [n, calls](const double* x, double* E, double* g, double* H) {
    ++*calls;
    lj_surface(n)(x, E, g);
    const int n3 = 3 * n;
    std::fill(H, H + n3 * (n3 + 1) / 2, 0.0);
    auto add = [H](int i, int j, double v) { // i, j Cartesian indices
      if (i < j) std::swap(i, j);
      H[i * (i + 1) / 2 + j] += v;
    };
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < a; ++b) {
        double d[3], r2 = 0;
        for (int c = 0; c < 3; ++c) d[c] = x[3 * a + c] - x[3 * b + c], r2 += d[c] * d[c];
        const double r = std::sqrt(r2), x6 = std::pow(kSigma / r, 6);
        const double u1 = pair_slope(r), u2 = 4 * kEps * (156 * x6 * x6 - 42 * x6) / r2;
        for (int p = 0; p < 3; ++p)
          for (int q = 0; q < 3; ++q) {
            const double h = (u2 - u1 / r) * d[p] * d[q] / r2 + (p == q ? u1 / r : 0.0);
            if (3 * a + p >= 3 * a + q) add(3 * a + p, 3 * a + q, h);
            if (3 * b + p >= 3 * b + q) add(3 * b + p, 3 * b + q, h);
            add(3 * a + p, 3 * b + q, -h);
          }
      }
  };
  return s;
}

struct DimerCase {
  const char* name;
  Vec X0, q;
  int nA, nB, kA, kB;
};

std::vector<DimerCase> dimer_cases() {
  Vec tri = triangle(), bent = tri, lin = tri, atom = tri;
  bent.insert(bent.end(), {-3.0, -1.0, 0.0, 3.0, -1.0, 0.0, 0.0, 2.0, 0.0});
  lin.insert(lin.end(), {0, 0, -0.5 * kRm, 0, 0, 0.5 * kRm});
  atom.insert(atom.end(), {0, 0, 0});
  return {{"bent over triangle", bent, {1.0, 2.0, 9.0, 0.3, -0.2, 0.5, 0.8}, 3, 3, 3, 3},
          {"linear over triangle", lin, {0.5, -0.3, 8.0, 0.6, 0.0, 0.8, 0}, 3, 2, 3, 2},
          {"atom over triangle", atom, {0.7, 0.2, 6.5, 0, 0, 0, 0}, 3, 1, 3, 0}};
}

TEST(DimerEval, AnalyticVariantMatchesTheGradientDifferences) {
  // The same six outputs from the Cartesian Hessian and from differences of
  // gradients; the analytic HF needs the displaced Hessians (result 1).
  for (const DimerCase& c : dimer_cases()) {
    const DimerSystem sys{c.X0.data(), c.nA, c.nB, c.kA, c.kB};
    const int n = c.kA + c.kB, l = n * (n + 1) / 2;
    Vec q = c.q, a(n), basis(16);
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(),
                                        basis.data(), a.data(), c.kA, c.kB, -1);
    for (int i = c.kA; i < n; ++i) a[i] = 0.04 * (i - c.kA + 1); // off the reference
    double E[2], F[2];
    Vec gE(2 * n), gF(2 * n), HE(2 * l), HF(2 * l);
    int calls = 0;
    const DimerSurface plain = lj_surface(c.nA + c.nB);
    const DimerSurface analytic = lj_hessian_surface(c.nA + c.nB, &calls);
    const double delta[2] = {1e-4, 1e-4};
    for (int v = 0; v < 2; ++v)
      EXPECT_EQ(opt_dimer_evaluate({.E = &E[v], .gE = &gE[v * n], .HE = &HE[v * l], .F = &F[v],
                                    .gF = &gF[v * n], .HF = &HF[v * l]},
                                   a.data(), basis.data(), sys, delta, v ? analytic : plain),
                1)
          << c.name;
    EXPECT_EQ(calls, 3) << c.name; // the point and the two displaced Hessians
    EXPECT_EQ(E[0], E[1]) << c.name;
    EXPECT_NEAR(F[0], F[1], 1e-14 * F[0]) << c.name;
    auto scale = [](const double* v, int m) {
      double s = 0;
      for (int i = 0; i < m; ++i) s = std::max(s, std::fabs(v[i]));
      return s;
    };
    const double sgE = scale(gE.data(), n), sHE = scale(HE.data(), l);
    const double sgF = scale(gF.data(), n), sHF = scale(HF.data(), l);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(gE[i], gE[n + i], 1e-12 * sgE) << c.name << i;
      EXPECT_NEAR(gF[i], gF[n + i], 1e-6 * sgF) << c.name << i;
    }
    for (int k = 0; k < l; ++k) {
      EXPECT_NEAR(HE[k], HE[l + k], 1e-6 * sHE) << c.name << k;
      EXPECT_NEAR(HF[k], HF[l + k], 1e-4 * sHF) << c.name << k;
    }
  }
}

TEST(DimerEval, DerivativeSelfCheckOfBothObjectives) {
  // Central differences with steps 1e-5 of the analytic outputs agree with
  // the gradients and Hessian columns to O(h^2) (about 1e-8 of their size);
  // a wrong Hessian shows in the "h1" line and the result.
  for (const DimerCase& c : dimer_cases()) {
    const DimerSystem sys{c.X0.data(), c.nA, c.nB, c.kA, c.kB};
    const int n = c.kA + c.kB;
    Vec q = c.q, a(n), basis(16);
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(),
                                        basis.data(), a.data(), c.kA, c.kB, -1);
    int calls = 0;
    const DimerSurface analytic = lj_hessian_surface(c.nA + c.nB, &calls);
    for (int objective : {0, 1}) {
      // The size of the derivatives checked.
      double v = 0, g[6], H[21], size = 0;
      opt_dimer_evaluate(objective ? DimerEvalOut{.F = &v, .gF = g, .HF = H}
                                   : DimerEvalOut{.E = &v, .gE = g, .HE = H},
                         a.data(), basis.data(), sys, nullptr, analytic);
      for (int k = 0; k < n * (n + 3) / 2; ++k)
        size = std::max(size, std::fabs(k < n ? g[k] : H[k - n]));
      double worst = -1;
      const std::string out = test::capture_stdout([&] {
        worst = opt_dimer_check_derivatives(a.data(), basis.data(), sys, nullptr, analytic,
                                            objective);
      });
      EXPECT_EQ(test::count_of(out, "max="), n) << c.name;
      EXPECT_NE(out.find("g(0)="), std::string::npos);
      EXPECT_NE(out.find("h: "), std::string::npos);
      EXPECT_GE(worst, 0.0);
      std::printf("%s objective %d worst %.3e of %.3e\n", c.name, objective, worst, size);
      EXPECT_LT(worst, 1e-6 * size) << c.name << " objective " << objective;
    }
  }
  // A Hessian off by a constant in one element is found.
  const DimerCase c = dimer_cases()[2];
  const DimerSystem sys{c.X0.data(), c.nA, c.nB, c.kA, c.kB};
  int calls = 0;
  DimerSurface wrong = lj_hessian_surface(4, &calls);
  const auto right = wrong.hessian;
  wrong.hessian = [right](const double* x, double* E, double* g, double* H) {
    right(x, E, g, H);
    H[9 * 10 / 2 + 9] += 1e-3; // x x of the atom (B): the Hessian of a0
  };
  Vec q = c.q, a(3), basis(16);
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(), basis.data(),
                                      a.data(), 3, 0, -1);
  double worst = 0;
  test::capture_stdout([&] {
    worst = opt_dimer_check_derivatives(a.data(), basis.data(), sys, nullptr, wrong, 0);
  });
  EXPECT_NEAR(worst, 1e-3, 1e-6);
}

TEST(DimerEval, AnalyticVariantAtAStationaryDimer) {
  // The tetrahedron of an atom over the triangle: the rigid gradient
  // vanishes, so no displaced Hessians are needed and the result is 0.
  const DimerCase c = dimer_cases()[2];
  const DimerSystem sys{c.X0.data(), c.nA, c.nB, c.kA, c.kB};
  Vec q = {0, 0, kRm * std::sqrt(2.0 / 3.0), 0, 0, 0, 0}, a(3), basis(16);
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(), basis.data(),
                                      a.data(), 3, 0, -1);
  int calls = 0;
  const DimerSurface analytic = lj_hessian_surface(4, &calls);
  double E = 0, F = 1, gF[3], HF[6];
  EXPECT_EQ(opt_dimer_evaluate({.E = &E, .F = &F, .gF = gF, .HF = HF}, a.data(), basis.data(),
                               sys, nullptr, analytic),
            0);
  EXPECT_EQ(calls, 1);
  EXPECT_LT(F, 1e-30);
  for (double g : gF) EXPECT_LT(std::fabs(g), 1e-15);
}

TEST(DimerSearch, TangentSelfCheck) {
  // Atom over the triangle at height 7: the extremal curve is the threefold
  // axis, so the chord is along the tangent, and the rates are those of the
  // axis energy E(z) and of F = (2/3) E'(z)^2 (the atom's force and the
  // equal and opposite net force on the three atoms of A).
  const DimerCase c = dimer_cases()[2];
  const DimerSystem sys{c.X0.data(), c.nA, c.nB, c.kA, c.kB};
  const double c2 = kRm * kRm / 3.0;
  auto axis_energy = [&](double z) { return 3 * pair_energy(std::sqrt(c2 + z * z)); };
  const double h = 1e-4, z = 7.0;
  const double d1 = (axis_energy(z + h) - axis_energy(z - h)) / (2 * h);
  const double d2 = (axis_energy(z + h) - 2 * axis_energy(z) + axis_energy(z - h)) / (h * h);
  int calls = 0;
  for (bool analytic : {false, true}) {
    const DimerSurface s = analytic ? lj_hessian_surface(4, &calls) : lj_surface(4);
    Vec q = {0, 0, z, 0, 0, 0, 0};
    double r[3] = {};
    const std::string out = test::capture_stdout(
        [&] { EXPECT_EQ(opt_dimer_check_tangent(r, q.data(), nullptr, sys, s), 0); });
    EXPECT_NE(out.find("a= 1.0000000000 g="), std::string::npos) << out;
    EXPECT_NEAR(r[0], 1.0, 1e-10);
    const double sign = r[1] * d1 > 0 ? 1.0 : -1.0; // the tangent's direction
    EXPECT_NEAR(r[1], sign * d1, 1e-6 * std::fabs(d1));
    EXPECT_NEAR(r[2], sign * 4.0 / 3.0 * d1 * d2, 1e-4 * std::fabs(d1 * d2));
  }
  EXPECT_GT(calls, 0);
}

} // namespace
}  // namespace dimer_search_test
} // namespace talvero
