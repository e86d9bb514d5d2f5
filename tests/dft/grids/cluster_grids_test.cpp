// Private cluster grids: the Lebedev order ladder, the smooth partition
// weight, Gaussian integrals on the laid-out points, XC integration over an
// explicit point list against the molecular-grid loop on the same points, and
// the cluster energy against molecular grids of growing size.
#include "dft/grids/cluster_grids.hpp"

#include "../xc_integration_support.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace cluster_grids_test {
namespace {

using xc_test::System;

TEST(ClusterGrids, LadderStartsAndEveryLadderOrderHasARule) {
  const int start[6][2] = {{0, 5}, {1, 5}, {2, 11}, {3, 11}, {4, 17}, {5, 17}};
  for (const auto& s : start) EXPECT_EQ(grid_ladder_start_order(s[0]), s[1]) << s[0];
  for (int o0 : {5, 11, 17})
    for (int o = o0; o <= 131; o += 6) EXPECT_GT(grid_lebedev_count(o), 0) << o;
  EXPECT_EQ(grid_lebedev_count(131), 5810);
}

TEST(ClusterGrids, SmoothPartitionSharesSumToOneAndAreExactOnCentres) {
  test::init_runtime(64, 4);
  const double centres[9] = {0.0, 0.0, 0.0, 1.4, 0.0, 0.0, 0.3, 1.1, -0.5};
  double w = -1.0;
  EXPECT_EQ(grid_smooth_partition_weight(&w, centres + 3, centres, 2, 1, 3), 1.0);
  EXPECT_EQ(grid_smooth_partition_weight(&w, centres + 3, centres, 2, 0, 3), 0.0);
  EXPECT_EQ(w, 0.0);
  // A point near the molecule and one far from every centre (where every
  // unscaled share underflows).
  const double near[3] = {0.4, -0.2, 0.7}, far[3] = {40.0, 25.0, -30.0};
  for (const double* p : {near, far}) {
    double sum = 0.0;
    for (int own = 0; own < 3; ++own) {
      const double s = grid_smooth_partition_weight(&w, p, centres, 2, own, 3);
      EXPECT_TRUE(std::isfinite(s));
      EXPECT_GE(s, 0.0);
      sum += s;
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
  }
  // One centre: the point's share is 1; p = 0 is the plain 1/d factor.
  const double q[3] = {0.5, 0.5, 0.5};
  EXPECT_DOUBLE_EQ(grid_smooth_partition_weight(&w, q, centres, 3, 0, 1), 1.0);
  const double d0 = 0.75, d1 = 0.81 + 0.25 + 0.25;
  EXPECT_NEAR(grid_smooth_partition_weight(&w, q, centres, 0, 0, 2),
              std::exp(-d0) / d0 / (std::exp(-d0) / d0 + std::exp(-d1) / d1), 1e-15);
}

TEST(ClusterGrids, AdaptiveCountsAndLaidOutPointsIntegrateGaussians) {
  test::init_runtime(64, 4);
  System S(xc_test::two_atom_coords(), {{{0, {{0.8, 1.0}}}, {1, {{0.5, 1.0}}}}}, 4, 6, 6, 2.0);
  const int nrad = 60;
  std::vector<double> frames(18);
  std::vector<int> counts(2 * nrad);
  int total = 0;
  // Tolerance never met: every shell ends at the largest rule.
  grid_adaptive_shell_orders(frames.data(), counts.data(), &total, S.fit, 2, -1.0, 3.0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(counts[j], 5810);
  EXPECT_EQ(total, 4 * 5810);
  // Tolerance always met: every shell stays at the first rule (order 5).
  grid_adaptive_shell_orders(frames.data(), counts.data(), &total, S.fit, nrad, 1e3, 3.0);
  for (int c : std::vector<int>(counts.begin(), counts.end())) EXPECT_EQ(c, 14);

  grid_adaptive_shell_orders(frames.data(), counts.data(), &total, S.fit, nrad, 1e-10, 3.0);
  EXPECT_GT(total, 2 * nrad * 14);
  std::vector<double> w(total), xyz(3 * total);
  grid_points_and_weights(w.data(), xyz.data(), S.coords.data(), frames.data(), counts.data(),
                          nrad, 3.0, 2);
  // exp(-a |r - A|^2) + (x - B_x) exp(-b |r - B|^2): (pi/a)^(3/2) + 0.
  const double a = 0.9, b = 0.6, pi = std::numbers::pi;
  const double* A = S.coords.data();
  const double* B = S.coords.data() + 3;
  double sum = 0.0, odd = 0.0;
  for (int p = 0; p < total; ++p) {
    const double* x = xyz.data() + 3 * p;
    double ra = 0.0, rb = 0.0;
    for (int d = 0; d < 3; ++d) {
      ra += (x[d] - A[d]) * (x[d] - A[d]);
      rb += (x[d] - B[d]) * (x[d] - B[d]);
    }
    sum += w[p] * std::exp(-a * ra);
    odd += w[p] * (x[0] - B[0]) * std::exp(-b * rb);
  }
  EXPECT_NEAR(sum, std::pow(pi / a, 1.5), 1e-8);
  EXPECT_NEAR(odd, 0.0, 1e-7);

  // One atom: the identity frame, and partition weights of 1 (the weights
  // are the bare quadrature weights, which integrate r^2 exp(-r^2)).
  System one({0.2, 0.1, -0.3}, {{{0, {{0.8, 1.0}}}}}, 4, 6, 6, 2.0);
  grid_adaptive_shell_orders(frames.data(), counts.data(), &total, one.fit, nrad, 1e-10, 3.0);
  for (int q = 0; q < 9; ++q) EXPECT_DOUBLE_EQ(frames[q], q % 4 == 0 ? 1.0 : 0.0) << q;
  w.resize(total);
  xyz.resize(3 * total);
  grid_points_and_weights(w.data(), xyz.data(), one.coords.data(), frames.data(), counts.data(),
                          nrad, 3.0, 1);
  double r2 = 0.0;
  for (int p = 0; p < total; ++p) {
    double d2 = 0.0;
    for (int d = 0; d < 3; ++d) d2 += std::pow(xyz[3 * p + d] - one.coords[d], 2);
    r2 += w[p] * d2 * std::exp(-d2);
  }
  EXPECT_NEAR(r2, 1.5 * std::pow(pi, 1.5), 1e-9);
}

// Every point of point set 0 of the system's grid with its weight.
void all_points(System& S, std::vector<double>& xyz, std::vector<double>& w) {
  bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[0]);
  grid_walk_rec walk;
  grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      for (int d = 0; d < 3; ++d) xyz.push_back(walk.xyz[3 * k + d]);
      w.push_back(S.W[0][walk.offset + k]);
    }
  grid_walk_end(&walk);
}

// Energy and alpha potential of the closed-shell density c on the system's
// molecular grid.
double molecular(System& S, const functional_rec& f, const std::vector<double>& c,
                 std::vector<double>& v) {
  std::vector<double> vb(S.nfit);
  double ex = 0.0, ec = 0.0;
  v.assign(S.nfit, 0.0);
  grid_xc_energy_potential(&S.mol, S.fit, S.grid, S.W[0].data(), c.data(), c.data(), v.data(),
                           vb.data(), &ex, &ec, f, 1, 1, 1);
  return ex + ec;
}

TEST(ClusterGrids, PointListEnergyMatchesTheMolecularLoopOnTheSamePoints) {
  test::init_runtime(64, 4);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 16, 50, 26, 2.0);
  const std::vector<double> c = xc_test::coefficients(S.fit, 2);
  std::vector<double> xyz, w;
  all_points(S, xyz, w);
  for (const char* name : {"S", "PBE"}) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    std::vector<double> v_mol, v(S.nfit, 7.0);
    const double e_mol = molecular(S, f, c, v_mol);
    double e = 7.0;
    grid_xc_points_energy(&e, v.data(), c.data(), S.fit, w.data(), xyz.data(), &f,
                          static_cast<int>(w.size()));
    EXPECT_NEAR(e, e_mol, 1e-11 * std::fabs(e_mol));
    for (int k = 0; k < S.nfit; ++k) EXPECT_NEAR(v[k], v_mol[k], 1e-11) << k;
  }
}

// Energy and potential of c on a private grid of the system's atoms with
// nrad shells (scale 7) and adaptive orders to the given tolerance.
double private_grid(System& S, const functional_rec& f, const std::vector<double>& c, int nrad,
                    double tolerance, std::vector<double>& v) {
  std::vector<double> frames(9 * S.mol.natom);
  std::vector<int> counts(S.mol.natom * nrad);
  int total = 0;
  grid_adaptive_shell_orders(frames.data(), counts.data(), &total, S.fit, nrad, tolerance, 7.0);
  std::vector<double> w(total), xyz(3 * total);
  grid_points_and_weights(w.data(), xyz.data(), S.coords.data(), frames.data(), counts.data(),
                          nrad, 7.0, S.mol.natom);
  double e = 0.0;
  v.assign(S.nfit, 0.0);
  grid_xc_points_energy(&e, v.data(), c.data(), S.fit, w.data(), xyz.data(), &f, total);
  return e;
}

TEST(ClusterGrids, ClusterEnergyApproachesTheMolecularGridLimit) {
  test::init_runtime(64, 4);
  const functional_rec f = xc_test::make_functional("PBE");
  const auto coords = xc_test::two_atom_coords();
  // The molecular grid limit: 200 shells of 590 points per atom (larger
  // grids change the energy by less than 1e-11).
  System S(coords, xc_test::two_atom_sets(), 200, 590, 6, 7.0);
  const std::vector<double> c = xc_test::coefficients(S.fit, 1);
  std::vector<double> v_mol;
  const double e_mol = molecular(S, f, c, v_mol);

  // The cluster grid is the private grid of 80 shells at tolerance 1e-8.
  double e = 0.0;
  std::vector<double> v(S.nfit), v_own;
  grid_xc_cluster_energy(&e, v.data(), c.data(), S.fit->sets[0], S.fit->sets[1], nullptr,
                         nullptr, coords.data(), coords.data() + 3, nullptr, nullptr, &f);
  EXPECT_NEAR(e, private_grid(S, f, c, 80, 1e-8, v_own), 1e-12 * std::fabs(e));
  for (int k = 0; k < S.nfit; ++k) EXPECT_NEAR(v[k], v_own[k], 1e-12 * std::fabs(v[k])) << k;
  EXPECT_NEAR(e, e_mol, 2e-7 * std::fabs(e_mol));

  // Private grids grown by the angular tolerance approach the limit.
  double previous = HUGE_VAL;
  for (double tolerance : {1e-8, 1e-10, 1e-12}) {
    const double err = std::fabs(private_grid(S, f, c, 120, tolerance, v) - e_mol);
    std::printf("private grid, tolerance %g: |E - E_molecular| = %.2e\n", tolerance, err);
    EXPECT_LT(err, previous);
    previous = err;
  }
  // The small-density screen's switch near zero density (the far tails)
  // leaves 2.2e-7 between the two grids' limits.
  EXPECT_LT(previous, 3e-7);
  for (int k = 0; k < S.nfit; ++k) EXPECT_NEAR(v[k], v_mol[k], 1e-6 * std::fabs(v_mol[k])) << k;
}

} // namespace
}  // namespace cluster_grids_test
} // namespace talvero
