// Exchange-correlation nuclear gradients against central differences of the
// energies the program computes (the fitted-density energy of the DFT SCF
// and the density-matrix energy, with fit coefficients or density matrices
// held fixed), for local and gradient-corrected functionals, closed and
// open shells and the three partition kinds; the weight-derivative term
// alone against differences of the weights; translational invariance; the
// block loop against the point-by-point step list.
#include "dft/xc_gradient.hpp"

#include "dft/grid_weights.hpp"
#include "dft/molecular_grid.hpp"
#include "dft/partition_weights.hpp"
#include "dft/xc_contractions.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "xc_gradient_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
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

} // namespace
} // namespace talvero
