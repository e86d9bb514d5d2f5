// Exchange-correlation nuclear gradients against central differences of the
// energies the program computes (the fitted-density energy of the DFT SCF
// and the density-matrix energy, with fit coefficients or density matrices
// held fixed), for local and gradient-corrected functionals, closed and
// open shells and the three partition kinds; the weight-derivative term
// alone against differences of the weights; translational invariance; the
// block loop against the point-by-point step list.
#include "dft/grid_integrals/xc_gradient.hpp"

#include "../xc_gradient_support.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_contractions.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "finite_difference.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace xc_gradient_test {
namespace {

using xc_grad_test::kHydroxyl;
using xc_grad_test::kWater;
using xc_grad_test::System;
using xc_grad_test::Vec;

class XcGradient : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(256, 256); }
};

const char* type_name(int type) { return type < 0 ? "NEW" : type == 0 ? "OLD" : "B4"; }

double max_abs(const Vec& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Analytic against numeric, every component, and the sum over atoms zero.
void expect_gradient(const Vec& analytic, const Vec& numeric, double tol, const std::string& what) {
  ASSERT_EQ(analytic.size(), numeric.size());
  const double scale = std::max(1.0, max_abs(numeric));
  for (std::size_t x = 0; x < analytic.size(); ++x)
    EXPECT_NEAR(analytic[x], numeric[x], tol * scale) << what << " coordinate " << x;
  for (int c = 0; c < 3; ++c) {
    double s = 0.0;
    for (std::size_t a = 0; a < analytic.size() / 3; ++a) s += analytic[3 * a + c];
    EXPECT_NEAR(s, 0.0, 1e-12 * scale) << what << " translational sum " << c;
  }
}

struct Case {
  const char* functional;
  bool open;
  int type;
};

std::string case_name(const Case& c) {
  return std::string(c.functional) + (c.open ? " OH " : " H2O ") + type_name(c.type);
}

const Case kCases[] = {
    {"LSD", false, GRID_PARTITION_NEW}, {"PBE", false, GRID_PARTITION_NEW},
    {"BLYP", false, GRID_PARTITION_OLD}, {"PBE", false, GRID_PARTITION_B4},
    {"BLYP", false, GRID_PARTITION_NEW}, {"PBE", false, GRID_PARTITION_OLD},
    {"VWN", true, GRID_PARTITION_NEW},  {"PBE", true, GRID_PARTITION_OLD},
    {"BLYP", true, GRID_PARTITION_NEW}, {"LSD", true, GRID_PARTITION_B4},
};

class XcGradientCases : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override { test::init_runtime(256, 256); }
};

// Fitted densities, coefficients fixed: the gradient is the derivative of
// the energy of grid_xc_energy_potential with the weights of
// grid_xc_weights, and equals the point-by-point step list.
TEST_P(XcGradientCases, FittedMatchesDifferencesOfTheEnergy) {
  const Case& c = GetParam();
  System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1;
  Vec G(3 * S.natom, 0.0);
  grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), G.data(), f, 1,
                   closed);
  const Vec N = xc_grad_test::numeric_gradient(
      S, [&] { return xc_grad_test::fitted_energy(S, f, S.ca, S.cb, closed); });
  expect_gradient(G, N, 1e-8, case_name(c));
  const Vec P = xc_grad_test::fitted_gradient_by_points(S, f, S.ca, S.cb, closed);
  for (int x = 0; x < 3 * S.natom; ++x)
    EXPECT_NEAR(G[x], P[x], 1e-12 * std::max(1.0, max_abs(P))) << case_name(c) << " " << x;
}

// Density matrices fixed: the derivative of the energy of
// grid_xc_energy_matrices with the weights of grid_build_points.
TEST_P(XcGradientCases, OrbitalMatchesDifferencesOfTheEnergy) {
  const Case& c = GetParam();
  System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1;
  Vec G(3 * S.natom, 0.0);
  grid_xc_gradient_orbital(G.data(), S.Da.data(), S.Db.data(), S.basis, S.grid, &f, closed);
  const Vec N = xc_grad_test::numeric_gradient(
      S, [&] { return xc_grad_test::orbital_energy(S, f, closed); });
  expect_gradient(G, N, 1e-8, case_name(c));
}

INSTANTIATE_TEST_SUITE_P(Functionals, XcGradientCases, ::testing::ValuesIn(kCases));

// The weight term alone: sum of fixed point values times the derivatives of
// the weights, against differences of the weights of grid_xc_weights.
TEST_F(XcGradient, WeightTermMatchesDifferencesOfTheWeights) {
  for (int type : {GRID_PARTITION_NEW, GRID_PARTITION_OLD, GRID_PARTITION_B4}) {
    test::init_runtime(256, 256);
    System S(kWater, 5, 5, type);
    const Vec e = xc_grad_test::point_values(S);
    const Vec G = xc_grad_test::weight_term(S, e);
    const Vec N =
        xc_grad_test::numeric_gradient(S, [&] { return xc_grad_test::weighted_sum(S, e); });
    expect_gradient(G, N, 1e-8, std::string("weights ") + type_name(type));
  }
}

// ---------------------------------------------------------------------------
// The other fitted members.

// Density blocks of a point for the functional: the gradient part dropped
// for a local functional, as the loops pass it.
void blocks_for(const functional_rec& f, double* out, const double* in) {
  out[0] = in[0];
  for (int q = 1; q < 4; ++q) out[q] = f.xc_type > 0 ? in[q] : 0.0;
}

struct MemberCase {
  const char* functional;
  bool open;
};
const MemberCase kMemberCases[] = {{"LSD", false}, {"PBE", false}, {"PBE", true}, {"BLYP", true}};

// e(rho0) + v(rho0).rho1 + 1/4 rho2 f''(rho0) rho2 per set, against
// differences of the same energy summed point by point: on a grid whose
// atom frames turn with the geometry (built afresh at every displaced one;
// the frame term of the gradient), and on one whose frames are held from
// another geometry (none).
TEST_F(XcGradient, PerturbedMatchesDifferencesOfItsEnergy) {
  for (const MemberCase& c : kMemberCases) {
    test::init_runtime(256, 256);
    System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, GRID_PARTITION_NEW);
    const functional_rec f = xc_test::make_functional(c.functional);
    const int closed = c.open ? 0 : 1, g = f.xc_type > 0;
    // Perturbed densities of the size and shape of the density itself (the
    // kernel f'' grows where the density vanishes).
    Vec a1(S.nfit), b1(S.nfit), a2(S.nfit), b2(S.nfit);
    for (int k = 0; k < S.nfit; ++k) {
      a1[k] = 0.1 * S.ca[k] + 0.05 * S.cb[k] * std::sin(0.3 * k);
      b1[k] = 0.08 * S.cb[k] - 0.03 * S.ca[k] * std::cos(0.5 * k);
      a2[k] = 0.2 * S.ca[k] * std::cos(0.7 * k);
      b2[k] = 0.15 * S.cb[k] * std::sin(0.4 * k + 1.0);
    }
    const Vec& b0 = closed ? S.ca : S.cb;
    bool turning = true;
    auto energy = [&] {
      if (turning) xc_grad_test::orient_frames(S);
      std::vector<const double*> v = {S.ca.data(), b0.data(), a1.data(),
                                      (closed ? a1 : b1).data(), a2.data(),
                                      (closed ? a2 : b2).data()};
      return xc_grad_test::point_energy(S, v, [&](const double* const* r) {
        double x[6][4];
        for (int k = 0; k < 6; ++k) blocks_for(f, x[k], r[k]);
        xc_deriv_blocks d;
        double ex = 0.0, ec = 0.0;
        xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr,
                           nullptr, nullptr, x[0], x[1], &f, 2);
        double e = ex + ec;
        xc_response_energy_point(&e, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, x[2], x[3], x[4], x[5],
                                 g);
        return e;
      });
    };
    // The hydroxyl's frames are undetermined about its axis, so only held
    // ones are differentiable there.
    for (const bool turn : {true, false}) {
      if (turn && c.open) continue;
      turning = turn;
      Vec held(S.mol->coords, S.mol->coords + 3 * S.natom);
      held[1] += 1e-4;
      xc_grad_test::orient_frames(S, turn ? nullptr : held.data());
      Vec G(3 * S.natom, 0.0);
      grid_xc_gradient_perturbed(S.mol, S.fit, S.grid, S.ca.data(), b0.data(), a1.data(),
                                 b1.data(), a2.data(), b2.data(), S.ref.data(), G.data(), f, 1,
                                 closed);
      // The kernel's steep density derivatives where the fitted density nears
      // zero (the screen's switch) need the shorter step.
      expect_gradient(G, xc_grad_test::numeric_gradient(S, energy, 2e-5), 1e-8,
                      std::string("perturbed ") + c.functional + (turn ? " turning" : " held"));
    }
    xc_grad_test::orient_frames(S);
  }
}

// The functional expanded to first and second order about the reference
// density: against differences of the expanded energy. Eight expansions,
// each differenced along every coordinate: on 50 points a shell (the
// gradient is exact for any grid).
TEST_F(XcGradient, TaylorMatchesDifferencesOfTheExpandedEnergy) {
  for (const MemberCase& c : kMemberCases)
    for (int q : {1, 2}) {
      test::init_runtime(256, 256);
      System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, GRID_PARTITION_OLD, 14, 50);
      functional_rec f = xc_test::make_functional(c.functional);
      f.variant = q;
      const int closed = c.open ? 0 : 1, g = f.xc_type > 0;
      // Reference: the total fitted density shared by the spins; deviations
      // of each spin from it.
      Vec r(S.nfit), da(S.nfit), db(S.nfit);
      for (int k = 0; k < S.nfit; ++k) {
        r[k] = 0.5 * (S.ca[k] + S.cb[k]) + 0.02 * S.ref[k];
        da[k] = S.ca[k] - r[k];
        db[k] = (closed ? S.ca[k] : S.cb[k]) - r[k];
      }
      S.ref = r;  // the partition reference as well
      auto energy = [&] {
        return xc_grad_test::point_energy(
            S, {r.data(), da.data(), db.data()}, [&](const double* const* x) {
              double rr[4], a[4], b[4];
              blocks_for(f, rr, x[0]);
              blocks_for(f, a, x[1]);
              blocks_for(f, b, x[2]);
              xc_deriv_blocks d;
              double ex = 0.0, ec = 0.0, de = 0.0, pa[4], pb[4], ua[4], ub[4];
              xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa,
                                 d.d3aab, d.d3abb, d.d3bbb, rr, rr, &f, q + 1);
              grid_xc_taylor_point_d1(&de, pa, pb, ua, ub, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb,
                                      d.d3aaa, d.d3aab, d.d3abb, d.d3bbb, a, b, g, q);
              return ex + ec + de;
            });
      };
      Vec G(3 * S.natom, 0.0);
      grid_xc_gradient_taylor(S.mol, S.fit, S.grid, da.data(), db.data(), r.data(), G.data(), f,
                              closed);
      expect_gradient(G, xc_grad_test::numeric_gradient(S, energy), 1e-8,
                      std::string("taylor ") + c.functional + " q=" + std::to_string(q));
    }
}

// Expanded energy of the point step: p is its derivative with respect to
// the deviations, u with respect to the alpha reference density (central
// differences of the expansion with the functional re-evaluated).
TEST(XcGradientPoints, TaylorPointPotentialsAreDerivatives) {
  for (const char* name : {"LSD", "PBE", "BLYP"})
    for (int q : {1, 2}) {
      const functional_rec f = xc_test::make_functional(name);
      const int g = f.xc_type > 0, nc = g ? 4 : 1;
      const double r0[4] = {0.31, 0.12, -0.2, 0.05}, d0a[4] = {0.02, -0.01, 0.015, 0.01},
                   d0b[4] = {-0.015, 0.012, 0.01, -0.02};
      // Expanded energy density at reference (ra, rb) and deviations.
      auto E = [&](const double* ra, const double* rb, const double* da, const double* db) {
        xc_deriv_blocks d;
        double ex, ec, de, pa[4], pb[4], ua[4], ub[4];
        xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab,
                           d.d3abb, d.d3bbb, ra, rb, &f, q + 1);
        grid_xc_taylor_point_d1(&de, pa, pb, ua, ub, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb,
                                d.d3aaa, d.d3aab, d.d3abb, d.d3bbb, da, db, g, q);
        return ex + ec + de;
      };
      xc_deriv_blocks d;
      double ex, ec, de, pa[4], pb[4], ua[4], ub[4];
      xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab,
                         d.d3abb, d.d3bbb, r0, r0, &f, q + 1);
      grid_xc_taylor_point_d1(&de, pa, pb, ua, ub, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa,
                              d.d3aab, d.d3abb, d.d3bbb, d0a, d0b, g, q);
      for (int k = 0; k < nc; ++k) {
        const double h = 1e-5;
        auto shifted = [&](int which, double t) {
          double ra[4], da[4], db[4];
          for (int j = 0; j < 4; ++j) {
            ra[j] = r0[j] + (which == 0 && j == k ? t : 0.0);
            da[j] = d0a[j] + (which == 1 && j == k ? t : 0.0);
            db[j] = d0b[j] + (which == 2 && j == k ? t : 0.0);
          }
          return E(ra, r0, da, db);
        };
        auto diff = [&](int which) {
          return test::central_difference([&](double t) { return shifted(which, t); }, 0.0, h);
        };
        const std::string what = std::string(name) + " q=" + std::to_string(q) + " k=" +
                                 std::to_string(k);
        EXPECT_NEAR(pa[k], diff(1), 1e-7 * (1.0 + std::fabs(pa[k]))) << what;
        EXPECT_NEAR(pb[k], diff(2), 1e-7 * (1.0 + std::fabs(pb[k]))) << what;
        EXPECT_NEAR(ua[k], diff(0), 1e-6 * (1.0 + std::fabs(ua[k]))) << what;
      }
    }
}

// ---------------------------------------------------------------------------
// Conventions of the fitted loop.

// Sets are independent blocks; nsets 0 changes nothing; the gradient is
// added to what the array holds; a closed shell equals the open-shell call
// with equal spins.
TEST_F(XcGradient, SetsAddAndClosedShell) {
  System S(kWater, 5, 5, GRID_PARTITION_NEW);
  const functional_rec f = xc_test::make_functional("PBE");
  const int N = 3 * S.natom;
  Vec one(N, 0.0), two(N, 0.0);
  grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), one.data(), f, 1,
                   0);
  grid_xc_gradient(S.mol, S.fit, S.grid, S.cb.data(), S.ca.data(), S.ref.data(), two.data(), f, 1,
                   0);
  Vec ca2(S.ca), cb2(S.cb);
  ca2.insert(ca2.end(), S.cb.begin(), S.cb.end());
  cb2.insert(cb2.end(), S.ca.begin(), S.ca.end());
  Vec both(2 * N, 1.0);
  grid_xc_gradient(S.mol, S.fit, S.grid, ca2.data(), cb2.data(), S.ref.data(), both.data(), f, 2,
                   0);
  for (int x = 0; x < N; ++x) {
    EXPECT_NEAR(both[x], 1.0 + one[x], 1e-13) << x;
    EXPECT_NEAR(both[N + x], 1.0 + two[x], 1e-13) << x;
  }
  Vec keep(N, 0.25);
  grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), keep.data(), f,
                   0, 0);
  for (double x : keep) EXPECT_EQ(x, 0.25);
  Vec closed(N, 0.0), open(N, 0.0);
  grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), nullptr, S.ref.data(), closed.data(), f, 1,
                   1);
  grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), S.ca.data(), S.ref.data(), open.data(), f, 1,
                   0);
  for (int x = 0; x < N; ++x) EXPECT_NEAR(closed[x], open[x], 1e-13) << x;
  Vec orb_closed(N, 0.0), orb_open(N, 0.0);
  grid_xc_gradient_orbital(orb_closed.data(), S.Da.data(), nullptr, S.basis, S.grid, &f, 1);
  grid_xc_gradient_orbital(orb_open.data(), S.Da.data(), S.Da.data(), S.basis, S.grid, &f, 0);
  for (int x = 0; x < N; ++x) EXPECT_NEAR(orb_closed[x], orb_open[x], 1e-13) << x;
}

// A single atom: every point's near list holds only its owner, so the
// gradient is exactly zero.
TEST_F(XcGradient, SingleAtomHasNoGradient) {
  for (int type : {GRID_PARTITION_NEW, GRID_PARTITION_OLD, GRID_PARTITION_B4}) {
    test::init_runtime(256, 256);
    System S({{8, 0.1, -0.2, 0.3}}, 5, 3, type);
    const functional_rec f = xc_test::make_functional("PBE");
    Vec G(3, 0.0), H(3, 0.0);
    grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), G.data(), f, 1,
                     0);
    grid_xc_gradient_orbital(H.data(), S.Da.data(), S.Db.data(), S.basis, S.grid, &f, 0);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(G[c], 0.0) << type;
      EXPECT_EQ(H[c], 0.0) << type;
    }
  }
}

// The density-matrix derivative loops refuse the expansion functionals of
// nonzero type with a message.
TEST(XcGradientRefusal, ExpansionFunctionalStopsTheRun) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(64, 64);
    System S(kHydroxyl, 5, 4, GRID_PARTITION_NEW);
    functional_rec f = xc_test::make_functional("PBE");
    f.poly_flag = 1;
    Vec G(6, 0.0);
    grid_xc_gradient_orbital(G.data(), S.Da.data(), S.Db.data(), S.basis, S.grid, &f, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("XC gradient: functional type 1 (expansion flag 1) is not supported"),
            std::string::npos)
      << r.out;
}

} // namespace
}  // namespace xc_gradient_test
} // namespace talvero
