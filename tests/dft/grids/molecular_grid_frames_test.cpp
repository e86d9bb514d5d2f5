// The turn of the grid's atom frames with the geometry: a model energy
// summed over frame-fixed points of every atom, E(R) = sum_a sum_p
// phi(R_a + F_a(R) u_p), differentiated as the grid gradients do (points
// carried rigidly by their atom, plus the frame term from each atom's
// torque) against central differences of E with the frames rebuilt at
// every geometry; and the check that tells turning frames from held ones.
#include "dft/grids/molecular_grid.hpp"
#include "molecule/grid_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace molecular_grid_frames_test {
namespace {

// Smooth model integrand: a sum of Gaussians.
struct Field {
  std::vector<double> centres{0.3, -0.2, 0.5, -1.1, 0.8, -0.3, 0.9, 1.2, 1.4, 2.0, -1.0, 0.2};
  std::vector<double> exps{0.9, 0.5, 1.3, 0.35};
  double value(const double* r, double* grad) const {
    double v = 0.0;
    if (grad) grad[0] = grad[1] = grad[2] = 0.0;
    for (std::size_t k = 0; k < exps.size(); ++k) {
      const double* c = &centres[3 * k];
      const double d[3] = {r[0] - c[0], r[1] - c[1], r[2] - c[2]};
      const double g = std::exp(-exps[k] * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
      v += g;
      if (grad)
        for (int i = 0; i < 3; ++i) grad[i] += -2.0 * exps[k] * d[i] * g;
    }
    return v;
  }
};

// Points of the octahedral group (axes and cube corners), as a Lebedev
// rule's: the frame's sign and order conventions leave them in place.
const std::vector<double> kUnit = [] {
  std::vector<double> u;
  for (int k = 0; k < 3; ++k)
    for (double s : {0.8, -0.8}) {
      double x[3] = {0.0, 0.0, 0.0};
      x[k] = s;
      u.insert(u.end(), x, x + 3);
    }
  for (double a : {0.6, -0.6})
    for (double b : {0.6, -0.6})
      for (double c : {0.6, -0.6}) u.insert(u.end(), {a, b, c});
  return u;
}();

double energy(const Field& f, const std::vector<double>& R, std::vector<double>* G) {
  const int n = static_cast<int>(R.size() / 3);
  std::vector<double> torque(3 * n, 0.0);
  if (G) G->assign(3 * n, 0.0);
  double E = 0.0;
  for (int a = 0; a < n; ++a) {
    double F[9];
    grid_atom_orientation(F, R.data(), a, n, 0.0);
    const double* A = &R[3 * a];
    for (std::size_t p = 0; p < kUnit.size() / 3; ++p) {
      const double* u = &kUnit[3 * p];
      double x[3], g[3];
      for (int k = 0; k < 3; ++k) x[k] = A[k] + F[k] * u[0] + F[3 + k] * u[1] + F[6 + k] * u[2];
      E += f.value(x, g);
      if (!G) continue;
      const double r[3] = {x[0] - A[0], x[1] - A[1], x[2] - A[2]};
      for (int k = 0; k < 3; ++k) (*G)[3 * a + k] += g[k];
      torque[3 * a] += r[1] * g[2] - r[2] * g[1];
      torque[3 * a + 1] += r[2] * g[0] - r[0] * g[2];
      torque[3 * a + 2] += r[0] * g[1] - r[1] * g[0];
    }
  }
  if (G) grid_orientation_gradient(G->data(), R.data(), n, torque.data());
  return E;
}

TEST(AtomFrameTurn, TurningFramesGiveTheDerivativeOfTheEnergy) {
  const Field f;
  const std::vector<std::vector<double>> molecules = {
      {0.0, 0.0, 0.2, 0.1, 1.5, -0.9, -0.2, -1.45, -1.0},                  // bent triatomic
      {0.0, 0.0, 0.0, 1.9, 0.3, 0.1, -0.5, 1.7, 0.4, 0.2, -0.6, 1.8},       // four atoms
  };
  for (const auto& R0 : molecules) {
    std::vector<double> G;
    energy(f, R0, &G);
    // Fourth-order central differences.
    const double h = 1e-4;
    double worst = 0.0;
    for (std::size_t i = 0; i < R0.size(); ++i) {
      auto e = [&](double d) {
        std::vector<double> R = R0;
        R[i] += d;
        return energy(f, R, nullptr);
      };
      const double fd = (8.0 * (e(h) - e(-h)) - (e(2 * h) - e(-2 * h))) / (12.0 * h);
      worst = std::max(worst, std::fabs(G[i] - fd));
    }
    EXPECT_LT(worst, 1e-8) << R0.size() / 3 << " atoms";
  }
}

// Turning atoms and field together leaves E unchanged (the frames are
// built from the relative positions), so the torques of the nuclear and
// the field-centre derivatives cancel: sum_a R_a x G_a + sum_k c_k x
// dE/dc_k = 0. Without the frame term the atoms' part misses the turn.
TEST(AtomFrameTurn, TurningEverythingLeavesNoTorque) {
  const std::vector<double> R0 = {0.0, 0.0, 0.0, 1.9, 0.3, 0.1, -0.5, 1.7, 0.4, 0.2, -0.6, 1.8};
  const Field f;
  std::vector<double> G;
  energy(f, R0, &G);
  auto add_cross = [](double* t, const double* r, const double* q) {
    t[0] += r[1] * q[2] - r[2] * q[1];
    t[1] += r[2] * q[0] - r[0] * q[2];
    t[2] += r[0] * q[1] - r[1] * q[0];
  };
  double t[3] = {0, 0, 0};
  for (std::size_t a = 0; a < R0.size() / 3; ++a) add_cross(t, &R0[3 * a], &G[3 * a]);
  const double h = 1e-5;
  for (std::size_t k = 0; k < f.exps.size(); ++k) {
    double dc[3];
    for (int i = 0; i < 3; ++i) {
      Field fp = f, fm = f;
      fp.centres[3 * k + i] += h;
      fm.centres[3 * k + i] -= h;
      dc[i] = (energy(fp, R0, nullptr) - energy(fm, R0, nullptr)) / (2 * h);
    }
    add_cross(t, &f.centres[3 * k], dc);
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], 0.0, 1e-8) << k;
}

// Equal moments (a symmetric top's axis atom) leave the frame undetermined
// in their plane: the term stays finite there.
TEST(AtomFrameTurn, DegenerateMomentsGiveFiniteTerms) {
  const double c = std::cos(2.0 * std::numbers::pi / 3.0),
               s = std::sin(2.0 * std::numbers::pi / 3.0);
  const std::vector<double> R = {0.0, 0.0, 0.3, 1.8, 0.0, -0.4, 1.8 * c, 1.8 * s, -0.4,
                                 1.8 * c, -1.8 * s, -0.4};
  const double torque[12] = {1e-3, -2e-3, 5e-4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<double> G(12, 0.0);
  grid_orientation_gradient(G.data(), R.data(), 4, torque);
  for (double g : G) {
    EXPECT_TRUE(std::isfinite(g));
    EXPECT_LT(std::fabs(g), 1e-2);
  }
}

TEST(AtomFrameTurn, HeldFramesAreToldFromTurningOnes) {
  std::vector<double> R = {0.0, 0.0, 0.2, 0.1, 1.5, -0.9, -0.2, -1.45, -1.0};
  std::vector<double> frames(27);
  for (int a = 0; a < 3; ++a) grid_atom_orientation(&frames[9 * a], R.data(), a, 3, 0.0);
  grid_rec g{};
  g.natom = 3;
  g.orientation = frames.data();
  EXPECT_EQ(grid_frames_follow(&g, R.data()), 1);
  R[4] += 1e-3;
  EXPECT_EQ(grid_frames_follow(&g, R.data()), 0);
}

} // namespace
} // namespace molecular_grid_frames_test
} // namespace talvero
