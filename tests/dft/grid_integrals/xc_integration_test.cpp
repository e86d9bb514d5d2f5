// Exchange-correlation energy and potential of fitted densities: the point
// helpers, Slater exchange of a spherical atom against a radial quadrature,
// the potential against central differences of the energy, and the
// closed-shell and multi-set forms against the plain open-shell call.
#include "dft/grid_integrals/xc_integration.hpp"

#include "../xc_integration_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace xc_integration_test {
namespace {

using xc_test::System;

// Energies and potentials of one call.
struct XcResult {
  std::vector<double> va, vb, ex, ec;
};

XcResult energy(System& S, const functional_rec& f, const std::vector<double>& ca,
                const std::vector<double>& cb, int nsets, int closed, int setflag = 1) {
  XcResult r{std::vector<double>(ca.size(), -7.0), std::vector<double>(ca.size(), -7.0),
             std::vector<double>(nsets, -7.0), std::vector<double>(nsets, -7.0)};
  grid_xc_energy_potential(&S.mol, S.fit, S.grid, S.W[setflag ? 0 : 1].data(), ca.data(),
                           cb.data(), r.va.data(), r.vb.data(), r.ex.data(), r.ec.data(), f, nsets,
                           closed, setflag);
  return r;
}

TEST(XcIntegration, PointGatherAndScatter) {
  // Three functions with 4 values each, scattered over 6 coefficients.
  const double values[12] = {0.5, 0.1, -0.2, 0.3, -1.2, 0.7, 0.4, -0.6, 0.9, 0.05, -0.3, 0.8};
  const int index[3] = {4, 1, 3};
  const double coef[6] = {9.0, 2.0, 9.0, -0.5, 1.5, 9.0};
  struct Case {
    int m, gradient;
  };
  for (const Case c : {Case{4, 1}, Case{4, 0}, Case{1, 0}}) {
    double out[4];
    grid_fit_density_point(out, coef, values, index, c.m, 3, c.gradient);
    for (int q = 0; q < 4; ++q) {
      double want = 0.0;
      if (q == 0 || c.gradient)
        for (int i = 0; i < 3; ++i) want += coef[index[i]] * values[c.m * i + q];
      EXPECT_DOUBLE_EQ(out[q], want) << c.m << " " << q;
    }
    // The scatter is the transpose of the gather: v . rho(c) = c . acc(v).
    const double v[4] = {0.3, -1.1, 0.6, 2.0}, w = 0.7;
    double acc[6] = {};
    grid_fit_potential_accumulate(v, w, acc, values, index, c.m, 3, c.gradient);
    double lhs = 0.0, rhs = 0.0;
    for (int q = 0; q < (c.gradient ? 4 : 1); ++q) lhs += w * v[q] * out[q];
    for (int k = 0; k < 6; ++k) rhs += coef[k] * acc[k];
    EXPECT_NEAR(lhs, rhs, 1e-14);
    EXPECT_EQ(acc[0], 0.0);
    EXPECT_EQ(acc[5], 0.0);
  }
  double out[4] = {5, 5, 5, 5};
  grid_fit_density_point(out, coef, values, index, 4, 0, 1);
  for (double o : out) EXPECT_EQ(o, 0.0);

  const double x[3] = {0.5, -2.0, 1.5};
  for (int p = 1; p <= 5; ++p) {
    double acc[6] = {1, 1, 1, 1, 1, 1};
    grid_scatter_add_power(acc, x, index, 3, p, 0.5);
    for (int i = 0; i < 3; ++i) {
      const double want = p >= 2 && p <= 4 ? 1.0 + 0.5 * std::pow(x[i], p) : 1.0;
      EXPECT_DOUBLE_EQ(acc[index[i]], want) << p;
    }
  }
}

// Slater exchange of a spherical fitted density on one atom against
// E_x = -(3/2)(3/(4 pi))^(1/3) sum over spins of int rho_s^(4/3), done by
// Simpson's rule on the radius.
TEST(XcIntegration, SlaterExchangeOfSphericalAtom) {
  test::init_runtime(32, 4);
  const std::vector<std::vector<xc_test::Shell>> sets = {
      {{0, {{6.0, 1.0}}}, {0, {{1.3, 1.0}}}, {0, {{0.3, 1.0}}}}};
  System S({0.3, -0.1, 0.2}, sets, 120, 26, 6, 2.5);
  const functional_rec f = xc_test::make_functional("S", false);
  const std::vector<double> ca = {1.1, 0.6, 0.2}, cb = {0.4, 0.9, 0.05};
  const double expo[3] = {6.0, 1.3, 0.3};
  auto radial = [&](const std::vector<double>& c) {
    const int n = 200000;
    const double R = 30.0, h = R / n;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
      const double r = i * h;
      double rho = 0.0;
      for (int k = 0; k < 3; ++k) rho += c[k] * std::exp(-expo[k] * r * r);
      const double g = 4.0 * std::numbers::pi * r * r * std::pow(rho, 4.0 / 3.0);
      sum += (i == 0 || i == n ? 1.0 : i % 2 ? 4.0 : 2.0) * g;
    }
    return sum * h / 3.0;
  };
  const double k = -1.5 * std::cbrt(3.0 / (4.0 * std::numbers::pi));
  const double Ia = radial(ca), Ib = radial(cb);

  const XcResult open = energy(S, f, ca, cb, 1, 0);
  EXPECT_NEAR(open.ex[0], k * (Ia + Ib), 1e-10 * std::fabs(k * (Ia + Ib)));
  EXPECT_EQ(open.ec[0], 0.0);
  const XcResult closed = energy(S, f, ca, cb, 1, 1);
  EXPECT_NEAR(closed.ex[0], 2.0 * k * Ia, 1e-10 * std::fabs(k * Ia));
}

// v_k = dE_xc/dc_k: central differences of the energy in alpha and beta
// coefficients, local and gradient-corrected functionals, both point sets.
TEST(XcIntegration, PotentialIsEnergyDerivative) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 30, 50, 26, 2.0);
  const std::vector<double> ca = xc_test::coefficients(S.fit, 0),
                            cb = xc_test::coefficients(S.fit, 1, 0.7);
  struct Case {
    const char* name;
    int setflag;
  };
  for (const Case c : {Case{"VWN", 1}, Case{"PBE", 0}, Case{"BLYP", 1}}) {
    const functional_rec f = xc_test::make_functional(c.name);
    const XcResult r = energy(S, f, ca, cb, 1, 0, c.setflag);
    const double h = 1e-4;
    for (int k = 0; k < S.nfit; ++k)
      for (int spin = 0; spin < 2; ++spin) {
        std::vector<double> a = ca, b = cb;
        std::vector<double>& x = spin ? b : a;
        x[k] += h;
        const XcResult p = energy(S, f, a, b, 1, 0, c.setflag);
        x[k] -= 2 * h;
        const XcResult m = energy(S, f, a, b, 1, 0, c.setflag);
        const double fd = (p.ex[0] + p.ec[0] - m.ex[0] - m.ec[0]) / (2 * h);
        const double an = spin ? r.vb[k] : r.va[k];
        EXPECT_NEAR(an, fd, 1e-7 * (1.0 + std::fabs(an))) << c.name << " k=" << k << " s=" << spin;
      }
  }
}

// closed != 0: vb equals va exactly and everything equals the open-shell
// call with cb = ca; two sets in one call equal two single-set calls.
TEST(XcIntegration, ClosedShellAndSets) {
  test::init_runtime(32, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 16, 26, 6, 2.0);
  const functional_rec f = xc_test::make_functional("PBE");
  const std::vector<double> c0 = xc_test::coefficients(S.fit, 0),
                            c1 = xc_test::coefficients(S.fit, 3, 0.5);
  const XcResult closed = energy(S, f, c0, c1, 1, 1);
  const XcResult open = energy(S, f, c0, c0, 1, 0);
  EXPECT_EQ(closed.va, closed.vb);
  EXPECT_DOUBLE_EQ(closed.ex[0], open.ex[0]);
  EXPECT_DOUBLE_EQ(closed.ec[0], open.ec[0]);
  for (int k = 0; k < S.nfit; ++k) {
    EXPECT_NEAR(closed.va[k], open.va[k], 1e-14 * (1 + std::fabs(open.va[k])));
    EXPECT_NEAR(open.va[k], open.vb[k], 1e-14 * (1 + std::fabs(open.va[k])));
  }

  std::vector<double> A = c0, B = c1;
  A.insert(A.end(), c1.begin(), c1.end());  // set 0: (c0, c1), set 1: (c1, c0)
  B.insert(B.end(), c0.begin(), c0.end());
  const XcResult both = energy(S, f, A, B, 2, 0);
  const XcResult s0 = energy(S, f, c0, c1, 1, 0), s1 = energy(S, f, c1, c0, 1, 0);
  const XcResult* single[2] = {&s0, &s1};
  for (int j = 0; j < 2; ++j) {
    EXPECT_DOUBLE_EQ(both.ex[j], single[j]->ex[0]);
    EXPECT_DOUBLE_EQ(both.ec[j], single[j]->ec[0]);
    for (int k = 0; k < S.nfit; ++k) {
      EXPECT_DOUBLE_EQ(both.va[j * S.nfit + k], single[j]->va[k]);
      EXPECT_DOUBLE_EQ(both.vb[j * S.nfit + k], single[j]->vb[k]);
    }
  }
  // Spin symmetry: swapping the spins swaps the potentials.
  for (int k = 0; k < S.nfit; ++k) EXPECT_NEAR(s0.va[k], s1.vb[k], 1e-13 * (1 + std::fabs(s0.va[k])));
}

} // namespace
}  // namespace xc_integration_test
} // namespace talvero
