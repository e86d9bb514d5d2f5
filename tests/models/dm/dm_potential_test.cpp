// The potential of model charges and moments at points: closed forms, and a
// rank-1 moment against the potential of a close pair of charges.
#include "models/dm/dm_potential.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace dm_potential_test {
namespace {

TEST(DmModelPotential, ChargesAndMoments) {
  const double R[3] = {0.3, -0.1, 0.5};
  const double P[6] = {0.3, -0.1, 2.5, 1.4, 0.9, -0.8};
  double V[2];
  // A unit charge at distance 2.
  const double one[1] = {1.0}, none[1] = {0.0}, zm[3] = {1.0, 0.0, 0.0};
  const int k0[1] = {0}, k1[1] = {1};
  dm_model_potential(V, P, R, one, none, k0, 1, 1);
  EXPECT_NEAR(V[0], -0.5, 1e-15);
  // The z component of a rank-1 moment, point 2 bohr above the atom.
  dm_model_potential(V, P, R, none, zm, k1, 1, 1);
  EXPECT_NEAR(V[0], -std::sqrt(3.0) / 4, 1e-15);
  EXPECT_NEAR(V[0], -0.4330127, 1e-7);
  // A rank-1 moment m (z, x, y) is the dipole sqrt(3) m: against charges
  // +-q at R +- (h/2) e with q h = sqrt(3) |m|, e along m. A second atom of
  // rank 0 before it keeps the moment offsets honest.
  const double mz = 0.4, mx = -0.7, my = 0.2;
  const double Rs[6] = {5.0, 5.0, 5.0, R[0], R[1], R[2]};
  const double xs[2] = {0.0, 0.0}, ms[3] = {mz, mx, my};
  const int ks[2] = {0, 1};
  dm_model_potential(V, P, Rs, xs, ms, ks, 2, 2);
  const double norm = std::sqrt(mx * mx + my * my + mz * mz), e[3] = {mx / norm, my / norm, mz / norm};
  const double h = 1e-4, q = std::sqrt(3.0) * norm / h;
  for (int p = 0; p < 2; ++p) {
    double v = 0;
    for (int sgn : {1, -1}) {
      double d2 = 0;
      for (int c = 0; c < 3; ++c) {
        const double d = P[3 * p + c] - (R[c] + sgn * 0.5 * h * e[c]);
        d2 += d * d;
      }
      v -= sgn * q / std::sqrt(d2);
    }
    EXPECT_NEAR(V[p], v, 1e-7 * (1 + std::fabs(v))) << p;
  }
}

} // namespace
}  // namespace dm_potential_test
} // namespace talvero
