/*
 * Checks routines that apply plane rotations to pairs of vectors against slow loops written here.
 * The reference rotation turns each element pair into (c x + s y, c y - s x), and the reference
 * orders fix the sequence of vector pairs, which matters because rotations sharing a vector do not
 * commute in general. Where a routine should do the same arithmetic, both paths run on copies of
 * one input and must agree bit for bit. Results without such a counterpart are held to
 * orthogonality, preserved inner products or direct sums within small tolerances.
 */
#include "numeric/linear_algebra/plane_rotations.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace talvero {
namespace plane_rotations_test {
namespace {

using Vec = std::vector<double>;
using test::random_vec;

// Compares bit patterns, so 0.0 against -0.0 or a last-digit rounding difference fails. ASSERT in
// a void helper ends only the helper; the calling test carries on.
void expect_same_bits(const Vec& a, const Vec& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
        << what << " at " << i << ": " << a[i] << " vs " << b[i];
}

// Reference rotation, one element at a time with old values on the right.
void ref_rotate(double* x, double* y, int n, double s, double c) {
  // Both old values are read before either write, otherwise the second line would use the new
  // x[k]. When x and y overlap, later steps see what earlier ones stored.
  for (int k = 0; k < n; ++k) {
    const double xo = x[k], yo = y[k];
    x[k] = c * xo + s * yo;
    y[k] = c * yo - s * xo;
  }
}

// Plain orders of the rotation tables.
void ref_one_set(Vec& X, const Vec& T, int n, int d) {
  for (int j = 1; j < d; ++j)
    for (int i = 0; i < j; ++i) {
      // Pairs i < j are numbered column by column: j = 3, i = 1 gives q = 3 + 1 = 4 and reads (s,
      // c) from T[8] and T[9].
      const std::size_t q = static_cast<std::size_t>(j) * (j - 1) / 2 + i;
      ref_rotate(&X[i * n], &X[j * n], n, T[2 * q], T[2 * q + 1]);
    }
}
void ref_two_sets(Vec& X, Vec& Y, const Vec& T, int n, int d, int c) {
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < d; ++i) {
      // The X index runs fastest: with d = 7, i = 2 and j = 1 give q = 9, so T[18] and T[19].
      const std::size_t q = static_cast<std::size_t>(d) * j + i;
      ref_rotate(&X[i * n], &Y[j * n], n, T[2 * q], T[2 * q + 1]);
    }
}

Vec pair_table(const Vec& theta, double sign) {
  Vec T(2 * theta.size());
  for (std::size_t q = 0; q < theta.size(); ++q) {
    T[2 * q] = sign * std::sin(theta[q]);
    T[2 * q + 1] = std::cos(theta[q]);
  }
  return T;
}

TEST(PlaneRotate, MatchesFormulaIncludingOverlap) {
  std::mt19937_64 rng(1);
  for (int n : {1, 2, 7, 13, 64}) {
    Vec x = random_vec(rng, n), y = random_vec(rng, n);
    Vec xr = x, yr = y;
    vec_plane_rotate(x.data(), y.data(), n, 0.6, 0.8);
    ref_rotate(xr.data(), yr.data(), n, 0.6, 0.8);
    expect_same_bits(x, xr, "x");
    expect_same_bits(y, yr, "y");

    Vec x1 = xr, y1 = yr;
    vec_plane_rotate(x1.data(), y1.data(), n, 0.0, 1.0);
    expect_same_bits(x1, xr, "identity x");
    expect_same_bits(y1, yr, "identity y");
  }
  // Overlapping operands a few elements apart behave as the element-by-element
  // loop (the wide kernel takes those 8 or more apart).
  for (int shift : {1, -1, 2, 3, 8, -8, 11}) {
    Vec a = random_vec(rng, 48), b = a;
    // A negative shift puts the second operand before the first, so the start moves up: shift = -8
    // gives operands at 9 and 1. At the other end, shift = 11 reaches index 12 + 29 = 41, inside
    // the 48 values.
    const int off = shift > 0 ? 0 : -shift;
    // With shift = 1 the second operand's element k is the first operand's element k + 1, so each
    // step reads a value the previous step wrote. Loading several elements ahead would use stale
    // values.
    vec_plane_rotate(&a[off + 1], &a[off + 1 + shift], 30, 0.28, 0.96);
    ref_rotate(&b[off + 1], &b[off + 1 + shift], 30, 0.28, 0.96);
    expect_same_bits(a, b, "overlap");
  }
  Vec z = {1.0};
  // Length 0 must write nothing; with s = 1, c = 0 and equal pointers, one processed element would
  // end as -1.
  vec_plane_rotate(z.data(), z.data(), 0, 1.0, 0.0);
  EXPECT_EQ(z[0], 1.0);
}

TEST(RotateBlocked, EqualsPlainOrderBitForBit) {
  std::mt19937_64 rng(2);
  for (int d : {1, 2, 6, 7, 13}) {
    for (int n : {1, 5, 13, 600, 1031}) {
      // One set.
      const std::size_t e = static_cast<std::size_t>(d) * (d - 1) / 2;
      const Vec T1 = pair_table(random_vec(rng, e), -1.0);
      Vec X = random_vec(rng, static_cast<std::size_t>(n) * d), Xr = X;
      // Passing the same pointer twice selects the one-set form, which rotates the d vectors among
      // themselves with a triangular table.
      vec_rotate_blocked(X.data(), X.data(), T1.data(), n, d, d);
      ref_one_set(Xr, T1, n, d);
      expect_same_bits(X, Xr, "one set");

      // Two sets.
      for (int c : {1, 7}) {
        const Vec T2 = pair_table(random_vec(rng, static_cast<std::size_t>(d) * c), 1.0);
        Vec A = random_vec(rng, static_cast<std::size_t>(n) * d), Ar = A;
        Vec B = random_vec(rng, static_cast<std::size_t>(n) * c), Br = B;
        vec_rotate_blocked(A.data(), B.data(), T2.data(), n, d, c);
        ref_two_sets(Ar, Br, T2, n, d, c);
        expect_same_bits(A, Ar, "two sets, first");
        expect_same_bits(B, Br, "two sets, second");
      }
    }
  }
  // d = 1 in one-set mode and c = 0 do nothing.
  Vec one = {3.0, 4.0}, before = one;
  const Vec T = {1.0, 0.0};
  // Read as two sets, this call would rotate the vector with itself and turn {3, 4} into {-3, -4};
  // in one-set mode d = 1 leaves no pair.
  vec_rotate_blocked(one.data(), one.data(), T.data(), 2, 1, 1);
  // The buffer holds 2 values while n * d is 6, so the routine has to return before it touches a
  // vector.
  vec_rotate_blocked(one.data(), one.data(), T.data(), 2, 3, 0);
  EXPECT_EQ(one, before);
}

TEST(RotateBlockedAngles, AngleTablesAndSpecialAngles) {
  std::mt19937_64 rng(3);
  const int n = 9, d = 8, c = 3;
  // Equal to the pair-table form with (-sin, cos).
  const Vec th1 = random_vec(rng, d * (d - 1) / 2);
  Vec X = random_vec(rng, n * d), Xr = X;
  vec_rotate_blocked_angles(X.data(), X.data(), th1.data(), n, d, d);
  // The sign -1 is part of what is tested: the angle form works with (-sin, cos), in one-set and
  // two-set mode alike.
  const Vec T1 = pair_table(th1, -1.0);
  vec_rotate_blocked(Xr.data(), Xr.data(), T1.data(), n, d, d);
  expect_same_bits(X, Xr, "one set");

  const Vec th2 = random_vec(rng, d * c);
  Vec A = random_vec(rng, n * d), Ar = A, B = random_vec(rng, n * c), Br = B;
  vec_rotate_blocked_angles(A.data(), B.data(), th2.data(), n, d, c);
  const Vec T2 = pair_table(th2, -1.0);
  vec_rotate_blocked(Ar.data(), Br.data(), T2.data(), n, d, c);
  expect_same_bits(A, Ar, "two sets A");
  expect_same_bits(B, Br, "two sets B");

  // Angle 0 leaves everything unchanged.
  const Vec zeros(d * (d - 1) / 2, 0.0);
  Vec Z = random_vec(rng, n * d), Z0 = Z;
  // Negating sin(0) gives -0.0. The comparison below is by value, so a changed sign on a zero
  // would not fail it.
  vec_rotate_blocked_angles(Z.data(), Z.data(), zeros.data(), n, d, d);
  EXPECT_EQ(Z, Z0);

  // pi/2 on the single pair of two vectors: (x0, x1) -> (-x1, x0).
  const Vec half_pi = {std::numbers::pi / 2};
  Vec P = {1.0, 2.0, 3.0, 4.0};
  // The pair is s = -1 and c about 6e-17, as pi/2 is not exact in double. Element 0 becomes c * 1
  // - 3, close to -3, and element 2 becomes c * 3 + 1, close to 1.
  vec_rotate_blocked_angles(P.data(), P.data(), half_pi.data(), 2, 2, 2);
  const Vec want = {-3.0, -4.0, 1.0, 2.0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(P[i], want[i], 1e-15);
}

TEST(RotateByAngles, RowMajorAnglesWithPositiveSine) {
  std::mt19937_64 rng(4);
  const int n = 11, nx = 4, ny = 9;
  const Vec th = random_vec(rng, nx * ny);
  Vec X = random_vec(rng, n * nx), Xr = X, Y = random_vec(rng, n * ny), Yr = Y;
  // Here the sine is positive, unlike in the blocked angle form, and the Y index runs fastest in
  // the table: i = 1, j = 2 reads th[11].
  vec_rotate_by_angles(X.data(), Y.data(), th.data(), n, nx, ny);
  // Putting i outside j gives the same values as j outside i: either way each vector meets its
  // partners from the other set in ascending order.
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const double t = th[ny * i + j];
      ref_rotate(&Xr[i * n], &Yr[j * n], n, std::sin(t), std::cos(t));
    }
  expect_same_bits(X, Xr, "X");
  expect_same_bits(Y, Yr, "Y");
}

TEST(RotateCollective, ChunkPlan) {
  struct Case {
    int n, P, f, h, l;
  };
  // The expected figures fit rounding up at each step: 1000 over 3 gives f = 334, h = 3 keeps a
  // chunk within 128 rows, and 334 over 3 gives l = 112. At n = 129 that limit is just passed, so
  // h = 2 and l = 65.
  const Case cases[] = {{1000, 3, 334, 3, 112}, {1000, 1, 1000, 8, 125}, {128, 1, 128, 1, 128},
                        {129, 1, 129, 2, 65},   {2, 4, 1, 1, 1},          {1, 1, 1, 1, 1}};
  for (const auto& c : cases) {
    int f = -1, h = -1;
    EXPECT_EQ(mat_rotate_chunk_rows(c.n, c.P, &f, &h), c.l) << c.n << "/" << c.P;
    EXPECT_EQ(f, c.f);
    EXPECT_EQ(h, c.h);
  }
}

// Orthonormality error of the columns of the n x n matrix made of the sets
// (max |G^T G - I|).
double orthonormality_error(const std::vector<const Vec*>& sets, int n) {
  std::vector<const double*> cols;
  for (const Vec* s : sets)
    for (std::size_t k = 0; k < s->size() / n; ++k) cols.push_back(s->data() + k * n);
  double err = 0.0;
  for (std::size_t a = 0; a < cols.size(); ++a)
    for (std::size_t b = 0; b < cols.size(); ++b) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += cols[a][k] * cols[b][k];
      err = std::max(err, std::abs(s - (a == b ? 1.0 : 0.0)));
    }
  return err;
}

// Inner products of the rows of the n x (d + c) matrix [A B]: invariant under
// rotations of its columns.
Vec row_products(const Vec& A, const Vec& B, int n) {
  Vec R(static_cast<std::size_t>(n) * n, 0.0);
  for (const Vec* s : {&A, &B})
    for (std::size_t k = 0; k < s->size() / n; ++k)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) R[i + j * n] += (*s)[k * n + i] * (*s)[k * n + j];
  return R;
}

TEST(RotateCollective, SingleProcessMatchesSerial) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(5);
  const int n = 300, d = 7, c = 4;
  // Two sets.
  const Vec th = random_vec(rng, d * c);
  Vec A = random_vec(rng, n * d), B = random_vec(rng, n * c);
  Vec As = A, Bs = B;
  // A rotation combines element k of one vector with element k of the other and nothing else, so
  // splitting the work by rows changes no bit while the order of pairs is kept.
  mat_rotate_by_angles(A.data(), B.data(), th.data(), n, d, c);
  vec_rotate_blocked_angles(As.data(), Bs.data(), th.data(), n, d, c);
  expect_same_bits(A, As, "A");
  expect_same_bits(B, Bs, "B");

  // One set (c only needs to be positive).
  const Vec th1 = random_vec(rng, d * (d - 1) / 2);
  Vec X = random_vec(rng, n * d), Xs = X;
  // c = 1 is not the size of a second set: the equal pointers mark one-set mode, for which the
  // serial call below passes d.
  mat_rotate_by_angles(X.data(), X.data(), th1.data(), n, d, 1);
  vec_rotate_blocked_angles(Xs.data(), Xs.data(), th1.data(), n, d, d);
  expect_same_bits(X, Xs, "one set");

  // c = 0 returns at once, also in one-set mode.
  Vec Y = X;
  mat_rotate_by_angles(Y.data(), Y.data(), th1.data(), n, d, 0);
  EXPECT_EQ(Y, X);
}

TEST(RotateCollective, RotationByAnglesIsOrthogonal) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(8);
  const int d = 5, c = 3, n = d + c;
  // Rotating the unit vectors gives the rotation itself: orthonormal columns.
  Vec A(n * d, 0.0), B(n * c, 0.0);
  for (int k = 0; k < d; ++k) A[k * n + k] = 1.0;
  // A and B side by side form the 8 x 8 identity, so column k of B has its 1 at row d + k; for k =
  // 1 that is B[14].
  for (int k = 0; k < c; ++k) B[k * n + d + k] = 1.0;
  const Vec th = random_vec(rng, d * c);
  mat_rotate_by_angles(A.data(), B.data(), th.data(), n, d, c);
  EXPECT_LT(orthonormality_error({&A, &B}, n), 1e-15);

  Vec U(n * n, 0.0);
  for (int k = 0; k < n; ++k) U[k * n + k] = 1.0;
  const Vec th1 = random_vec(rng, n * (n - 1) / 2);
  mat_rotate_by_angles(U.data(), U.data(), th1.data(), n, n, n);
  EXPECT_LT(orthonormality_error({&U}, n), 1e-15);

  // Random sets: the row inner products (lengths and angles in the space of
  // the set index) are preserved.
  const int len = 20;
  Vec P = random_vec(rng, len * d), Q = random_vec(rng, len * c);
  const Vec before = row_products(P, Q, len);
  // The angle table depends on d and c, not on the vector length, so the 15 angles from above
  // serve here too.
  mat_rotate_by_angles(P.data(), Q.data(), th.data(), len, d, c);
  const Vec after = row_products(P, Q, len);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-13);
}

// ------------------------------------------------------------------ tensors

// Rotation from angles: identity with its columns rotated pairwise in plain
// order by (sin, cos).
Vec rotation_matrix(const Vec& theta, int n) {
  Vec U(n * n, 0.0);
  for (int i = 0; i < n; ++i) U[i + i * n] = 1.0;
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) {
      // For n = 3 the pairs (0,1), (0,2), (1,2) take angles 0, 1, 2. The sine is positive,
      // opposite to the blocked angle form.
      const double t = theta[j * (j - 1) / 2 + i];
      ref_rotate(&U[i * n], &U[j * n], n, std::sin(t), std::cos(t));
    }
  return U;
}

TEST(RotateTensors, EveryIndexTransformed) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(6);
  const int nA = 2, nB = 3;
  const Vec thA = random_vec(rng, 1), thB = random_vec(rng, 3);
  const Vec UA = rotation_matrix(thA, nA), UB = rotation_matrix(thB, nB);
  Vec P = random_vec(rng, nA * nA), Q = random_vec(rng, nB * nB);
  Vec R = random_vec(rng, nB * nA * nB * nA), S = random_vec(rng, nB * nB * nA * nA);
  const Vec P0 = P, Q0 = Q, R0 = R, S0 = S;
  mat_rotate_tensors_by_angles(P.data(), Q.data(), R.data(), S.data(), thA.data(), thB.data(), nA,
                               nB);

  // X'(a, b, ...) = sum X(a0, b0, ...) U(a0, a) U(b0, b) ..., first index fastest.
  auto check = [](const Vec& got, const Vec& X, const std::vector<int>& dims,
                  const std::vector<const Vec*>& U, const char* what) {
    const int r = static_cast<int>(dims.size());
    std::size_t total = 1;
    for (int dd : dims) total *= dd;
    for (std::size_t out = 0; out < total; ++out) {
      std::vector<int> o(r);
      // Splits the flat position into one index per dimension. For dims {3, 2, 3, 2}, position 10
      // gives 1, 1, 1, 0, since 1 + 1 * 3 + 1 * 6 = 10.
      std::size_t t = out;
      for (int k = 0; k < r; ++k) {
        o[k] = static_cast<int>(t % dims[k]);
        t /= dims[k];
      }
      double s = 0.0;
      for (std::size_t in = 0; in < total; ++in) {
        std::size_t u = in;
        double f = X[in];
        for (int k = 0; k < r; ++k) {
          const int ik = static_cast<int>(u % dims[k]);
          u /= dims[k];
          // The old index picks the row of U and the new index the column; swapping them would
          // apply the inverse rotation.
          f *= (*U[k])[ik + o[k] * dims[k]];
        }
        s += f;
      }
      EXPECT_NEAR(got[out], s, 1e-13) << what << " at " << out;
    }
  };
  check(P, P0, {nA, nA}, {&UA, &UA}, "P");
  check(Q, Q0, {nB, nB}, {&UB, &UB}, "Q");
  check(R, R0, {nB, nA, nB, nA}, {&UB, &UA, &UB, &UA}, "R");
  check(S, S0, {nB, nB, nA, nA}, {&UB, &UB, &UA, &UA}, "S");
}

// ------------------------------------------------------------- triangularise

TEST(GivensTriangularize, LowerTrapezoidalWithSameRotationOnB) {
  std::mt19937_64 rng(7);
  // The shapes differ in which rows have columns to their right: in 4 x 6 all four do, in 5 x 5
  // the last one does not, so its diagonal sign is left unchecked.
  for (auto [m, n] : {std::pair{4, 6}, std::pair{6, 4}, std::pair{5, 5}}) {
    Vec A = random_vec(rng, m * n), B = random_vec(rng, n * n);
    const Vec A0 = A, B0 = B;
    mat_givens_triangularize(A.data(), B.data(), m, n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < std::min(j, m); ++i)
        EXPECT_NEAR(A[i + j * m], 0.0, 1e-15) << i << "," << j;
    // Rows that met a rotation end with a non-negative diagonal.
    for (int i = 0; i < std::min(m, n - 1); ++i) EXPECT_GE(A[i + i * m], 0.0);
    // A G (B G)^T = A B^T and A G (A G)^T = A A^T, G orthogonal.
    auto prod = [&](const Vec& X, int rx, const Vec& Y, int ry) {
      Vec C(rx * ry, 0.0);
      for (int a = 0; a < rx; ++a)
        for (int b = 0; b < ry; ++b)
          for (int k = 0; k < n; ++k) C[a + b * rx] += X[a + k * rx] * Y[b + k * ry];
      return C;
    };
    // The product with B would change if B received other rotations than A; the product of A with
    // itself tests only that they are orthogonal.
    const Vec ab0 = prod(A0, m, B0, n), ab1 = prod(A, m, B, n);
    const Vec aa0 = prod(A0, m, A0, m), aa1 = prod(A, m, A, m);
    for (std::size_t i = 0; i < ab0.size(); ++i) EXPECT_NEAR(ab1[i], ab0[i], 1e-13);
    for (std::size_t i = 0; i < aa0.size(); ++i) EXPECT_NEAR(aa1[i], aa0[i], 1e-13);
  }
}

TEST(GivensTriangularize, ZeroRowsAndNegativeDiagonal) {
  // Row 0 already zero right of the diagonal, A(0,0) > 0: unchanged.
  Vec pos = {2, 3, 0, 4}; // column-major 2 x 2: A(0,0)=2, A(1,0)=3, A(0,1)=0, A(1,1)=4
  const Vec pos0 = pos;
  mat_givens_triangularize(pos.data(), nullptr, 2, 2);
  EXPECT_EQ(pos, pos0);
  // A(0,0) < 0: the rotation (s = 0, c = -1) negates both columns.
  Vec neg = {-2, 3, 0, 4};
  mat_givens_triangularize(neg.data(), nullptr, 2, 2);
  // The negated zero at A(0,1) may be -0.0, which compares equal to 0 here.
  EXPECT_EQ(neg, (Vec{2, -3, 0, -4}));
  // A zero pair is skipped.
  Vec zero = {0, 1, 0, 5};
  const Vec zero0 = zero;
  // The pair (0, 0) has length 0, and dividing by it to get s and c would give NaN; the entries 1
  // and 5 must survive.
  mat_givens_triangularize(zero.data(), nullptr, 2, 2);
  EXPECT_EQ(zero, zero0);
}

} // namespace
}  // namespace plane_rotations_test
} // namespace talvero
