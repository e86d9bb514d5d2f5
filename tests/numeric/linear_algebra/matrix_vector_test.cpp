/*
 * Compares matrix-vector products, rank updates, scalings and Hessian block additions with plain
 * loops that compute each expected entry from its index formula. Inputs come from random_vec or
 * are small hand-worked arrays; the call under test changes a copy or a fresh array, which is then
 * compared entry by entry. Packed symmetric data keeps (p, q) with p >= q at p * (p + 1) / 2 + q,
 * a formula repeated throughout, so a layout change would touch nearly every test. Tolerances
 * allow for a different order of rounding, while exact comparisons cover values that must be
 * untouched or are exactly representable.
 */
#include "numeric/linear_algebra/matrix_vector.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace talvero {
namespace matrix_vector_test {
namespace {

using Vec = std::vector<double>;
using test::random_vec;

// Dense row-major n x n view of a packed symmetric matrix.
Vec unpack(const Vec& P, int n) {
  // The cast widens the product before it can overflow int. Both mirror entries are filled from
  // the one stored value.
  Vec D(static_cast<std::size_t>(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) D[p * n + q] = D[q * n + p] = P[p * (p + 1) / 2 + q];
  return D;
}

void expect_near_all(const Vec& got, const Vec& want, double tol) {
  // A size mismatch returns from this helper before the loop indexes past the shorter vector, but
  // the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

TEST(MatVecMult, EveryCodeMatchesNaiveLoops) {
  struct Case {
    int code, m, n;
    double alpha, beta;
  };
  // Only the sign of a nonzero code matters to the expected result here: 3 is read like 1 and -2
  // like -1. This differs from the block copies, where codes 2 and 3 are antisymmetric layouts.
  // Code 0 is square, so its n is left at 0 and m gives both dimensions.
  const Case cases[] = {{0, 1, 0, 1.0, 0.0},   {0, 7, 0, 0.5, 2.0},   {1, 5, 3, 1.5, 0.0},
                        {1, 1, 9, -1.0, 1.0},  {3, 4, 6, 2.0, -0.5},  {-1, 5, 3, 1.0, 0.0},
                        {-2, 6, 4, -0.7, 1.0}, {-1, 9, 1, 0.25, 3.0}, {0, 12, 0, -2.0, 0.5}};
  for (const Case& c : cases) {
    const int cols = c.code == 0 ? c.m : c.n;
    const Vec x = random_vec(cols, 11);
    const Vec y0 = random_vec(c.m, 12);
    Vec A = random_vec(c.code == 0 ? c.m * (c.m + 1) / 2 : c.m * c.n, 13);
    // op(A)(p, q) read independently of the kernel's loops.
    auto op = [&](int p, int q) {
      // Above the diagonal the indices are swapped to reach the stored triangle: (1, 3) reads slot
      // 3 * 4 / 2 + 1 = 7.
      if (c.code == 0) return p >= q ? A[p * (p + 1) / 2 + q] : A[q * (q + 1) / 2 + p];
      if (c.code > 0) return A[p + q * c.m];
      return A[q + p * c.n];
    };
    Vec want(c.m);
    for (int p = 0; p < c.m; ++p) {
      double s = 0;
      for (int q = 0; q < cols; ++q) s += op(p, q) * x[q];
      want[p] = c.beta * y0[p] + c.alpha * s;
    }
    // The product updates y in place, so it works on a copy while y0 stays available for the beta
    // term.
    Vec y = y0;
    mat_vec_mult(A.data(), x.data(), y.data(), c.m, c.n, c.code, c.alpha, c.beta);
    SCOPED_TRACE(testing::Message() << "code " << c.code << " m " << c.m << " n " << c.n);
    expect_near_all(y, want, 1e-13);
  }
}

TEST(MatVecMult, PackedEqualsDenseAndTransposeEqualsDense) {
  const int n = 6;
  const Vec P = random_vec(n * (n + 1) / 2, 3);
  const Vec x = random_vec(n, 4);
  Vec dense(n * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      dense[p + q * n] = p >= q ? P[p * (p + 1) / 2 + q] : P[q * (q + 1) / 2 + p];
  Vec y0(n), y1(n);
  mat_vec_mult(P.data(), x.data(), y0.data(), n, n, 0, 1.0, 0.0);
  mat_vec_mult(dense.data(), x.data(), y1.data(), n, n, 1, 1.0, 0.0);
  expect_near_all(y0, y1, 1e-14);

  // Code -1 on an array equals code 1 on its transpose (m = 3, n = 5).
  const int m = 3, k = 5;
  const Vec T = random_vec(m * k, 5); // the 5 x 3 transpose, column-major
  Vec At(m * k);
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < k; ++q) At[p + q * m] = T[q + p * k];
  const Vec xv = random_vec(k, 6);
  Vec ya(m), yb(m);
  // The dimensions passed are those of the product's matrix, 3 x 5, and not of the stored 5 x 3
  // array, so x has k entries and y has m.
  mat_vec_mult(T.data(), xv.data(), ya.data(), m, k, -1, 1.0, 0.0);
  mat_vec_mult(At.data(), xv.data(), yb.data(), m, k, 1, 1.0, 0.0);
  expect_near_all(ya, yb, 1e-14);
}

TEST(MatVecMult, BetaZeroClearsNaNAndAlphaZeroKeepsY) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Vec A = {1, 2, 3, 4}; // [[1,3],[2,4]]
  const Vec x = {1, 1};
  // With beta 0 the old y must be overwritten, since 0 * NaN would stay NaN. A * x is (4, 6),
  // doubled by alpha to (8, 12).
  Vec y = {nan, nan};
  mat_vec_mult(A.data(), x.data(), y.data(), 2, 2, 1, 2.0, 0.0);
  EXPECT_EQ(y[0], 8.0);
  EXPECT_EQ(y[1], 12.0);
  Vec z = {5, -7};
  mat_vec_mult(A.data(), x.data(), z.data(), 2, 2, 1, 0.0, 1.0);
  EXPECT_EQ(z[0], 5.0);
  EXPECT_EQ(z[1], -7.0);
}

TEST(MatRankUpdate, CodesMatchNaiveUpdate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int code, m, n;
    double alpha, beta;
  };
  const Case cases[] = {{0, 5, 0, 1.5, 1.0}, {0, 4, 0, -2.0, 0.0}, {0, 3, 0, 1.0, 0.5},
                        {1, 4, 3, 0.5, 1.0}, {1, 2, 5, 1.0, 0.0},  {-1, 4, 3, 2.0, -1.0},
                        {-1, 3, 2, 1.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " beta " << c.beta);
    // The packed update is square, so y needs m entries there; otherwise it has one entry for each
    // of the n columns.
    const int ny = c.code == 0 ? c.m : c.n;
    const Vec x = random_vec(c.m, 21), y = random_vec(ny, 22);
    const std::size_t size = c.code == 0 ? c.m * (c.m + 1) / 2 : c.m * c.n;
    Vec C0 = random_vec(size, 23);
    if (c.beta == 0.0) C0[0] = nan; // replaced, not scaled
    Vec want(size);
    if (c.code == 0) {
      for (int p = 0; p < c.m; ++p)
        for (int q = 0; q <= p; ++q) {
          const std::size_t at = p * (p + 1) / 2 + q;
          const double old = c.beta == 0.0 ? 0.0 : c.beta * C0[at];
          // The packed case adds the symmetric part of the outer product, since one slot stands
          // for both (p, q) and (q, p). Halving alpha leaves the diagonal with alpha * x[p] *
          // y[p].
          want[at] = old + c.alpha / 2 * (x[p] * y[q] + y[p] * x[q]);
        }
    } else {
      for (int p = 0; p < c.m; ++p)
        for (int q = 0; q < c.n; ++q) {
          // Code 1 is column-major with leading dimension m. Code -1 stores the transpose, so q
          // runs fastest and the leading dimension is n.
          const std::size_t at = c.code == 1 ? p + q * c.m : q + p * c.n;
          const double old = c.beta == 0.0 ? 0.0 : c.beta * C0[at];
          want[at] = old + c.alpha * x[p] * y[q];
        }
    }
    Vec C = C0;
    mat_rank_update(C.data(), x.data(), y.data(), c.m, c.n, c.code, c.alpha, c.beta);
    expect_near_all(C, want, 1e-14);
  }
}

TEST(MatRankUpdate, PackedWithEqualVectorsAddsOuterProductAndOtherCodesDoNothing) {
  const Vec x = {1, 2, 3};
  Vec C(6, 0.0);
  // With both vectors equal the two halves add up to alpha * x[p] * x[q], so slot (2, 1) receives
  // 2 * 3 * 2 = 12.
  mat_rank_update(C.data(), x.data(), x.data(), 3, 0, 0, 2.0, 1.0);
  const Vec want = {2, 4, 8, 6, 12, 18};
  EXPECT_EQ(C, want);
  Vec D(9, 1.0);
  // A beta of 0 would clear D if code 2 were handled at all, so the surviving ones show that the
  // call returns without touching it.
  mat_rank_update(D.data(), x.data(), x.data(), 3, 3, 2, 1.0, 0.0);
  EXPECT_EQ(D, Vec(9, 1.0));
}

TEST(PackedScalings, NormalizeScaleOuterAndDiag) {
  // The packed diagonal is 4 and 9, so v receives the inverse square roots 1/2 and 1/3. Scaling by
  // v on both sides makes the diagonal 1 and turns the off-diagonal 2 into 2 / (2 * 3).
  Vec A = {4, 2, 9};
  Vec v(2);
  mat_packed_normalize(A.data(), v.data(), 2);
  EXPECT_DOUBLE_EQ(v[0], 0.5);
  EXPECT_DOUBLE_EQ(v[1], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(A[0], 1.0);
  EXPECT_DOUBLE_EQ(A[2], 1.0);
  EXPECT_DOUBLE_EQ(A[1], 2.0 / 6.0);

  const int n = 4;
  const Vec P0 = random_vec(n * (n + 1) / 2, 31), w = random_vec(n, 32);
  Vec P = P0;
  mat_packed_scale_outer(P.data(), w.data(), n);
  const Vec D0 = unpack(P0, n), D1 = unpack(P, n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) EXPECT_NEAR(D1[p * n + q], w[p] * D0[p * n + q] * w[q], 1e-15);

  Vec S = P0;
  mat_packed_scale_diag(S.data(), n, 3.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const std::size_t at = p * (p + 1) / 2 + q;
      EXPECT_EQ(S[at], p == q ? 3.0 * P0[at] : P0[at]);
    }

  Vec z = {1, 2, 3};
  const Vec y = {4, 5, 6};
  // The output is also the first input, so each product must be formed before its slot is
  // overwritten.
  vec_mul(z.data(), z.data(), y.data(), 3);
  EXPECT_EQ(z, (Vec{4, 10, 18}));
}

TEST(RunScalings, ColumnsAndRowsWithAndWithoutB) {
  const int a = 3, count = 2;
  const Vec C0 = random_vec(a * count, 41), B = random_vec(a * count, 42);
  const Vec vcol = {2, 3, 4}, vrow = {-1, 5};
  for (bool withB : {false, true}) {
    Vec Cc = C0, Cr = C0;
    // Data is laid out as count runs of a values. The column form picks its factor by position j
    // within a run, so vcol has a entries; the row form picks by run i, so vrow has count entries.
    // A null B scales C in place, otherwise the scaled B is added to C.
    mat_scale_columns(Cc.data(), withB ? B.data() : nullptr, vcol.data(), a, count);
    mat_scale_rows(Cr.data(), withB ? B.data() : nullptr, vrow.data(), a, count);
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < a; ++j) {
        const int at = i * a + j;
        EXPECT_DOUBLE_EQ(Cc[at], withB ? C0[at] + B[at] * vcol[j] : C0[at] * vcol[j]);
        EXPECT_DOUBLE_EQ(Cr[at], withB ? C0[at] + B[at] * vrow[i] : C0[at] * vrow[i]);
      }
  }
  Vec untouched = C0;
  mat_scale_columns(untouched.data(), nullptr, vcol.data(), 0, count);
  mat_scale_rows(untouched.data(), nullptr, vrow.data(), a, 0);
  EXPECT_EQ(untouched, C0);
}

TEST(RunScalings, ScaleRowsPowModes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int mode;
    double v, factor;
  };
  // The expected factors are 1/sqrt(|v|) for mode 1, |v|^(-1/4) for 2, sqrt(|v|) for -1, |v|^(1/4)
  // for -2 and 1/v for 0. The modes 7 and 3 use v itself, sign included. Mode 0 with v = 0 has to
  // give infinity.
  const Case cases[] = {{1, 4.0, 0.5},   {1, -4.0, 0.5},  {2, 16.0, 0.5}, {-1, 4.0, 2.0},
                        {-1, -9.0, 3.0}, {-2, 16.0, 2.0}, {0, 4.0, 0.25}, {0, -2.0, -0.5},
                        {7, 4.0, 4.0},   {3, -1.5, -1.5}, {0, 0.0, inf}};
  for (const Case& c : cases) {
    Vec M = {1.0, -2.0, 3.0, 7.0};
    const Vec v = {c.v, 1.0};
    mat_scale_rows_pow(M.data(), v.data(), 2, 2, c.mode);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " v " << c.v);
    EXPECT_DOUBLE_EQ(M[0], c.factor);
    EXPECT_DOUBLE_EQ(M[1], -2.0 * c.factor);
    EXPECT_EQ(M[2], 3.0); // f(1) = 1 in every mode
    EXPECT_EQ(M[3], 7.0);
  }
  // A zero factor zeroes the run whatever it holds.
  Vec M = {std::numeric_limits<double>::quiet_NaN(), inf};
  // Plain multiplication would not do, because 0 * NaN and 0 * infinity are both NaN.
  const Vec v = {0.0};
  mat_scale_rows_pow(M.data(), v.data(), 2, 1, -1);
  EXPECT_EQ(M, (Vec{0.0, 0.0}));
}

TEST(RunScalings, ScaleRowsColumnsModes) {
  const int n = 4;
  const Vec P0 = random_vec(n * (n + 1) / 2, 51), v = random_vec(n, 52);
  Vec P = P0;
  // Mode 0 works on the packed triangle and multiplies by the sum v[p] + v[q], so a diagonal entry
  // is scaled by 2 * v[p].
  scale_rows_columns(P.data(), v.data(), 0, n, 0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const int at = p * (p + 1) / 2 + q;
      EXPECT_DOUBLE_EQ(P[at], P0[at] * (v[p] + v[q]));
    }
  EXPECT_DOUBLE_EQ(P[0], P0[0] * 2 * v[0]);

  const int count = 3; // n runs of length count
  const Vec M0 = random_vec(count * n, 53);
  Vec r = M0, c = M0, other = M0;
  // Mode 1 scales run i by v[i], and mode -1 scales position j in a run by v[j]. An unlisted mode
  // such as 2 must leave the array alone.
  scale_rows_columns(r.data(), v.data(), count, n, 1);
  scale_rows_columns(c.data(), v.data(), count, 3, -1);
  scale_rows_columns(other.data(), v.data(), count, n, 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < count; ++j) EXPECT_DOUBLE_EQ(r[i * count + j], M0[i * count + j] * v[i]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < count; ++j) EXPECT_DOUBLE_EQ(c[i * count + j], M0[i * count + j] * v[j]);
  EXPECT_EQ(other, M0);
}

// Dense symmetric reference of the Hessian blocks (row-major 3N x 3N).
struct DenseHessian {
  int dim;
  Vec h;
  // dim has to stay declared before h, because members are initialised in declaration order and
  // the size of h depends on it.
  explicit DenseHessian(int atoms) : dim(3 * atoms), h(static_cast<std::size_t>(dim) * dim) {}
  void add(int r, int c, double v) { h[r * dim + c] += v; }
  void expect_packed(const Vec& packed) const {
    for (int p = 0; p < dim; ++p) {
      for (int q = 0; q <= p; ++q) {
        EXPECT_NEAR(packed[p * (p + 1) / 2 + q], h[p * dim + q], 1e-14) << p << "," << q;
        // This checks the reference itself: a test that adds a block without its mirror image
        // fails here, even if the lower triangle agrees.
        EXPECT_NEAR(h[p * dim + q], h[q * dim + p], 1e-14);
      }
    }
  }
};

TEST(HessianBlocks, GeneralBlockMatchesDenseSymmetricAdd) {
  const int atoms = 3;
  const int dim = 9;
  const Vec B = random_vec(9, 61);
  const double a = 0.75;
  // The pairs (2, 0) and (0, 2) address the same stored block in opposite orientations, so
  // contributions must accumulate and the second must go in transposed.
  const int pairs[][2] = {{2, 0}, {0, 2}, {1, 1}, {1, 2}};
  Vec H(dim * (dim + 1) / 2, 0.0);
  DenseHessian ref(atoms);
  for (const auto& ij : pairs) {
    const int i = ij[0], j = ij[1];
    mat_hessian_add_block(H.data(), B.data(), i, j, a);
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) {
        ref.add(3 * i + r, 3 * j + s, a * B[r + 3 * s]);
        // For i == j both adds fall in the same 3 x 3 block, which therefore receives a * (B +
        // transpose of B).
        ref.add(3 * j + s, 3 * i + r, a * B[r + 3 * s]);
      }
  }
  ref.expect_packed(H);
}

TEST(HessianBlocks, SymmetricBlockMatchesDenseAdd) {
  const int atoms = 3, dim = 9;
  const Vec S = random_vec(6, 71);
  auto s_at = [&](int r, int s) { return r >= s ? S[r * (r + 1) / 2 + s] : S[s * (s + 1) / 2 + r]; };
  const double a = -1.25;
  const int pairs[][2] = {{0, 2}, {2, 1}, {1, 1}};
  Vec H(dim * (dim + 1) / 2, 0.0);
  DenseHessian ref(atoms);
  for (const auto& ij : pairs) {
    const int i = ij[0], j = ij[1];
    mat_hessian_add_block_sym(H.data(), S.data(), i, j, a);
    const int hi = i > j ? i : j, lo = i > j ? j : i;
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) {
        ref.add(3 * hi + r, 3 * lo + s, a * s_at(r, s));
        // On the diagonal the first add already visits all nine entries, so mirroring it would
        // count the block twice. That is where this function differs from mat_hessian_add_block.
        if (i != j) ref.add(3 * lo + s, 3 * hi + r, a * s_at(r, s));
      }
  }
  ref.expect_packed(H);
}

TEST(HessianBlocks, DiagonalBlockGetsTwiceTheSymmetricAdd) {
  // Symmetric B given both ways: full column-major and six lower values.
  const double Bfull[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9};
  const double Blow[6] = {1, 2, 5, 3, 6, 9};
  const double a = 0.5;
  Vec H1(21, 0.0), H2(21, 0.0);
  mat_hessian_add_block(H1.data(), Bfull, 1, 1, a);
  mat_hessian_add_block_sym(H2.data(), Blow, 1, 1, a);
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s <= r; ++s) {
      // This is the packed slot of row 3 + r and column 3 + s. For r = 1, s = 0 it is 4 * 5 / 2 +
      // 3 = 13, where H1 holds 2 * 0.5 * 2 = 2 and H2 holds 1.
      const int at = (3 + r) * (4 + r) / 2 + 3 + s;
      EXPECT_DOUBLE_EQ(H1[at], 2 * a * Bfull[r + 3 * s]);
      EXPECT_DOUBLE_EQ(H2[at], a * Bfull[r + 3 * s]);
    }
  // Absolute values keep stray entries of opposite sign from cancelling out in the sum.
  double outside = 0;
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q <= p; ++q)
      if (p < 3 || q < 3) outside += std::fabs(H1[p * (p + 1) / 2 + q]);
  EXPECT_EQ(outside, 0.0);
}

} // namespace
}  // namespace matrix_vector_test
} // namespace talvero
