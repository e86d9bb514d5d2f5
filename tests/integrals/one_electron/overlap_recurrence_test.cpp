// One-dimensional overlap tables against direct quadrature and their
// derivative blocks against finite differences; the moment recurrence; the
// block accumulators; output kernels on s functions.
#include "integrals/one_electron/overlap_recurrence.hpp"

#include "integrals/shells/cartesian_tables.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace overlap_recurrence_test {
namespace {

// int (x-A)^i (x-B)^j exp(-a(x-A)^2 - b(x-B)^2) dx by a fine trapezoid rule
// (spectrally accurate for Gaussian integrands), A = X, B = 0.
double overlap_1d_ref(int i, int j, double a, double b, double X) {
  // The product of the two Gaussians is a single one with exponent p centred at P, so the grid is
  // placed around P.
  const double p = a + b, P = a * X / p;
  // The 20000 steps on each side reach 40 / sqrt(p), where the Gaussian has fallen to exp(-1600).
  // The end points therefore contribute nothing, and the plain sum times h equals the trapezoid
  // rule.
  const double h = 0.002 / std::sqrt(p);
  double s = 0.0;
  for (int k = -20000; k <= 20000; ++k) {
    const double x = P + k * h;
    s += std::pow(x - X, i) * std::pow(x, j) * std::exp(-a * (x - X) * (x - X) - b * x * x);
  }
  return s * h;
}

// Builds the table for powers up to la on A and lb on B with d derivative orders. Block 0 holds
// the integrals, and blocks 1 and 2 hold the first and second derivatives in X. The caller of the
// recurrence has to supply t[0], the s-s integral, since the other entries scale with it.
std::vector<double> table(int la, int lb, int d, double a, double b, double X) {
  std::vector<double> t(3 * kOvlBlock, 0.0);
  t[0] = std::sqrt(std::numbers::pi / (a + b)) * std::exp(-a * b / (a + b) * X * X);
  int1e_overlap_1d_table(t.data(), la, lb, d, a, b, X);
  return t;
}

TEST(OverlapRecurrence, TableMatchesQuadrature) {
  struct Case {
    double a, b, X;
  } cases[] = {{1.3, 0.7, 0.9}, {0.25, 3.0, -1.4}, {2.0, 2.0, 0.0}};
  for (const Case &c : cases) {
    const auto t = table(4, 3, 0, c.a, c.b, c.X);
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 4; ++i) {
        const double ref = overlap_1d_ref(i, j, c.a, c.b, c.X);
        // Power i on A runs fastest, with a stride of 23 per power j on B. The tolerance is
        // relative for large integrals and absolute for small ones.
        EXPECT_NEAR(t[i + 23 * j], ref, 1e-13 * (1 + std::fabs(ref))) << i << " " << j;
      }
  }
}

TEST(OverlapRecurrence, EqualExponentsOneCentre) {
  const double a = 0.8;
  const auto t = table(6, 5, 0, a, a, 0.0);
  // The second moment of a Gaussian of exponent p is t[0] / (2p), and here p = 2a.
  EXPECT_DOUBLE_EQ(t[2], t[0] / (4 * a));
  // At one centre only the total power matters, so (i, j) equals (i + j, 0). The limit i + j <= 6
  // keeps the reference within the powers requested for j = 0.
  for (int j = 0; j <= 5; ++j)
    for (int i = 0; i + j <= 6 && i <= 6; ++i)
      EXPECT_NEAR(t[i + 23 * j], t[i + j], 1e-15);
  // Odd moments have to be exactly zero, not merely small.
  for (int i = 1; i <= 6; i += 2)
    EXPECT_EQ(t[i], 0.0);
}

// D1 and D2 against central differences in X (moving A with B fixed).
TEST(OverlapRecurrence, DerivativeBlocksMatchFiniteDifferences) {
  const double a = 1.1, b = 0.6, X = 0.7, h = 1e-4;
  const int la = 3, lb = 2;
  const auto t = table(la, lb, 2, a, b, X);
  // Each derivative turns power i into 2a (i + 1) - i (i - 1), where the brackets stand for table
  // powers, so it needs one more power on A. Second derivatives up to la thus need first
  // derivatives up to la + 1 and integrals up to la + 2.
  const auto tp = table(la + 2, lb, 0, a, b, X + h), tm = table(la + 2, lb, 0, a, b, X - h);
  const auto t1p = table(la + 1, lb, 1, a, b, X + h), t1m = table(la + 1, lb, 1, a, b, X - h);
  for (int j = 0; j <= lb; ++j) {
    for (int i = 0; i <= la + 1; ++i) {
      const int k = i + 23 * j;
      EXPECT_NEAR(t[kOvlBlock + k], (tp[k] - tm[k]) / (2 * h), 1e-7);
    }
    for (int i = 0; i <= la; ++i) {
      const int k = i + 23 * j;
      // The second derivative is checked as a central difference of the first-derivative block,
      // which the loop above has compared with the plain integrals.
      EXPECT_NEAR(t[2 * kOvlBlock + k], (t1p[kOvlBlock + k] - t1m[kOvlBlock + k]) / (2 * h), 1e-7);
    }
  }
  EXPECT_NEAR(t[kOvlBlock], 2 * a * t[1], 1e-15);
  // Applying the rule twice to power 0 gives 2a (2a t[2] - t[0]).
  EXPECT_NEAR(t[2 * kOvlBlock], 4 * a * a * t[2] - 2 * a * t[0], 1e-14);
}

TEST(OverlapRecurrence, LargestPowersStayInsideTheBlocks) {
  std::vector<double> t(3 * kOvlBlock + 8, 0.0);
  t[3 * kOvlBlock] = 12345.0; // guard just past the last block
  t[0] = 1.0;
  // With two derivatives, power 20 on A needs 20 + 2 = 22, the last index that fits in a stride of
  // 23.
  int1e_overlap_1d_table(t.data(), 20, 22, 2, 0.9, 1.2, 0.3);
  EXPECT_EQ(t[3 * kOvlBlock], 12345.0);
  for (int k = 0; k < 3 * kOvlBlock; ++k)
    ASSERT_TRUE(std::isfinite(t[k]));
}

TEST(OverlapRecurrence, GaussMoments) {
  const double a = 0.7;
  double M[9];
  // The recurrence starts from M[0], so it must be set before the call. Each step multiplies by (k
  // - 1) / (2a), which gives 1 * 3 * 5 * 7 = 105 at k = 8.
  M[0] = std::sqrt(std::numbers::pi / a);
  int1e_gauss_moments_1d(M, 8, a);
  EXPECT_DOUBLE_EQ(M[2], M[0] / (2 * a));
  EXPECT_DOUBLE_EQ(M[8], M[0] * 105.0 / std::pow(2 * a, 4)); // 7!! / (2a)^4
  for (int k = 1; k <= 7; k += 2)
    EXPECT_EQ(M[k], 0.0);
}

TEST(OverlapRecurrence, BlockAccumulators) {
  std::vector<double> out(4 * 5, 1.0), blk = {1, 2, 3, 4, 5, 6};
  int1e_block_accumulate(out.data(), blk.data(), 5, 1, 2, 0, 2.0, 2); // nc = 0: nothing
  for (double v : out)
    EXPECT_EQ(v, 1.0);
  // Adds a 3 x 2 block, scaled by 2, at row 1 and column 2 of a matrix with 5 rows. Its first
  // value gives 1 + 2 * 1 = 3, its last gives 1 + 2 * 6 = 13, and column 1 stays unchanged.
  int1e_block_accumulate(out.data(), blk.data(), 5, 1, 2, 3, 2.0, 2);
  EXPECT_EQ(out[2 * 5 + 1], 3.0);
  EXPECT_EQ(out[3 * 5 + 3], 13.0);
  EXPECT_EQ(out[1 * 5 + 1], 1.0);

  std::vector<double> cz(2 * 3 * 3, 0.0), cb = {1, -1, 2, -2};
  // Complex numbers are stored as adjacent real and imaginary parts, so element (2, 1) of the 3 x
  // 3 matrix starts at 2 * 5. Its imaginary part is 0.5 * -2 = -1.
  int1e_block_accumulate_complex(cz.data(), cb.data(), 3, 1, 1, 2, 0.5, 1);
  EXPECT_EQ(cz[2 * 4], 0.5);
  EXPECT_EQ(cz[2 * 5 + 1], -1.0);
  std::vector<double> back(4, 0.0);
  // Reading the same block back with factor 2 cancels the 0.5 and must return the input exactly.
  int1e_block_gather_complex(cz.data(), back.data(), 3, 1, 1, 2, 2.0, 1);
  EXPECT_EQ(back, (std::vector<double>{1, -1, 2, -2}));

  // Three-index accumulation, both orders of the outer indices.
  std::vector<double> b3(2 * 3 * 2);
  for (int k = 0; k < 12; ++k)
    b3[k] = k + 1;
  for (int order : {0, 1}) {
    const int L3 = 4, L2 = 5;
    std::vector<double> o3(L3 * L2 * 6, 0.0);
    int1e_block_accumulate3(o3.data(), b3.data(), L3, L2, 1, 2, 1.0, 1, 2, 3, 2, order);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 2; ++k) {
          // k runs fastest in both layouts; order 1 puts j next and order 0 puts i next. For i =
          // 1, j = k = 0 the target is o3[49] in both cases, but the source is b3[6] for order 1
          // and b3[2] for order 0.
          const int q = order == 1 ? 2 * (3 * i + j) + k : 2 * (i + 2 * j) + k;
          EXPECT_EQ(o3[L3 * (2 + L2 * (1 + i) + j) + 1 + k], b3[q]);
        }
  }
}

// Output kernels on two s functions at one centre: overlap = prefactor,
// moments and derivatives vanish, angular-momentum blocks vanish.
TEST(OverlapRecurrence, OutputKernelsOnSFunctions) {
  test::init_runtime(16, 1);
  const int *const *cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  const double a = 0.9, b = 1.4;
  std::vector<double> X(3 * kOvlBlock, 0.0), Y = X, Z = X;
  // The kernels multiply one factor per axis, so the full three-dimensional prefactor goes into Z
  // alone and X and Y start at 1.
  X[0] = Y[0] = 1.0;
  Z[0] = std::pow(std::numbers::pi / (a + b), 1.5);
  for (auto *t : {&X, &Y, &Z})
    int1e_overlap_1d_table(t->data(), 2, 0, 1, a, b, 0.0);
  double out[16];
  int1e_out_overlap(out, X.data(), Y.data(), Z.data(), cart, 0, 0);
  EXPECT_DOUBLE_EQ(out[0], Z[0]);
  int1e_out_overlap_d1(out, X.data(), Y.data(), Z.data(), cart, 0, 0);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(out[k], 0.0);
  int1e_out_moments1(out, X.data(), Y.data(), Z.data(), cart, 0, 0);
  EXPECT_DOUBLE_EQ(out[0], Z[0]);
  for (int k = 1; k < 4; ++k)
    EXPECT_EQ(out[k], 0.0);
  int1e_out_moments2(out, X.data(), Y.data(), Z.data(), cart, 0, 0);
  // Entries 4 to 6 are xx, yy and zz, each the overlap divided by 2(a + b); the mixed products
  // after them are odd along two axes and vanish.
  for (int k = 4; k < 7; ++k)
    EXPECT_DOUBLE_EQ(out[k], Z[0] / (2 * (a + b)));
  for (int k = 7; k < 10; ++k)
    EXPECT_EQ(out[k], 0.0);
  const double A[3] = {0.3, -0.2, 0.5};
  int1e_out_angmom(out, X.data(), Y.data(), Z.data(), cart, 0, A, A, 0);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(out[k], 0.0);
}

// The triple overlap with Lc = 0 is the overlap block in the same layout;
// with Lc = 1 on s functions it is sqrt(3) times the raised-power factors.
TEST(OverlapRecurrence, TripleKernel) {
  test::init_runtime(16, 1);
  const int *const *cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  std::vector<double> X(kOvlBlock, 0.0), Y = X, Z = X;
  X[0] = Y[0] = 1.0;
  Z[0] = 0.37;
  // The three axes get different separations, so a kernel that mixed up axes would give different
  // numbers.
  int1e_overlap_1d_table(X.data(), 2, 3, 0, 0.9, 1.7, 0.4);
  int1e_overlap_1d_table(Y.data(), 2, 3, 0, 0.9, 1.7, -0.3);
  int1e_overlap_1d_table(Z.data(), 2, 3, 0, 0.9, 1.7, 0.8);
  double a[25], b[25];
  int1e_out_overlap(a, X.data(), Y.data(), Z.data(), cart, 2, 1);
  int1e_out_triple(b, X.data(), Y.data(), Z.data(), cart, 2, 1, 0);
  // A d shell with a p shell gives 5 * 3 = 15 values.
  for (int k = 0; k < 15; ++k)
    EXPECT_DOUBLE_EQ(b[k], a[k]);
  int1e_out_triple(b, X.data(), Y.data(), Z.data(), cart, 0, 0, 1);
  const double s3 = std::sqrt(3.0), x = X[0], y = Y[0], z = Z[0];
  // Index 23 is power 0 on A and 1 on B: the third function enters as an extra power on the second
  // centre.
  EXPECT_NEAR(b[0], s3 * x * y * Z[23], 1e-15); // m = 0: z
  EXPECT_NEAR(b[1], s3 * X[23] * y * z, 1e-15); // m = +1: x
  EXPECT_NEAR(b[2], s3 * x * Y[23] * z, 1e-15); // m = -1: y
}

TEST(OverlapRecurrence, ShellMoments) {
  test::init_runtime(16, 1);
  const int *const *cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  const double a = 1.3;
  double M[6];
  M[0] = std::sqrt(std::numbers::pi / a);
  int1e_gauss_moments_1d(M, 5, a);
  // Four rows of 2L + 1 values, namely the charge and then the x, y and z moments; 20 entries are
  // enough for L = 2.
  double out[4 * 5];
  int1e_out_shell_moments(out, M, M, M, cart, 0);
  EXPECT_DOUBLE_EQ(out[0], M[0] * M[0] * M[0]);
  for (int k = 1; k < 4; ++k)
    EXPECT_EQ(out[k], 0.0);
  int1e_out_shell_moments(out, M, M, M, cart, 1);
  // An axis moment of a p function has x^2 along its own axis and power 0 along the other two,
  // hence one M[2] and two M[0].
  const double s3 = std::sqrt(3.0), m2 = M[2] * M[0] * M[0];
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(out[k], 0.0);
  // x moment of x (m = +1), y moment of y (m = -1), z moment of z (m = 0).
  const double expect[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (int q = 0; q < 3; ++q)
    for (int m = 0; m < 3; ++m)
      EXPECT_NEAR(out[3 * (q + 1) + m], expect[q][m] * s3 * m2, 1e-15);
  int1e_out_shell_moments(out, M, M, M, cart, 2);
  // The diagonal d components cancel by subtraction, which can leave rounding errors, so a
  // tolerance replaces the exact comparison used for s and p.
  for (int k = 0; k < 20; ++k)
    EXPECT_NEAR(out[k], 0.0, 1e-15); // traceless, odd moments
}

} // namespace
}  // namespace overlap_recurrence_test
} // namespace talvero
