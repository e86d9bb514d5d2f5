// Coulomb interaction of shell charges over a far-pair list: the potential
// is the derivative of the energy by the charges and the gradient that by
// the positions (central differences); an unlisted pair and the diagonal
// entry take no part; the -1/r^6 pair terms over the same list differ.
#include "models/qm_scale/qm_far_charges.hpp"

#include "models/qm_large/qm_terms_pairs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_far_charges_test {

using Vec = std::vector<double>;

const Vec POS = {0.0, 0.0, 0.0, 3.1, 0.4, -0.2, -1.0, 2.7, 1.5, 0.6, -2.2, 3.3};
const Vec Q = {0.4, -0.7, 0.25, 1.1};
// Lower list with diagonal entries; the pair (3, 0) is left out.
const std::vector<int> COLS = {0, 0, 1, 0, 1, 2, 1, 2, 3}, ROWS = {0, 1, 3, 6, 9};
constexpr int N = 4;

double energy(const Vec& x, const Vec& c) {
  double e = 0.0;
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < i; ++k) {
      if (i == 3 && k == 0) continue;
      e += c[i] * c[k] / std::sqrt((x[3 * i] - x[3 * k]) * (x[3 * i] - x[3 * k]) +
                                   (x[3 * i + 1] - x[3 * k + 1]) * (x[3 * i + 1] - x[3 * k + 1]) +
                                   (x[3 * i + 2] - x[3 * k + 2]) * (x[3 * i + 2] - x[3 * k + 2]));
    }
  return e;
}

TEST(QmFarCharges, PotentialAndGradientAreDerivativesOfTheCoulombEnergy) {
  Vec v(N, 0.0), g(3 * N, 0.0);
  qm_far_charge_potential(v.data(), Q.data(), POS.data(), COLS.data(), ROWS.data(), N);
  qm_far_charge_gradient(g.data(), Q.data(), POS.data(), COLS.data(), ROWS.data(), N);
  const double h = 1e-5;
  for (int i = 0; i < N; ++i) {
    Vec cp = Q, cm = Q;
    cp[i] += h;
    cm[i] -= h;
    EXPECT_NEAR(v[i], (energy(POS, cp) - energy(POS, cm)) / (2 * h), 1e-9) << i;
  }
  for (int k = 0; k < 3 * N; ++k) {
    Vec xp = POS, xm = POS;
    xp[k] += h;
    xm[k] -= h;
    EXPECT_NEAR(g[k], (energy(xp, Q) - energy(xm, Q)) / (2 * h), 1e-9) << k;
  }
  // Not the -1/r^6 potential of the pair terms.
  Vec v6(N, 0.0);
  oos_pair_r6_potential(v6.data(), Q.data(), POS.data(), COLS.data(), ROWS.data(), N);
  EXPECT_GT(std::fabs(v6[1] - v[1]), 1e-3);
}

} // namespace qm_far_charges_test
} // namespace talvero
