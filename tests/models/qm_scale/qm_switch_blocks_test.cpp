// The distance switch of block matrices: the factors at the edges and the
// middle of the switching zone, the penalty energy with its half weight on
// the atom diagonal, and both gradient forms against central differences.
#include "models/qm_scale/qm_switch_blocks.hpp"

#include "numeric/kernels/damping_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_switch_blocks_test {

using Vec = std::vector<double>;

// Two atoms with 2 and 1 functions; the lower pattern (0,0), (1,0), (1,1).
const std::vector<int> OFF = {0, 2, 3}, COLS = {0, 0, 1}, ROWS = {0, 1, 3};
const Vec RADII = {1.5, 2.0};

struct store {
  Vec data;
  std::vector<double*> table;
  explicit store(const Vec& values) : data(values) {
    table = {data.data(), data.data() + 4, data.data() + 6};
  }
  double** get() { return table.data(); }
};

Vec coords_at(double r) { return {0.0, 0.0, 0.0, 0.6 * r, 0.0, 0.8 * r}; }

// The pair block after switching a block of ones in the given mode.
double switched_pair(double r, double w, int mode) {
  store b(Vec(7, 1.0));
  const Vec x = coords_at(r);
  qm_switch_blocks(b.get(), nullptr, nullptr, x.data(), RADII.data(), OFF.data(), w, 1.0, COLS.data(), ROWS.data(), 2,
                   mode);
  EXPECT_DOUBLE_EQ(b.data[0], mode >= 1 ? 1.0 : 1.0);  // diagonal blocks are never switched
  return b.data[4];
}

TEST(QmSwitchBlocks, FactorsAtTheEdgesAndTheMiddleOfTheZone) {
  const double w = 1.0, outer = 3.5;  // r_i + r_j
  struct Case {
    double r, tau;
  } cases[] = {{outer - w - 0.1, 1.0}, {outer - w, 1.0}, {outer - 0.5 * w, 0.5}, {outer, 0.0}, {outer + 1.0, 0.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(switched_pair(c.r, w, 1), c.tau, 1e-14) << c.r;
    // Penalty form without B2: sigma = 1 - tau added, nothing off the zone.
    EXPECT_NEAR(switched_pair(c.r, w, -1), c.r <= outer - w ? 1.0 : 1.0 + (1.0 - c.tau), 1e-14) << c.r;
  }
  // w = 0: nothing is switched.
  EXPECT_DOUBLE_EQ(switched_pair(outer + 1.0, 0.0, 1), 1.0);
  EXPECT_DOUBLE_EQ(switched_pair(outer + 1.0, 0.0, -1), 1.0);
}

TEST(QmSwitchBlocks, PenaltyEnergyAndItsGradient) {
  const double w = 1.2, c = 0.7, r = 3.1;
  const Vec B = {0.3, -0.2, 0.1, 0.5, 0.4, -0.6, 0.25};
  auto energy = [&](double rr, Vec* added) {
    store b1(Vec(7, 0.0)), b2(B);
    const Vec x = coords_at(rr);
    double e = 9.0;
    qm_switch_blocks(b1.get(), b2.get(), &e, x.data(), RADII.data(), OFF.data(), w, c, COLS.data(), ROWS.data(), 2, -1);
    if (added) *added = b1.data;
    return e;
  };
  Vec added;
  const double e = energy(r, &added);
  double s = 0.0;
  spf_smooth_step(&s, 0, 2.0 * (r - (3.5 - w)) / w - 1.0);
  const double sigma = 0.5 * (1.0 + s);
  EXPECT_NEAR(e, c * sigma * (0.4 * 0.4 + 0.6 * 0.6), 1e-14);
  EXPECT_NEAR(added[4], c * sigma * 0.4, 1e-14);
  EXPECT_DOUBLE_EQ(added[0], 0.0);
  // Gradient of E along the pair axis, both atoms.
  store b2(B);
  const Vec x = coords_at(r);
  Vec g(6, 0.0);
  qm_switch_blocks_gradient(g.data(), b2.get(), b2.get(), x.data(), RADII.data(), OFF.data(), w, c, COLS.data(),
                            ROWS.data(), 2, -1);
  const double h = 1e-5, fd = (energy(r + h, nullptr) - energy(r - h, nullptr)) / (2 * h);
  EXPECT_NEAR(g[3] * 0.6 + g[5] * 0.8, fd, 1e-8);
  EXPECT_NEAR(g[0] + g[3], 0.0, 1e-15);
}

TEST(QmSwitchBlocks, TruncationGradientOfTwoSwitchedBlocks) {
  // E = 2 c tau <B, C> on the pair: the gradient from the switched copies
  // of B and C (q = tau^2 <B, C>).
  const double w = 1.4, c = 1.3;
  const Vec B = {0.3, -0.2, 0.1, 0.5, 0.4, -0.6, 0.25}, C = {0.1, 0.2, -0.3, 0.4, -0.7, 0.9, 0.5};
  auto switched = [&](const Vec& v, double rr) {
    store s(v);
    const Vec x = coords_at(rr);
    qm_switch_blocks(s.get(), nullptr, nullptr, x.data(), RADII.data(), OFF.data(), w, 0.0, COLS.data(), ROWS.data(), 2,
                     1);
    return s.data;
  };
  auto energy = [&](double rr) {
    const Vec sb = switched(B, rr);
    double e = 0.0;
    for (int k = 4; k < 6; ++k) e += sb[k] * C[k];
    return 2.0 * c * e;
  };
  for (double r : {2.3, 2.9, 3.3}) {
    store sb(switched(B, r)), sc(switched(C, r));
    const Vec x = coords_at(r);
    Vec g(6, 0.0);
    qm_switch_blocks_gradient(g.data(), sb.get(), sc.get(), x.data(), RADII.data(), OFF.data(), w, c, COLS.data(),
                              ROWS.data(), 2, 1);
    const double h = 1e-5, fd = (energy(r + h) - energy(r - h)) / (2 * h);
    EXPECT_NEAR(g[3] * 0.6 + g[5] * 0.8, fd, 1e-8) << r;
  }
}

} // namespace qm_switch_blocks_test
} // namespace talvero
