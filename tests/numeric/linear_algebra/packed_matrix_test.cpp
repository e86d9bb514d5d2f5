/*
 * Checks the kernels for packed lower triangles and full row-major matrices. Small cases with
 * hand-computed values are compared exactly, while random ones go through a dense symmetric model:
 * it unpacks the starting matrix, repeats the update with plain loops and is compared with the
 * packed result. Packed element (i, j) with j <= i sits at i(i+1)/2 + j throughout. Input that a
 * kernel must not change is copied first, since the updates work in place.
 */
#include "numeric/linear_algebra/packed_matrix.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace talvero {
namespace packed_matrix_test {
namespace {

using Vec = std::vector<double>;
using test::random_vec;
// Marks input that must not be read: arithmetic on it yields NaN, which compares unequal to
// everything.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Offset of row i in the packed triangle, and the length of a packed matrix of order i; element
// (2,1) is at 3 + 1 = 4.
int tri(int i) { return i * (i + 1) / 2; }

// Symmetric dense reference (row-major n x n) of a packed matrix.
struct Sym {
  int n;
  Vec d;
  Sym(const Vec& packed, int order) : n(order), d(static_cast<std::size_t>(order) * order) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) d[i * n + j] = d[j * n + i] = packed[tri(i) + j];
  }
  // Gives access to one element only; writing through it leaves the mirrored element as it was.
  double& at(int i, int j) { return d[i * n + j]; }
  // Adds v to the symmetric pair (i, j), (j, i) once.
  void add_sym(int i, int j, double v) {
    at(i, j) += v;
    // A diagonal element is its own mirror, so adding to both places would count v twice.
    if (i != j) at(j, i) += v;
  }
  // Compares the lower triangle alone, which is all that the packed form stores.
  void expect_packed(const Vec& packed, double tol = 1e-15) const {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        EXPECT_NEAR(packed[tri(i) + j], d[i * n + j], tol) << "(" << i << "," << j << ")";
  }
};

TEST(DiagonalKernels, ScalarRangeVectorAndGet) {
  Vec P(6, 0.0);
  // The third argument selects the storage: 0 is packed, with diagonal positions 0, 2 and 5 for
  // order 3, and 1 is full, with positions 0, 4 and 8.
  mat_add_diag_scalar(P.data(), 3, 0, 2.0);
  EXPECT_EQ(P, (Vec{2, 0, 2, 0, 0, 2}));
  Vec F(9, 0.0);
  mat_add_diag_scalar(F.data(), 3, 1, -1.0);
  EXPECT_EQ(F, (Vec{-1, 0, 0, 0, -1, 0, 0, 0, -1}));
  mat_add_diag_scalar(F.data(), 0, 1, 5.0); // nothing
  EXPECT_EQ(F[0], -1.0);

  Vec Q(10, 0.0);
  // Start 1 and count 2 reach the diagonal elements of rows 1 and 2, at packed positions 2 and 5.
  mat_packed_add_diag_range(Q.data(), 1, 2, 3.0);
  EXPECT_EQ(Q, (Vec{0, 0, 3, 0, 0, 3, 0, 0, 0, 0}));

  const Vec v = {1.0, 2.0};
  Vec R(10, 0.0);
  // The vector is read from its own start while the diagonal begins at row 2: position 5 gets 0.5
  // * 1 and position 9 gets 0.5 * 2.
  mat_add_diag_vec(R.data(), v.data(), 2, 2, 0, 0.5);
  EXPECT_EQ(R[5], 0.5);
  EXPECT_EQ(R[9], 1.0);
  Vec G(16, 0.0);
  // A nonzero row length means full storage. With length 4 and start 1 the positions are 1 * 4 + 1
  // = 5 and 2 * 4 + 2 = 10.
  mat_add_diag_vec(G.data(), v.data(), 1, 2, 4, 2.0);
  EXPECT_EQ(G[5], 2.0);
  EXPECT_EQ(G[10], 4.0);

  Vec got(2);
  mat_get_diag(R.data(), got.data(), 2, 2, 0);
  EXPECT_EQ(got, (Vec{0.5, 1.0}));
  mat_get_diag(G.data(), got.data(), 1, 2, 4);
  EXPECT_EQ(got, (Vec{2.0, 4.0}));
}

TEST(BlockKernels, BlockAndWeightedAddsMatchDense) {
  const int n = 6;
  const Vec P0 = random_vec(tri(n), 1), Q = random_vec(tri(n), 2), v = random_vec(n, 3);
  const double a = 0.7;

  // Packed block of order 3 into rows/columns 2..4.
  const Vec B = random_vec(tri(3), 4);
  Vec P = P0;
  // Block element (2,1) lands on (4,3), packed position 10 + 3 = 13.
  mat_packed_add_block(P.data(), B.data(), 2, 3);
  Sym ref(P0, n);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) ref.add_sym(2 + i, 2 + j, B[tri(i) + j]);
  ref.expect_packed(P);

  P = P0;
  // Covers rows and columns 1 to 4. On the diagonal the weight is v_i + v_i, so those elements get
  // 2 a v_i Q_ii.
  mat_packed_add_sum_weighted(P.data(), Q.data(), v.data(), 1, 4, a);
  Sym ref2(P0, n);
  for (int i = 1; i < 5; ++i)
    for (int j = 1; j <= i; ++j) ref2.add_sym(i, j, a * (v[i] + v[j]) * Q[tri(i) + j]);
  ref2.expect_packed(P);

  P = P0;
  // Columns 0 and 1 of rows 3 to 5 lie wholly below the diagonal, and the weight depends on the
  // column alone.
  mat_packed_add_col_weighted(P.data(), Q.data(), v.data(), 0, 2, 3, 3, a);
  Sym ref3(P0, n);
  for (int i = 3; i < 6; ++i)
    for (int j = 0; j < 2; ++j) ref3.add_sym(i, j, a * v[j] * Q[tri(i) + j]);
  ref3.expect_packed(P);
}

TEST(BlockKernels, IndexListGatherAndScatter) {
  const int n = 5;
  const Vec P0 = random_vec(tri(n), 5);
  // The list is deliberately unsorted. The pair (1,0) asks for element (0,3), which lies above the
  // diagonal and must be read from (3,0), packed position 6.
  const int idx[] = {3, 0, 4};
  Vec B(tri(3));
  mat_packed_gather_sub(B.data(), P0.data(), idx, 3);
  Sym full(P0, n);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(B[tri(i) + j], full.at(idx[i], idx[j]));

  Vec raw(tri(3));
  mat_packed_gather_sub_raw(raw.data(), P0.data(), idx, 3);
  // The raw variant must copy the bit patterns; comparing as integers also tells 0.0 from -0.0.
  for (std::size_t k = 0; k < raw.size(); ++k)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(raw[k]), std::bit_cast<std::uint64_t>(B[k]));

  const Vec S = random_vec(tri(3), 6);
  Vec P = P0;
  mat_packed_scatter_add_sub(P.data(), S.data(), idx, 3, -2.0);
  Sym ref(P0, n);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) ref.add_sym(idx[i], idx[j], -2.0 * S[tri(i) + j]);
  ref.expect_packed(P);
}

TEST(BlockKernels, PairSumsBothModes) {
  const Vec v = {1, 2, 3}, w = {10, 20};
  Vec M(6, 0.0);
  // The second vector runs over the rows: the first element is 2 * (1 + 10) = 22 and the last 2 *
  // (3 + 20) = 46.
  mat_add_pair_sums(M.data(), v.data(), w.data(), 3, 2, 1, 2.0);
  EXPECT_EQ(M, (Vec{22, 24, 26, 42, 44, 46}));
  Vec P(6, 1.0);
  // Without a second vector the target is packed and v pairs with itself: element (1,0) becomes 1
  // + 0.5 * (2 + 1) = 2.5.
  mat_add_pair_sums(P.data(), v.data(), nullptr, 3, 0, 0, 0.5);
  EXPECT_EQ(P, (Vec{2, 2.5, 3, 3, 3.5, 4}));
}

TEST(BlockScaled, PackedCasesMatchSymmetricReference) {
  const int n = 6;
  const Vec P0 = random_vec(tri(n), 7);
  struct Case {
    int c0, r0, nc, nr;
  };
  // The second case lies above the diagonal, so its elements belong in the mirrored places: (0,4)
  // is stored as (4,0), packed position 10.
  const Case cases[] = {{0, 3, 2, 3}, {3, 0, 3, 2}, {1, 4, 1, 2}};
  for (const Case& c : cases) {
    const Vec B = random_vec(static_cast<std::size_t>(c.nr) * c.nc, 8);
    Vec P = P0;
    mat_add_block_scaled(P.data(), B.data(), c.c0, c.r0, c.nc, c.nr, 1.5, 0);
    Sym ref(P0, n);
    for (int k = 0; k < c.nr; ++k)
      for (int l = 0; l < c.nc; ++l) ref.add_sym(c.r0 + k, c.c0 + l, 1.5 * B[k * c.nc + l]);
    SCOPED_TRACE(testing::Message() << "r0 " << c.r0 << " c0 " << c.c0);
    ref.expect_packed(P);
  }
}

TEST(BlockScaled, DiagonalBlockUsesLowerTriangleOnly) {
  Vec P(10, 0.0);
  const double B[4] = {1.0, kNaN, 2.0, 3.0}; // (0,1) is above the diagonal: unused
  // Equal row and column starts make a diagonal block, whose order is taken from the column count;
  // the row count 99 has no effect. Elements 1, 2 and 3 are doubled into positions 5, 8 and 9.
  mat_add_block_scaled(P.data(), B, 2, 2, 2, 99, 2.0, 0);
  EXPECT_EQ(P, (Vec{0, 0, 0, 0, 0, 2, 0, 0, 4, 6}));
  Vec untouched(10, 0.0);
  // A block with no columns, or as in the next call no rows, must leave the target alone.
  mat_add_block_scaled(untouched.data(), B, 0, 2, 0, 2, 1.0, 0);
  mat_add_block_scaled(untouched.data(), B, 0, 2, 2, 0, 1.0, 0);
  EXPECT_EQ(untouched, Vec(10, 0.0));
}

TEST(BlockScaled, FullStorageIsRowMajorWithRowLength) {
  Vec M(12, 0.0); // 3 rows of 4
  const double B[4] = {1, 2, 3, 4};
  // The last argument is the row length, so the block at (1,1) fills positions 5, 6, 9 and 10.
  mat_add_block_scaled(M.data(), B, 1, 1, 2, 2, -1.0, 4);
  EXPECT_EQ(M, (Vec{0, 0, 0, 0, 0, -1, -2, 0, 0, -3, -4, 0}));
}

TEST(SymConvert, PackingAveragesAndUnpackingFillsBoth) {
  const Vec F = {1, 2, 3, 4, 5, 6, 7, 8, 9}; // row-major 3 x 3
  Vec P(6, 0.0);
  // Mode 0 packs the mean of the two mirrored elements: (1,0) becomes (2 + 4) / 2 = 3.
  mat_sym_add_convert(P.data(), F.data(), 3, 0, 1.0);
  EXPECT_EQ(P, (Vec{1, 3, 5, 5, 7, 9}));
  Vec D(9, 1.0);
  // Mode 1 adds to both triangles: 1 + 2 * 3 = 7 appears at (0,1) and at (1,0).
  mat_sym_add_convert(D.data(), P.data(), 3, 1, 2.0);
  EXPECT_EQ(D, (Vec{3, 7, 11, 7, 11, 15, 11, 15, 19}));
}

TEST(OrbitalEnergies, DifferencesShiftedAndDivided) {
  const Vec eo = {-2, -1}, ev = {0.5, 1, 3};
  Vec D(6, 9.0);
  // Without weights the differences overwrite the old 9s, with eo running over the rows: the first
  // is 0.5 - (-2) = 2.5.
  mat_orbital_energy_diff(D.data(), nullptr, eo.data(), ev.data(), 2, 3);
  EXPECT_EQ(D, (Vec{2.5, 3, 5, 1.5, 2, 4}));
  const Vec W = {1, 2, 0, -1, 1, 0.5};
  Vec E(6, 1.0);
  // With weights the products are added to what is there: 1 + 1 * 2.5 = 3.5.
  mat_orbital_energy_diff(E.data(), W.data(), eo.data(), ev.data(), 2, 3);
  EXPECT_EQ(E, (Vec{3.5, 7, 1, -0.5, 3, 3}));
  Vec S(6, 0.0);
  // The shift enters before the weight: 1 * (2.5 + 0.5) = 3.
  mat_add_orbital_energy_diff_shifted(S.data(), W.data(), eo.data(), ev.data(), 2, 3, 0.5);
  EXPECT_EQ(S, (Vec{3, 7, 0, -2, 2.5, 2.25}));
  const Vec R = {3, 3.5, 5.5, 2, 2.5, 4.5};
  Vec Q(6);
  // R holds exactly the shifted differences, so every quotient is 1.
  mat_div_orbital_energy_diff(Q.data(), R.data(), eo.data(), ev.data(), 2, 3, 0.5);
  EXPECT_EQ(Q, (Vec{1, 1, 1, 1, 1, 1}));

  const Vec e = {1, 4, 9};
  Vec PD(6, 7.0);
  mat_packed_energy_diff(PD.data(), nullptr, e.data(), 3);
  EXPECT_EQ(PD, (Vec{0, 3, 0, 8, 5, 0}));
  Vec PW(6, 1.0);
  const Vec WP = {5, 1, 5, 2, -1, 5};
  // Element (2,0) becomes 1 + 2 * (9 - 1) = 17. Diagonal differences are zero, so the weights of 5
  // there have no effect.
  mat_packed_energy_diff(PW.data(), WP.data(), e.data(), 3);
  EXPECT_EQ(PW, (Vec{1, 4, 1, 17, -4, 1}));
}

TEST(RowKernels, GatherScatterAndPermuteColumns) {
  const Vec src = {0, 1, 10, 11, 20, 21};
  const int idx[] = {2, 0, 1};
  Vec g(6);
  mat_gather_rows(g.data(), src.data(), idx, 2, 3);
  EXPECT_EQ(g, (Vec{20, 21, 0, 1, 10, 11}));
  Vec s(6);
  // Scattering with the same list undoes the gather: row k goes back to row idx[k].
  mat_scatter_rows(s.data(), g.data(), idx, 2, 3);
  EXPECT_EQ(s, src);
  const Vec m = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Vec p(9);
  // Here the list names targets: column k moves to column idx[k], so the leading 1 of the first
  // row ends up in place 2.
  mat_permute_columns(p.data(), m.data(), idx, 3);
  EXPECT_EQ(p, (Vec{2, 3, 1, 5, 6, 4, 8, 9, 7}));
}

TEST(Gershgorin, BoundsStartFromRowZero) {
  const double one[] = {-2};
  EXPECT_EQ(mat_packed_gershgorin_max(one, 1), -2);
  EXPECT_EQ(mat_packed_gershgorin_min(one, 1), -2);
  const double two[] = {1, -3, 1};
  // The off-diagonal element counts by magnitude, giving 1 + 3 = 4 and below it 1 - 3 = -2.
  EXPECT_EQ(mat_packed_gershgorin_max(two, 2), 4);
  EXPECT_EQ(mat_packed_gershgorin_min(two, 2), -2);
  EXPECT_EQ(mat_packed_gershgorin_max(two, 0), 0);
  // All bounds negative: the maximum stays negative (row bounds -8.5, -7,
  // -7.5; each row also uses the column below its diagonal).
  const double neg[] = {-10, 0.5, -8, 1, -0.5, -9};
  // A search that started from 0 instead of the first row would return 0 here.
  EXPECT_EQ(mat_packed_gershgorin_max(neg, 3), -7.0);
  EXPECT_EQ(mat_packed_gershgorin_min(neg, 3), -11.5);
  // Random matrices: naive bounds.
  const int n = 7;
  const Vec A = random_vec(tri(n), 9);
  Sym s(A, n);
  double hi = -1e300, lo = 1e300;
  for (int i = 0; i < n; ++i) {
    double r = 0;
    for (int j = 0; j < n; ++j)
      if (j != i) r += std::fabs(s.at(i, j));
    hi = std::max(hi, s.at(i, i) + r);
    lo = std::min(lo, s.at(i, i) - r);
  }
  EXPECT_NEAR(mat_packed_gershgorin_max(A.data(), n), hi, 1e-14);
  EXPECT_NEAR(mat_packed_gershgorin_min(A.data(), n), lo, 1e-14);
}

TEST(Gram, SquaredDistancesGiveCentredInnerProducts) {
  test::init_runtime(16, 1);
  // Distances are packed without the diagonal, in the order (1,0), (2,0), (2,1). The centroid is
  // point 1, so the centred coordinates are -1, 0 and 1.
  const double D3[] = {1, 4, 1}; // points 0, 1, 2 on a line
  Vec G(6, 99.0);
  mat_gram_from_sq_distances(G.data(), D3, 3);
  const Vec want = {1, 0, 0, -1, 0, 1};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(G[k], want[k], 1e-15);

  // Random points in 3D: G_ij = (x_i - c).(x_j - c), c the centroid.
  const int n = 6;
  const Vec x = random_vec(3 * n, 10);
  Vec D(n * (n - 1) / 2);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double s = 0;
      for (int c = 0; c < 3; ++c) s += (x[3 * i + c] - x[3 * j + c]) * (x[3 * i + c] - x[3 * j + c]);
      // Row i of the strict triangle starts at i(i-1)/2, one element fewer per row than in the
      // packed result.
      D[i * (i - 1) / 2 + j] = s;
    }
  double cen[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) cen[c] += x[3 * i + c] / n;
  Vec Gn(tri(n));
  mat_gram_from_sq_distances(Gn.data(), D.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int c = 0; c < 3; ++c) s += (x[3 * i + c] - cen[c]) * (x[3 * j + c] - cen[c]);
      EXPECT_NEAR(Gn[tri(i) + j], s, 1e-14);
    }

  double g1 = 5;
  // A single point has no distances, so the pointer may be null; it is its own centroid and the
  // old 5 becomes 0.
  mat_gram_from_sq_distances(&g1, nullptr, 1);
  EXPECT_EQ(g1, 0.0);
}

// The compensated product reads both triangles of the packed matrix: it
// matches the plain product of the full matrix (a well-conditioned case).
TEST(PackedSymv, CompensatedProductMatchesTheFullMatrix) {
  const int n = 7;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> P(n * (n + 1) / 2), x(n), y(n);
  for (double& v : P) v = u(rng);
  for (double& v : x) v = u(rng);
  mat_packed_symv_compensated(P.data(), x.data(), y.data(), n);
  for (int i = 0; i < n; ++i) {
    double want = 0.0;
    // For i < j the element comes from row j, so each stored off-diagonal value is used in two
    // rows.
    for (int j = 0; j < n; ++j) want += P[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * x[j];
    EXPECT_NEAR(y[i], want, 1e-14) << i;
  }
}

} // namespace
}  // namespace packed_matrix_test
} // namespace talvero
