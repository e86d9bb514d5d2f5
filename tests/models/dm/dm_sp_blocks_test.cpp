// s-p block algebra: hand values, and the second-derivative matrices of the
// trace forms against dense matrix products of the parameter blocks and
// exact second differences (the forms are polynomials).
#include "models/dm/dm_sp_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace dm_sp_blocks_test {
namespace {

// Dense 4 x 4 from a packed block.
void dense(double* M, const double* D) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) M[i + 4 * j] = M[j + 4 * i] = D[i * (i + 1) / 2 + j];
}
double trace_product(const double* A, const double* B, const double* C, const double* E) {
  // tr(A B C E) of dense matrices, E null for the identity.
  double s = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
          s += A[i + 4 * j] * B[j + 4 * k] * C[k + 4 * l] * (E ? E[l + 4 * i] : (l == i ? 1.0 : 0.0));
  return s;
}

const double kD[10] = {0.9, 0.2, -0.4, 0.3, 0.1, 0.7, -0.5, 0.25, -0.15, 0.6};
const double kE[10] = {-0.3, 0.4, 0.8, -0.2, 0.35, 0.1, 0.6, -0.45, 0.05, 0.2};
const double kI[10] = {1, 0, 1, 0, 0, 1, 0, 0, 0, 1};

TEST(DmSpBlocks, HandValues) {
  const double x[9] = {0, 1, 0, 0, 1, 0, 0, 0, 1};
  double D[10];
  dm_sp_params_to_block(D, x);
  const double expect[10] = {-3, 0, 1, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(D[k], expect[k]);
  double g[9];
  dm_sp_grad_to_params(g, kI);
  for (double v : g) EXPECT_EQ(v, 0.0);
  const double s00[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  dm_sp_grad_to_params(g, s00);
  for (int p = 0; p < 9; ++p) EXPECT_EQ(g[p], (p == 1 || p == 4 || p == 8) ? -1.0 : 0.0);
  // (P S Q)(0,0) with P = 1 is (S Q)(0,0).
  EXPECT_DOUBLE_EQ(dm_sp_triple_00(kI, kD, kE), dm_sp_product_00(kE, kD));
  double Y[10];
  dm_sp_s_anticommutator(Y, kD);
  EXPECT_EQ(Y[0], 1.8);
  EXPECT_EQ(Y[1], 0.2);
  EXPECT_EQ(Y[2], 0.0);
  double H[55];
  dm_sp_bilinear_hess10(H, kI);
  for (int p = 0; p < 10; ++p)
    for (int q = 0; q <= p; ++q) {
      const bool diag_entry = p == 0 || p == 2 || p == 5 || p == 9;
      EXPECT_EQ(H[p * (p + 1) / 2 + q], p != q ? 0.0 : diag_entry ? 1.0 : 2.0) << p << q;
    }
  double H9[45], Q9[45] = {};
  dm_sp_bilinear_hess9(H9, kI);
  dm_sp_quartic_hess9_add(Q9, kI);
  for (int p = 0; p < 9; ++p)
    for (int q = 0; q <= p; ++q) {
      const bool dp = p == 1 || p == 4 || p == 8, dq = q == 1 || q == 4 || q == 8;
      EXPECT_EQ(H9[p * (p + 1) / 2 + q], p == q ? 2.0 : (dp && dq) ? 1.0 : 0.0) << p << q;
      EXPECT_EQ(Q9[p * (p + 1) / 2 + q], H9[p * (p + 1) / 2 + q]);
    }
}

// The Hessian of tr(X D X), tr(X D X D) and tr(X A X B) + tr(X B X A) in
// the parameters x of X: exact second differences of dense products.
TEST(DmSpBlocks, TraceFormHessians) {
  double Dd[16], Ad[16];
  dense(Dd, kD);
  dense(Ad, kE);
  const double x0[9] = {0.1, -0.2, 0.3, 0.05, 0.4, -0.1, 0.2, 0.15, -0.3};
  auto value = [&](const double* x, int which) {
    double X[10], Xd[16];
    dm_sp_params_to_block(X, x);
    dense(Xd, X);
    if (which == 0) return trace_product(Xd, Dd, Xd, nullptr);
    if (which == 1) return trace_product(Xd, Dd, Xd, Dd);
    return trace_product(Xd, Dd, Xd, Ad) + trace_product(Xd, Ad, Xd, Dd);
  };
  double bil[45], quart[45] = {}, mixed[45] = {}, via[45] = {};
  dm_sp_bilinear_hess9(bil, kD);
  dm_sp_quartic_hess9_add(quart, kD);
  dm_sp_quartic_hess9_add_mixed(mixed, kD, kE);
  dm_sp_quartic_hess9_add_mixed(mixed, kE, kD);
  // The entry form projected to parameters gives the parameter form.
  double h10[55];
  dm_sp_quartic_hess10(h10, kD);
  dm_sp_hess10_to_params_add(via, h10);
  // The alternative forms: through the entry forms, and the projection as
  // dense products (the written form overwrites what H held).
  double bil_v[45], quart_v[45] = {}, dense_v[45] = {};
  for (double& h : bil_v) h = std::nan("");
  dm_sp_bilinear_hess9_via10(bil_v, kD);
  dm_sp_quartic_hess9_via10(quart_v, kD);
  dm_sp_hess10_to_params_dense(dense_v, h10);
  for (int p = 0; p < 9; ++p)
    for (int q = 0; q <= p; ++q) {
      // Exact second differences of unit steps, the forms being quadratic
      // in x: mixed for p != q, central along one axis for p == q.
      double second[3];
      for (int which = 0; which < 3; ++which) {
        double a[9], b[9], c[9];
        for (int k = 0; k < 9; ++k) a[k] = b[k] = c[k] = x0[k];
        if (p == q) {
          a[p] += 1, b[p] -= 1;
          second[which] = value(a, which) - 2 * value(x0, which) + value(b, which);
        } else {
          a[p] += 1, a[q] += 1, b[p] += 1, c[q] += 1;
          second[which] = value(a, which) - value(b, which) - value(c, which) + value(x0, which);
        }
      }
      const int at = p * (p + 1) / 2 + q;
      EXPECT_NEAR(2 * bil[at], second[0], 1e-12) << p << q;
      EXPECT_NEAR(2 * quart[at], second[1], 1e-12) << p << q;
      EXPECT_NEAR(2 * mixed[at], second[2], 1e-12) << p << q;
      EXPECT_NEAR(via[at], quart[at], 1e-14) << p << q;
      EXPECT_NEAR(2 * bil_v[at], second[0], 1e-12) << p << q;
      EXPECT_NEAR(2 * quart_v[at], second[1], 1e-12) << p << q;
      EXPECT_NEAR(2 * dense_v[at], second[1], 1e-12) << p << q;
    }
  // Projection adds: twice gives twice.
  dm_sp_hess10_to_params_add(via, h10);
  EXPECT_NEAR(via[10], 2 * quart[10], 1e-14);
  dm_sp_quartic_hess9_via10(quart_v, kD);
  dm_sp_hess10_to_params_dense(dense_v, h10);
  for (int k = 0; k < 45; ++k) {
    EXPECT_NEAR(quart_v[k], 2 * quart[k], 1e-14) << k;
    EXPECT_NEAR(dense_v[k], 2 * quart[k], 1e-14) << k;
  }
}

} // namespace
}  // namespace dm_sp_blocks_test
} // namespace talvero
