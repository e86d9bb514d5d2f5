// Atomic density blocks: the shifts against the stationarity conditions
// x^3 + lambda x = mu, sum x + b mu = a (closed form of the optimum), the
// matrix form X^3 + H X = mu I of a rotated block, the two solvers against
// each other, the hard-trace limits and the refusal of negative blocks.
#include "models/dm_blocks/dm_density_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_density_blocks_test {

struct ShiftCase {
  double lambda[4];
  double a, b;
};
const ShiftCase kShiftCases[] = {
    {{0, 0, 0, 0}, 1.2, 0},        {{0.1, 0.5, 1.3, 2.0}, -0.8, 0},
    {{0.0, 0.0, 0.7, 3.1}, 0.6, 0}, {{0.2, 0.4, 0.9, 1.7}, 1.1, 0.3},
    {{0, 0.05, 2.5, 6.0}, -2.2, 2.0}};

// mu from the first shift; every other shift and the trace condition must
// agree with it.
void expect_stationary(const double* x, const ShiftCase& c, double tol) {
  const double mu = x[0] * x[0] * x[0] + c.lambda[0] * x[0];
  double sx = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(x[k] * x[k] * x[k] + c.lambda[k] * x[k], mu, tol) << k;
    sx += x[k];
  }
  EXPECT_NEAR(sx + c.b * mu, c.a, tol);
}

TEST(DmDensityBlocks, ShiftSolversMeetTheStationarityConditions) {
  for (const ShiftCase& c : kShiftCases) {
    double x[4], y[4];
    ASSERT_EQ(dm_occ_shift_solve(x, c.lambda, 10, c.a, c.b, 2.3283064365386963e-10), 0);
    expect_stationary(x, c, 1e-12);
    ASSERT_EQ(dm_occ_shift_solve_alt(y, c.lambda, 40, c.a, c.b, 1e-14), 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(y[k], x[k], 1e-10);
  }
  // No iteration allowed: not converged.
  double x[4];
  EXPECT_EQ(dm_occ_shift_solve(x, kShiftCases[1].lambda, 0, 0.5, 0, 1e-10), -1);
}

// A rotated block H = V diag(lambda) V^T gives X with X^3 + H X = mu I and
// trace a - b mu.
TEST(DmDensityBlocks, BlockCommutesWithItsEnvironment) {
  const double c = std::cos(0.7), s = std::sin(0.7), c2 = std::cos(-1.1), s2 = std::sin(-1.1);
  // Orthogonal V: a rotation in the (0,2) plane times one in the (1,3) plane.
  const double V[4][4] = {{c, 0, -s, 0}, {0, c2, 0, -s2}, {s, 0, c, 0}, {0, s2, 0, c2}};
  for (const ShiftCase& k : kShiftCases) {
    double H[10], X[10];
    for (int i = 0, at = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j, ++at) {
        H[at] = 0;
        for (int m = 0; m < 4; ++m) H[at] += V[i][m] * k.lambda[m] * V[j][m];
      }
    dm_block_density(X, H, k.a, k.b);
    double Xd[16], Hd[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) {
        Xd[4 * i + j] = Xd[4 * j + i] = X[i * (i + 1) / 2 + j];
        Hd[4 * i + j] = Hd[4 * j + i] = H[i * (i + 1) / 2 + j];
      }
    double M[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double x2 = 0, hx = 0;
        for (int m = 0; m < 4; ++m) {
          double xx = 0;
          for (int l = 0; l < 4; ++l) xx += Xd[4 * i + l] * Xd[4 * l + m];
          x2 += xx * Xd[4 * m + j];
          hx += Hd[4 * i + m] * Xd[4 * m + j];
        }
        M[4 * i + j] = x2 + hx;
      }
    const double mu = M[0];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(M[4 * i + j], i == j ? mu : 0.0, 1e-12);
    EXPECT_NEAR(X[0] + X[2] + X[5] + X[9] + k.b * mu, k.a, 1e-12);
  }
}

TEST(DmDensityBlocks, HardTraceLimitsAndScalarAtoms) {
  // H = 0 and b = 0: D = (1 + a/4) I; an s-atom with x = 0 takes its
  // target whatever H is; with a penalty it solves b X^3 + (1 + b h) X = a.
  const int L[2] = {1, 0};
  const double H[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5.0}, n_el[2] = {5.2, 0.7},
               w[2] = {1, 1};
  double D[11];
  dm_density_blocks_from_h(D, H, n_el, w, L, 2, 0.0);
  const double d = 1 + (5.2 - 4) / 4;
  const double expect[10] = {d, 0, d, 0, 0, d, 0, 0, 0, d};
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(D[k], expect[k], 1e-15);
  EXPECT_EQ(D[10], 0.7);
  dm_density_blocks_from_h(D, H, n_el, w, L, 2, 0.25);
  const double X = D[10] - 1, b = 0.5, h = 5.0;
  EXPECT_NEAR(b * X * X * X + (1 + b * h) * X, -0.3, 1e-14);
  double Y;
  EXPECT_EQ(dm_scalar_density(&Y, &h, -0.3, b), Y);
  EXPECT_NEAR(Y, X, 1e-15);
  // Tr(A_a B_a) summed over atoms, off-diagonal entries counted twice.
  const double A[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2}, B[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
  double sum = 0;
  EXPECT_EQ(dm_blocks_dot(&sum, A, B, L, 2), (1 + 3 + 6 + 10) + 2 * (2 + 4 + 5 + 7 + 8 + 9) + 6.0);
  EXPECT_EQ(sum, 96.0);
  EXPECT_EQ(dm_block_vector_length(L, 2), 11);
}

TEST(DmDensityBlocks, NegativeEnvironmentBlocks) {
  // -1e-13 counts as 0; -1e-12 stops the run (after a message on standard
  // output), for both atom kinds.
  double H[10] = {-1e-13, 0, 1, 0, 0, 2, 0, 0, 0, 3}, X[10];
  dm_block_density(X, H, 0.4, 0);
  EXPECT_NEAR(X[0] + X[2] + X[5] + X[9], 0.4, 1e-14);
  H[0] = -1e-12;
  EXPECT_EXIT(dm_block_density(X, H, 0.4, 0), ::testing::ExitedWithCode(1), "");
  const double h = -1e-12;
  double y;
  EXPECT_EXIT(dm_scalar_density(&y, &h, 0.4, 1.0), ::testing::ExitedWithCode(1), "");
  // A trace penalty over an atom weight of 0 is refused.
  const int L[1] = {0};
  const double H1[1] = {0.5}, n1[1] = {1.2}, w0[1] = {0.0};
  double D[1];
  EXPECT_EXIT(dm_density_blocks_from_h(D, H1, n1, w0, L, 1, 0.3), ::testing::ExitedWithCode(1), "");
}

} // namespace dm_density_blocks_test
} // namespace talvero
