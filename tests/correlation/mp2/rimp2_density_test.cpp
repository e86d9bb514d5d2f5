// The MO density assembly of the RI-MP2 gradient on small hand-made
// Lagrangians: the quotient formula and its threshold, the frozen-core
// block without threshold, the diagonals, the energy-weighted blocks and
// the right-hand side.
#include "correlation/mp2/rimp2_gradient.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace rimp2_density_test {
namespace {

TEST(RiMp2Density, AntisymmetricQuotient) {
  // X (3 x 3, column-major); orbitals 1 and 2 closer than the threshold.
  const std::vector<double> X = {1.0, 2.0, 3.0, 5.0, 7.0, 11.0, 13.0, 17.0, 19.0};
  const double e[3] = {-1.0, -0.5, -0.5 + 1e-8};
  std::vector<double> P(6, -1.0);
  ri_antisym_energy_quotient(P.data(), X.data(), e, 3, 1e-6);
  EXPECT_EQ(P[0], 0.0);
  EXPECT_EQ(P[2], 0.0);
  EXPECT_EQ(P[5], 0.0);
  EXPECT_DOUBLE_EQ(P[1], (5.0 - 2.0) / (2.0 * 0.5)); // (X(0,1) - X(1,0)) / 2 (e1 - e0)
  EXPECT_DOUBLE_EQ(P[3], (13.0 - 3.0) / (2.0 * (0.5 + 1e-8)));
  EXPECT_EQ(P[4], 0.0);                               // below the threshold
}

TEST(RiMp2Density, BlocksOfTheMoDensity) {
  // N = 4: one core orbital, one active, two virtual; L(p, q) = 10 p + q + 1.
  const int N = 4, nc = 1, no = 2;
  std::vector<double> L(N * N);
  for (int q = 0; q < N; ++q)
    for (int p = 0; p < N; ++p) L[p + N * q] = 10.0 * p + q + 1.0;
  const double e[4] = {-20.0, -1.0, 0.5, 0.5}; // degenerate virtual pair
  const double pocc[1] = {-0.03}, pvir[2] = {0.01, 0.02};
  const ri_mp2_mo_density d =
      ri_mp2_density_and_weighted_density(L.data(), pocc, pvir, e, N, nc, no, 1e-6);
  auto P = [&](int p, int q) { return d.P2[p + N * q]; };
  auto W = [&](int p, int q) { return d.W2[p + N * q]; };
  // Core-active: (L(1,0) - L(0,1)) / (2 (e0 - e1)), symmetric.
  EXPECT_DOUBLE_EQ(P(0, 1), (11.0 - 2.0) / (2.0 * (-19.0)));
  EXPECT_DOUBLE_EQ(P(1, 0), P(0, 1));
  EXPECT_EQ(P(0, 0), 0.0);
  EXPECT_EQ(P(1, 1), -0.03);
  EXPECT_EQ(P(2, 2), 0.01);
  EXPECT_EQ(P(3, 3), 0.02);
  EXPECT_EQ(P(2, 3), 0.0); // degenerate virtual orbitals
  EXPECT_EQ(P(0, 2), 0.0); // no occupied-virtual block before the response
  EXPECT_DOUBLE_EQ(W(0, 1), 0.25 * (2.0 + 11.0) + 0.5 * (-21.0) * P(0, 1));
  EXPECT_DOUBLE_EQ(W(2, 3), 0.25 * (24.0 + 33.0));
  EXPECT_DOUBLE_EQ(W(3, 1), 0.5 * L[1 + N * 3]);
  EXPECT_DOUBLE_EQ(W(1, 3), W(3, 1));
  // Right-hand side (v x no): L(a, k) - L(k, a).
  EXPECT_DOUBLE_EQ(d.Z[1 + 2 * 0], L[3 + N * 0] - L[0 + N * 3]);
}

} // namespace
}  // namespace rimp2_density_test
} // namespace talvero
