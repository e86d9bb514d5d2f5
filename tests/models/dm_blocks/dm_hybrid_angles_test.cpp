// Hybridisation angles: the angles of sp, sp2 and sp3 centres against the
// closed forms cos^2 theta = 1/2, 1/3, 1/4 (orthogonal equivalent hybrids),
// the stationary angle against differences of its objective
// |M + T B T|^2 - (y/2) cos 2(theta - theta0), the self-consistent angle and
// block against the block solver and that stationarity, and the free angle
// of an atom without sigma bonds and angle weight.
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_hybrid_angles.hpp"
#include "models/dm_pair/dm_blocks.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace dm_hybrid_angles_test {

constexpr double kPi = std::numbers::pi;

double objective(const double* M, const double* B, double theta, double theta0, double y) {
  double H[10];
  dm_hybrid_block(H, M, B, theta);
  double f = 0;
  for (int i = 0, at = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++at) f += (i == j ? 1.0 : 2.0) * H[at] * H[at];
  return f - 0.5 * y * std::cos(2 * (theta - theta0));
}
double slope(const double* M, const double* B, double theta, double theta0, double y) {
  const double h = 1e-4;
  return (8 * (objective(M, B, theta + h, theta0, y) - objective(M, B, theta - h, theta0, y)) -
          (objective(M, B, theta + 2 * h, theta0, y) - objective(M, B, theta - 2 * h, theta0, y))) /
         (12 * h);
}

TEST(DmHybridAngles, EquivalentHybridsOfSymmetricCentres) {
  // A p-atom with k s-atom neighbours of one amplitude at the vertices of a
  // line, a triangle and a tetrahedron; no angle weight.
  struct Case {
    int k;
    double cos2;
    std::vector<double> R;
  };
  const double a = 1.9, c = a / std::sqrt(3.0), h = a * std::sqrt(3.0) / 2;
  const Case cases[] = {{2, 0.5, {0, 0, 0, 0, 0, a, 0, 0, -a}},
                        {3, 1.0 / 3, {0, 0, 0, a, 0, 0, -a / 2, h, 0, -a / 2, -h, 0}},
                        {4, 0.25, {0, 0, 0, c, c, c, c, -c, -c, -c, c, -c, -c, -c, c}}};
  for (const Case& cs : cases) {
    const int n = cs.k + 1;
    std::vector<int> L(n, 0);
    L[0] = 1;
    // Pairs (1,0), (2,0), (2,1), ...: only those with atom 0 bond.
    std::vector<double> t;
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j) t.push_back(j == 0 ? 0.8 : 0.0);
    std::vector<double> w(n + 1, 1.0);
    w[n] = 0;
    double theta;
    dm_angle_start(&theta, nullptr, t.data(), cs.R.data(), w.data(), L.data(), kPi / 3, n, 0);
    EXPECT_NEAR(std::cos(theta) * std::cos(theta), cs.cos2, 1e-13) << cs.k;
  }
}

TEST(DmHybridAngles, StationaryAngleOfTheObjective) {
  // B: sigma parts of three bonds; M: a pi part and a small s-p shift.
  double M[10] = {0.1, 0.02, 0.05, 0, 0, 0.05, 0, 0, 0, 0.05}, B[10] = {};
  const double u[3][3] = {{0.6, 0.8, 0}, {-0.48, 0.6, 0.64}, {0.0, -0.6, -0.8}};
  const double a[3] = {0.3, -0.2, 0.1};
  for (int k = 0; k < 3; ++k) dm_sigma_part_add(B, 0.7 + 0.1 * k, u[k]);
  dm_pi_part_add(M, a, u[0]);
  for (const double y : {0.0, 0.3, -0.2}) {
    double theta = kPi / 3;
    dm_angle_stationary(&theta, M, B, kPi / 3, y);
    EXPECT_NEAR(slope(M, B, theta, kPi / 3, y), 0.0, 1e-9) << y;
  }
  // B = 0 (no sigma bonds): the angle goes to theta0.
  const double Z[10] = {};
  double theta = 0.4;
  dm_angle_stationary(&theta, M, Z, 1.1, 0.5);
  EXPECT_NEAR(theta, 1.1, 1e-14);
  // ... and with no angle weight as well every angle is a solution: kept.
  theta = 0.4;
  std::string out = test::capture_stdout([&] { dm_angle_stationary(&theta, M, Z, 1.1, 0.0); });
  EXPECT_EQ(theta, 0.4);
  EXPECT_NE(out.find("free"), std::string::npos);
  // theta = 0: pure s hybrids; pi/2: pure p.
  double H[10];
  dm_hybrid_block(H, Z, B, 0.0);
  for (int k = 1; k < 10; ++k) EXPECT_EQ(H[k], 0.0);
  dm_hybrid_block(H, Z, B, kPi / 2);
  EXPECT_NEAR(H[0] + H[1] + H[3] + H[6], 0.0, 1e-16);
}

TEST(DmHybridAngles, SelfConsistentAngleAndBlock) {
  test::init_runtime(4, 1);
  // A bent p-p-s chain and an s-atom: O, O, H with a pi vector on the O-O
  // bond; pair order (1,0) O-O (t, a), (2,0), (2,1).
  const int L[3] = {1, 1, 0};
  const double R[9] = {0, 0, 0, 0.3, 0.1, 2.5, 1.7, 0.2, -0.6};
  const double t[6] = {0.9, 0.2, -0.3, 0.25, 0.1, 0.7};
  const double n_el[3] = {6.2, 5.9, 0.8}, w[5] = {1.0, 1.5, 1.0, 0.4, 0.2};
  double theta[2] = {kPi / 3, kPi / 3}, D[21];
  dm_angle_density_scf(theta, D, t, n_el, R, w, kPi / 3, 0.0, L, 3);
  std::vector<double> S(42, 0.0);
  dm_hybrid_pair_sums(S.data(), t, R, L, 3);
  for (int p = 0; p < 2; ++p) {
    const double* A = S.data() + 20 * p;
    double H[10], X[10], M[10];
    dm_hybrid_block(H, A, A + 10, theta[p]);
    dm_block_density(X, H, n_el[p] - 4, 0.0);
    for (int e = 0; e < 10; ++e) EXPECT_NEAR(D[10 * p + e] - (e == 0 || e == 2 || e == 5 || e == 9), X[e], 1e-9);
    for (int i = 0, at = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j, ++at) {
        M[at] = A[at];
        for (int m = 0; m < 4; ++m)
          M[at] += X[i >= m ? i * (i + 1) / 2 + m : m * (m + 1) / 2 + i] *
                   X[j >= m ? j * (j + 1) / 2 + m : m * (m + 1) / 2 + j];
      }
    EXPECT_NEAR(slope(M, A + 10, theta[p], kPi / 3, w[3 + p] / w[p]), 0.0, 1e-8) << p;
  }
  EXPECT_EQ(D[20], 0.8);
  // The same from the pair sums; one cycle is too few and stops the run.
  double theta2[2] = {kPi / 3, kPi / 3}, D2[21];
  dm_angles_and_blocks(theta2, D2, S.data(), n_el, w, L, kPi / 3, 0.0, 2.3283064365386963e-10, 3, 16);
  for (int p = 0; p < 2; ++p) EXPECT_NEAR(theta2[p], theta[p], 1e-12);
  for (int e = 0; e < 21; ++e) EXPECT_NEAR(D2[e], D[e], 1e-12);
  theta2[0] = theta2[1] = kPi / 3;
  EXPECT_EXIT(dm_angles_and_blocks(theta2, D2, S.data(), n_el, w, L, kPi / 3, 0.0, 1e-12, 3, 1),
              ::testing::ExitedWithCode(1), "");
  // A restraint on an atom of block weight 0 is refused.
  const double w0[5] = {0.0, 1.5, 1.0, 0.4, 0.2};
  EXPECT_EXIT(dm_angle_update_all(theta2, nullptr, S.data(), w0, L, 3, kPi / 3),
              ::testing::ExitedWithCode(1), "");
  // The pair-coordinate atom blocks are A + T B T of these pair sums.
  std::vector<double> p(t, t + 6);
  p.insert(p.begin(), theta, theta + 2);
  double Hb[21];
  dm_blocks(Hb, p.data(), R, L, 3);
  for (int q = 0; q < 2; ++q) {
    double H[10];
    dm_hybrid_block(H, S.data() + 20 * q, S.data() + 20 * q + 10, theta[q]);
    for (int e = 0; e < 10; ++e) EXPECT_NEAR(Hb[10 * q + e], H[e], 1e-14) << q << " " << e;
  }
  EXPECT_NEAR(Hb[20], S[40], 1e-15);
  // A pi vector and its negative give the same pair sums.
  const double tn[6] = {0.9, -0.2, 0.3, -0.25, 0.1, 0.7};
  std::vector<double> Sn(42, 0.0);
  dm_hybrid_pair_sums(Sn.data(), tn, R, L, 3);
  for (int e = 0; e < 42; ++e) EXPECT_NEAR(Sn[e], S[e], 1e-15);
}

} // namespace dm_hybrid_angles_test
} // namespace talvero
