// Rigid-dimer evaluation and searches on the 6-12 surface of argon atoms:
// energies against pair sums written here, derivatives against central
// differences, radial searches against closed forms, and minimisation to the
// same minimum from several starts.
#include "geometry/dimer_config.hpp"
#include "geometry/dimer_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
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
  EXPECT_EQ(opt_dimer_evaluate(&E, gE, HE, a.data(), basis.data(), sys, 1e-4, lj), 1);
  EXPECT_NEAR(E, ref, 1e-15);
  const double h = 1e-4;
  for (int i = 0; i < 6; ++i) {
    Vec ap = a, am = a;
    ap[i] += h, am[i] -= h;
    double Ep, Em, gp[6], gm[6];
    opt_dimer_evaluate(&Ep, gp, nullptr, ap.data(), basis.data(), sys, 0, lj);
    opt_dimer_evaluate(&Em, gm, nullptr, am.data(), basis.data(), sys, 0, lj);
    EXPECT_NEAR(gE[i], (Ep - Em) / (2 * h), 1e-10);
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(HE[i * (i + 1) / 2 + j], (gp[j] - gm[j]) / (2 * h), 1e-9);
  }
}

TEST(DimerEval, TwoAtomsAndTheClosestContact) {
  const Vec X0 = {0, 0, 0, 0, 0, 0};
  const DimerSystem sys{X0.data(), 1, 1, 1, 0};
  const double basis[16] = {}, r = 7.5, a[1] = {r};
  double E = 0, g = 0, H = 0;
  ASSERT_EQ(opt_dimer_evaluate(&E, &g, &H, a, basis, sys, 1e-4, lj_surface(2)), 1);
  EXPECT_NEAR(E, pair_energy(r), 1e-16);
  EXPECT_NEAR(g, pair_slope(r), 1e-15);
  const double x = std::pow(kSigma / r, 6);
  EXPECT_NEAR(H, 4 * kEps * (156 * x * x - 42 * x) / (r * r), 1e-10);
  int calls = 0;
  const DimerSurface counting = [&](const double*, double* e, double* gg) {
    ++calls, *e = 0, gg[0] = gg[1] = gg[2] = gg[3] = gg[4] = gg[5] = 0;
  };
  const double close[1] = {0.9};
  EXPECT_EQ(opt_dimer_evaluate(&E, &g, nullptr, close, basis, sys, 0, counting), -1);
  EXPECT_EQ(calls, 0);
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
    ASSERT_EQ(opt_dimer_minimize(0.3, 1e-7, 1e-4, &E, q.data(), atom, lj4, 100), 0);
    EXPECT_NEAR(E, -6 * kEps, 1e-12);
    EXPECT_NEAR(std::fabs(q[2]), kRm * std::sqrt(2.0 / 3.0), 1e-5);
    EXPECT_NEAR(std::hypot(q[0], q[1]), 0.0, 1e-5);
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
    ASSERT_EQ(opt_dimer_minimize(0.3, 1e-7, 1e-4, &E, q.data(), diatom, lj5, 200), 0);
    energies.push_back(E);
  }
  for (double e : energies) EXPECT_NEAR(e, energies[0], 1e-11);
}

} // namespace
} // namespace talvero
