// Block square and one-centre quadratic: values against dense matrix
// algebra, every derivative routine against differences of the one below
// for a table of modes, and the documented special cases.
#include "models/dm_pair/dm_block_square.hpp"

#include "finite_difference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_block_square_test {
namespace {

using Vec = std::vector<double>;
const int kFlags[3] = {1, 0, 1};
constexpr int kL = 21;
constexpr int kDiag[4] = {0, 2, 5, 9};
const double kTargets[3] = {3.5, 0.8, 4.2};

Vec square(const Vec& X, int mode) {
  Vec out(kL, 0.0);
  dm_block_square(out.data(), X.data(), kTargets, kFlags, 3, mode);
  return out;
}
Vec plus(const Vec& x, const Vec& d, double s) {
  Vec y = x;
  for (int k = 0; k < kL; ++k) y[k] += s * d[k];
  return y;
}
// Tr(P F(X)) with the trace weights of the packed blocks.
double weighted(const Vec& P, const Vec& F) {
  double s = 0;
  for (int a = 0, o = 0; a < 3; o += kFlags[a] ? 10 : 1, ++a)
    for (int m = 0; m < (kFlags[a] ? 10 : 1); ++m) {
      const bool diag = !kFlags[a] || m == 0 || m == 2 || m == 5 || m == 9;
      s += (diag ? 1.0 : 2.0) * P[o + m] * F[o + m];
    }
  return s;
}

TEST(DmBlockSquare, ValueMatchesDenseAlgebra) {
  const Vec X = test::random_vec(kL, 61);
  const Vec F = square(X, DM_SQ_IDENTITY | DM_SQ_LINEAR);
  for (int o : {0, 11}) { // (X - I)^2 of the flagged blocks
    double D[16];
    for (int i = 0, m = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j, ++m) D[4 * i + j] = D[4 * j + i] = X[o + m] - (i == j);
    for (int i = 0, m = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j, ++m) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += D[4 * i + k] * D[4 * k + j];
        EXPECT_NEAR(F[o + m], s, 1e-14);
      }
  }
  EXPECT_NEAR(F[10], (X[10] - 1) * (X[10] - 1), 1e-15);
  // The fixed trace: X and X + cI give the same square; a plain atom
  // squares its target.
  Vec Y = X;
  for (int k : kDiag) Y[k] += 0.7, Y[11 + k] -= 0.3;
  Y[10] += 5;
  const int fixed = DM_SQ_IDENTITY | DM_SQ_LINEAR | DM_SQ_FIXED_TRACE;
  EXPECT_LT(test::max_abs_difference(square(X, fixed), square(Y, fixed)), 1e-14);
  EXPECT_NEAR(square(X, fixed)[10], (0.8 - 1) * (0.8 - 1), 1e-15);
  // The identity adds zero; mode 0 adds nothing.
  Vec I(kL, 0.0);
  for (int k : kDiag) I[k] = 1, I[11 + k] = 1;
  I[10] = 1;
  for (double v : square(I, DM_SQ_IDENTITY | DM_SQ_LINEAR)) EXPECT_EQ(v, 0.0);
  for (double v : square(X, 0)) EXPECT_EQ(v, 0.0);
}

TEST(DmBlockSquare, DerivativesMatchDifferences) {
  const Vec X = test::random_vec(kL, 62), B = test::random_vec(kL, 63),
            A = test::random_vec(kL, 64), P = test::random_vec(kL, 65);
  const int modes[] = {DM_SQ_LINEAR, DM_SQ_IDENTITY | DM_SQ_LINEAR,
                       DM_SQ_IDENTITY | DM_SQ_LINEAR | DM_SQ_FIXED_TRACE,
                       DM_SQ_LINEAR | DM_SQ_MATRIX_CONVENTION,
                       DM_SQ_IDENTITY | DM_SQ_LINEAR | DM_SQ_FIXED_TRACE | DM_SQ_MATRIX_CONVENTION};
  for (int mode : modes) {
    auto dir = [&](const Vec& x, const Vec& b) {
      Vec out(kL, 0.0);
      dm_block_square_dir(out.data(), x.data(), b.data(), kTargets, kFlags, 3, mode);
      return out;
    };
    auto grad = [&](const Vec& x) {
      Vec out(kL, 0.0);
      dm_block_square_grad(P.data(), out.data(), x.data(), kTargets, kFlags, 3, mode);
      return out;
    };
    Vec d2(kL, 0.0), gd(kL, 0.0);
    dm_block_square_dir2(d2.data(), A.data(), B.data(), nullptr, kFlags, 3, mode);
    dm_block_square_grad_dir(P.data(), gd.data(), B.data(), nullptr, kFlags, 3, mode);
    EXPECT_LT(test::max_abs_difference(dir(X, B), test::central_difference_vector([&](double s) {
                                         return square(plus(X, B, s), mode);
                                       })),
              1e-10)
        << mode;
    EXPECT_LT(test::max_abs_difference(d2, test::central_difference_vector(
                                               [&](double s) { return dir(plus(X, A, s), B); })),
              1e-10)
        << mode;
    EXPECT_LT(test::max_abs_difference(gd, test::central_difference_vector(
                                               [&](double s) { return grad(plus(X, B, s)); })),
              1e-10)
        << mode;
    // The gradient: derivative of Tr(P F(X)) by each packed parameter, or
    // by each matrix element (half of it off the diagonal) in the matrix
    // convention.
    const Vec g = grad(X);
    for (int k = 0; k < kL; ++k) {
      Vec e(kL, 0.0);
      e[k] = 1;
      const double d = test::central_difference_vector(
          [&](double s) { return Vec{weighted(P, square(plus(X, e, s), mode))}; })[0];
      const bool off = k != 10 && k != 0 && k != 2 && k != 5 && k != 9 && k != 11 && k != 13 &&
                       k != 16 && k != 20;
      const double expect = (mode & DM_SQ_MATRIX_CONVENTION) && off ? 0.5 * d : d;
      EXPECT_NEAR(g[k], expect, 1e-10) << mode << " " << k;
    }
  }
  // With the fixed trace a direction along the identity adds nothing.
  Vec I(kL, 0.0);
  for (int k : kDiag) I[k] = 1, I[11 + k] = 1;
  Vec out(kL, 0.0);
  dm_block_square_dir(out.data(), X.data(), I.data(), kTargets, kFlags, 3,
                      DM_SQ_LINEAR | DM_SQ_FIXED_TRACE);
  for (double v : out) EXPECT_NEAR(v, 0.0, 1e-15);
}

TEST(DmBlockSquare, FoldAndOneCentreQuadratic) {
  // P = e_s e_s^T / 2 against M = unit zs entry: R = P M + M P has R00 = 0,
  // R10 = 1/2; folded it adds 1 at position 1.
  const int one[1] = {1};
  const double P[10] = {0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, M[10] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  double out[10] = {}, raw[10] = {};
  dm_block_square_grad(P, out, M, nullptr, one, 1, DM_SQ_IDENTITY);
  dm_block_square_grad(P, raw, M, nullptr, one, 1, DM_SQ_IDENTITY | DM_SQ_MATRIX_CONVENTION);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(raw[1], 0.5);
  // b Tr((X + aI)^2): energy against the dense trace, gradient against
  // differences (symmetric-matrix convention: half off the diagonal).
  const Vec X = test::random_vec(kL, 66);
  const double params[6] = {0.7, -0.3, 1.3, 0.4, 0.9, 0.2};
  double E = 0;
  Vec g(kL, 0.0);
  dm_atom_quad(&E, g.data(), X.data(), params, kFlags, 3);
  auto energy = [&](const Vec& x) {
    double e = 0;
    Vec gg(kL, 0.0);
    dm_atom_quad(&e, gg.data(), x.data(), params, kFlags, 3);
    return e;
  };
  for (int k = 0; k < kL; ++k) {
    Vec e(kL, 0.0);
    e[k] = 1;
    const double d =
        test::central_difference_vector([&](double s) { return Vec{energy(plus(X, e, s))}; })[0];
    const bool diag =
        k == 10 || k == 0 || k == 2 || k == 5 || k == 9 || k == 11 || k == 13 || k == 16 || k == 20;
    EXPECT_NEAR(g[k], diag ? d : 0.5 * d, 1e-10) << k;
  }
  Vec in = test::random_vec(9 * kL, 67), o2(9 * kL, 0.0);
  dm_atom_quad_dgeom(o2.data(), in.data(), params, kFlags, 3);
  for (int col = 0; col < 9; ++col) {
    EXPECT_DOUBLE_EQ(o2[col * kL + 3], 2 * 0.7 * in[col * kL + 3]);
    EXPECT_DOUBLE_EQ(o2[col * kL + 10], 2 * 1.3 * in[col * kL + 10]);
    EXPECT_DOUBLE_EQ(o2[col * kL + 15], 2 * 0.9 * in[col * kL + 15]);
  }
}

} // namespace
}  // namespace dm_block_square_test
} // namespace talvero
