// XC energy expanded about a reference density, checked against the exact
// fitted-density integration of the same grid: exact at the reference, error
// shrinking as the deviation to the power order + 1, the second-order
// potential the derivative of its energy, and the closed-shell form.
#include "dft/grid_integrals/xc_expansion.hpp"

#include "../xc_integration_support.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace xc_expansion_test {
namespace {

using xc_test::System;

// Results of one expanded call: the energy at the reference, the energy of the deviation, and one
// potential vector for each spin.
struct Expanded {
  double e_ref = 0.0, e_exp = 0.0;
  std::vector<double> va, vb;
};

Expanded expanded(System& S, const functional_rec& f, const std::vector<double>& da,
                  const std::vector<double>& db, const std::vector<double>& ref, int closed) {
  // The fill of -7 shows any output that is added to or left alone instead of assigned.
  Expanded r{-7.0, -7.0, std::vector<double>(S.nfit, -7.0), std::vector<double>(S.nfit, -7.0)};
  grid_xc_expanded(&S.mol, S.fit, S.grid, S.W[0].data(), da.data(), db.data(), ref.data(),
                   r.va.data(), r.vb.data(), &r.e_ref, &r.e_exp, f, closed, 1);
  return r;
}

// Exact energy and alpha/beta potentials of the spin densities ca, cb.
struct Exact {
  double e = 0.0;
  std::vector<double> va, vb;
};
Exact exact(System& S, const functional_rec& f, const std::vector<double>& ca,
            const std::vector<double>& cb) {
  Exact r{0.0, std::vector<double>(S.nfit), std::vector<double>(S.nfit)};
  double ex = 0.0, ec = 0.0;
  // The exchange and correlation parts come back separately and are summed, because the expansion
  // reports only their total.
  grid_xc_energy_potential(&S.mol, S.fit, S.grid, S.W[0].data(), ca.data(), cb.data(),
                           r.va.data(), r.vb.data(), &ex, &ec, f, 1, 0, 1);
  r.e = ex + ec;
  return r;
}

// Returns x + t * d as a new vector and leaves its inputs unchanged. With x zero it gives a scaled
// copy of d.
std::vector<double> axpy(const std::vector<double>& x, double t, const std::vector<double>& d) {
  std::vector<double> y(x);
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += t * d[k];
  return y;
}

// Largest absolute difference over the length of a, so b must be at least as long.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::fmax(m, std::fabs(a[k] - b[k]));
  return m;
}

// Two local and two gradient functionals. The tests read the order from f.variant, not from the
// name.
const char* const kNames[] = {"S_1", "S_2", "PBE_1", "PBE_2"};

TEST(XcExpansion, ExactAtReferenceAndErrorOfTheClaimedOrder) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 16, 26, 6, 2.0);
  const std::vector<double> ref = xc_test::coefficients(S.fit, 1);
  const std::vector<double> pa = xc_test::perturbation(S.nfit, 2);
  const std::vector<double> pb = xc_test::perturbation(S.nfit, 5);
  const std::vector<double> zero(S.nfit, 0.0);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    const int order = f.variant;
    ASSERT_TRUE(order == 1 || order == 2);

    // Zero deviation: the exact energy and potential of (ref, ref).
    const Exact e0 = exact(S, f, ref, ref);
    const Expanded x0 = expanded(S, f, zero, zero, ref, 0);
    // Exact zero is expected, because every term of the expansion carries a factor of the
    // deviation.
    EXPECT_EQ(x0.e_exp, 0.0);
    EXPECT_NEAR(x0.e_ref, e0.e, 1e-12 * std::fabs(e0.e));
    EXPECT_LT(max_diff(x0.va, e0.va), 1e-12);
    EXPECT_LT(max_diff(x0.vb, e0.vb), 1e-12);

    // Energy error ~ t^(order+1), potential error ~ t^order.
    double err_e[3], err_v[3];
    // Each step halves the deviation, so an error of order t^p falls by 2^p from one entry to the
    // next.
    const double ts[3] = {0.2, 0.1, 0.05};
    for (int i = 0; i < 3; ++i) {
      const std::vector<double> da = axpy(zero, ts[i], pa), db = axpy(zero, ts[i], pb);
      const Exact e = exact(S, f, axpy(ref, 1.0, da), axpy(ref, 1.0, db));
      const Expanded x = expanded(S, f, da, db, ref, 0);
      // The reference energy must not change with the deviation; only e_exp carries the dependence
      // on t.
      EXPECT_NEAR(x.e_ref, e0.e, 1e-12 * std::fabs(e0.e));
      err_e[i] = std::fabs(x.e_ref + x.e_exp - e.e);
      err_v[i] = std::fmax(max_diff(x.va, e.va), max_diff(x.vb, e.vb));
    }
    std::printf("%-6s |dE| at t = 0.2, 0.1, 0.05: %.2e %.2e %.2e\n", name, err_e[0], err_e[1],
                err_e[2]);
    // For order 2 the energy error should fall by 8 and the potential error by 4; for order 1 by 4
    // and 2. The 20 percent margin, 6.4 to 9.6 for a ratio of 8, leaves room for the next higher
    // term.
    const double rate_e = std::pow(2.0, order + 1), rate_v = std::pow(2.0, order);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(err_e[i] / err_e[i + 1], rate_e, 0.2 * rate_e) << i;
      EXPECT_NEAR(err_v[i] / err_v[i + 1], rate_v, 0.2 * rate_v) << i;
    }
  }
}

TEST(XcExpansion, PotentialIsTheDerivativeOfTheExpandedEnergy) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 12, 26, 6, 2.0);
  const std::vector<double> ref = xc_test::coefficients(S.fit, 3);
  const std::vector<double> da = xc_test::perturbation(S.nfit, 1);
  const std::vector<double> db = xc_test::perturbation(S.nfit, 4);
  // The direction of the derivative is a vector of its own, different from both deviations, so the
  // test is not limited to the line through the reference.
  const std::vector<double> p = xc_test::perturbation(S.nfit, 7);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    const Expanded x = expanded(S, f, da, db, ref, 0);
    // The expansion is a polynomial of degree <= 2 in the deviations, so
    // the central difference is exact up to rounding.
    const double h = 0.5;
    for (int spin = 0; spin < 2; ++spin) {
      const std::vector<double>& v = spin == 0 ? x.va : x.vb;
      // Only the spin under test is moved. The other deviation stays fixed, so the difference
      // isolates one of the two potentials.
      const Expanded plus = spin == 0 ? expanded(S, f, axpy(da, h, p), db, ref, 0)
                                      : expanded(S, f, da, axpy(db, h, p), ref, 0);
      const Expanded minus = spin == 0 ? expanded(S, f, axpy(da, -h, p), db, ref, 0)
                                       : expanded(S, f, da, axpy(db, -h, p), ref, 0);
      double vp = 0.0;
      for (int k = 0; k < S.nfit; ++k) vp += v[k] * p[k];
      // For a step polynomial A h^2 + B h + C the even terms cancel and B remains for any h. The
      // large step of 0.5 therefore costs no accuracy and keeps rounding small, which allows a
      // tolerance of 1e-11.
      EXPECT_NEAR((plus.e_exp - minus.e_exp) / (2 * h), vp, 1e-11) << spin;
    }
    // Order 1 is linear in the deviations.
    if (f.variant == 1) {
      // Adding each deviation to itself doubles it; a quadratic term would show up as a factor
      // other than 2.
      const Expanded twice = expanded(S, f, axpy(da, 1.0, da), axpy(db, 1.0, db), ref, 0);
      EXPECT_NEAR(twice.e_exp, 2.0 * x.e_exp, 1e-13);
    }
  }
}

TEST(XcExpansion, ClosedShellMatchesEqualSpinDeviations) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 12, 26, 6, 2.0);
  const std::vector<double> ref = xc_test::coefficients(S.fit, 2);
  const std::vector<double> da = xc_test::perturbation(S.nfit, 3);
  // Passed as the beta deviation of the closed call. Its size of 1e3 would spoil the result if the
  // routine read it.
  const std::vector<double> junk(S.nfit, 1e3);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    const Expanded open = expanded(S, f, da, da, ref, 0);
    const Expanded closed = expanded(S, f, da, junk, ref, 1);
    EXPECT_NEAR(closed.e_ref, open.e_ref, 1e-13);
    EXPECT_NEAR(closed.e_exp, open.e_exp, 1e-13);
    EXPECT_LT(max_diff(closed.va, open.va), 1e-13);
    // Compared exactly: beta has to be a copy of alpha, not a second computation that agrees
    // within rounding.
    EXPECT_EQ(closed.vb, closed.va);
  }
}

TEST(XcExpansion, TaylorPointOfALocalFunctionalUsesDensityComponentsOnly) {
  // Component 0 is the density part. The 9.0 entries stand in the gradient slots, which a local
  // functional must not read.
  const double v_a[4] = {-0.7, 9.0, 9.0, 9.0}, v_b[4] = {-0.4, 9.0, 9.0, 9.0};
  // Gradient entries of the blocks are large, so any use of them shows.
  double k_aa[10], k_ab[16], k_bb[10];
  for (int i = 0; i < 16; ++i) k_ab[i] = 50.0;
  for (int i = 0; i < 10; ++i) k_aa[i] = k_bb[i] = 50.0;
  // Only the density-density element of each block gets a meaningful value, and it sits at index 0
  // in all three.
  k_aa[0] = 1.5;
  k_ab[0] = 0.25;
  k_bb[0] = 2.0;
  const double d_a[4] = {0.1, 7.0, 7.0, 7.0}, d_b[4] = {-0.3, 7.0, 7.0, 7.0};
  for (int order : {1, 2}) {
    // The potentials are filled with 5 so that the gradient components, which the call should
    // leave alone, can be recognised afterwards.
    double s = 0.0, u_a[4] = {5, 5, 5, 5}, u_b[4] = {5, 5, 5, 5};
    grid_xc_taylor_point(&s, u_a, u_b, v_a, v_b, k_aa, k_ab, k_bb, d_a, d_b, 0, order);
    // Here ka = 0.15 - 0.075 = 0.075 and kb = 0.025 - 0.6 = -0.575. With s1 = -0.07 + 0.12 = 0.05,
    // order 2 adds 0.5 * (0.0075 + 0.1725) = 0.09 and gives 0.14.
    const double ka = 1.5 * 0.1 + 0.25 * -0.3, kb = 0.25 * 0.1 + 2.0 * -0.3;
    const double s1 = -0.7 * 0.1 + -0.4 * -0.3;
    EXPECT_NEAR(s, order == 1 ? s1 : s1 + 0.5 * (ka * 0.1 + kb * -0.3), 1e-15);
    EXPECT_NEAR(u_a[0], -0.7 + (order == 2 ? ka : 0.0), 1e-15);
    EXPECT_NEAR(u_b[0], -0.4 + (order == 2 ? kb : 0.0), 1e-15);
    // Untouched entries still sum to 5 + 5.
    for (int c = 1; c < 4; ++c) EXPECT_EQ(u_a[c] + u_b[c], 10.0);
  }
}

} // namespace
}  // namespace xc_expansion_test
} // namespace talvero
