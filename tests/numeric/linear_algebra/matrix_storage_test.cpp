/*
 * Checks block gather and scatter between packed, dense or strided arrays and small contiguous
 * buffers, plus index swaps and strided sums, against element lookups and slot formulas kept apart
 * from the functions under test. One copy call serves both directions: a last argument of 1
 * gathers from the array into the buffer, and 0 scatters the buffer back. The storage code picks
 * the array layout, and shape_for, blocks_for and label turn a code into operand sizes, blocks to
 * try and a failure message. NaN fills mark slots that must not be read, or that a copy has to
 * overwrite or leave alone.
 */
#include "numeric/linear_algebra/matrix_storage.hpp"

#include "storage_code_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvero {
namespace matrix_storage_test {
namespace {

using test::bits;
using test::element;
using test::random_values;
using test::stored_length;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A code listed here goes through the gather, round-trip, full-scatter and empty-block tests. One
// that is not 1 or -1 falls through to the square 9 x 9 operands in shape_for and blocks_for.
const int kCodes[] = {1, -1, 0, 2, -2, 3, -3};

// First row and column, then row and column counts: {2, 1, 3, 4} covers rows 2 to 4 and columns 1
// to 4.
struct Block {
  int r0, c0, nr, nc;
};

// Dense operands are 7 x 5; packed ones 9 x 9. Blocks inside each.
const Block kDenseBlocks[] = {{0, 0, 7, 5}, {2, 1, 3, 4}, {6, 4, 1, 1}, {0, 3, 7, 2}};
// The position relative to the diagonal matters, since one stored triangle serves both sides:
// {1,4,3,5} lies wholly above it, {6,0,3,4} wholly below, {2,2,5,5} is centred on it, and
// {3,5,4,2} meets it only at (5,5) and (6,6).
const Block kPackedBlocks[] = {{0, 0, 9, 9}, {2, 2, 5, 5}, {1, 4, 3, 5}, {6, 0, 3, 4},
                               {3, 5, 4, 2}, {8, 8, 1, 1}, {0, 8, 9, 1}};

struct Shape {
  int m, n;
};
// Codes other than 1 and -1 store one triangle of a square matrix, so their m and n must be equal.
Shape shape_for(int code) { return code == 1 || code == -1 ? Shape{7, 5} : Shape{9, 9}; }
std::vector<Block> blocks_for(int code) {
  if (code == 1 || code == -1) return {std::begin(kDenseBlocks), std::end(kDenseBlocks)};
  return {std::begin(kPackedBlocks), std::end(kPackedBlocks)};
}

std::string label(int code, const Block& b) {
  return "code " + std::to_string(code) + " block (" + std::to_string(b.r0) + "," +
         std::to_string(b.c0) + "," + std::to_string(b.nr) + "," + std::to_string(b.nc) + ")";
}

TEST(MatBlockCopy, GatherGivesTheElementsOfEveryCode) {
  for (int code : kCodes) {
    const Shape s = shape_for(code);
    std::vector<double> A = random_values(stored_length(code, s.m, s.n), 11 + code);
    // Diagonal slots of codes +-2 must never be read.
    if (code == 2 || code == -2)
      for (int j = 0; j < s.n; ++j) A[test::packed_slot(j, j)] = kNaN;
    for (const Block& b : blocks_for(code)) {
      SCOPED_TRACE(label(code, b));
      // Starting from NaN makes an element that the gather skips fail the comparison below instead
      // of passing by luck.
      std::vector<double> buf(b.nr * b.nc, kNaN);
      mat_block_copy(A.data(), buf.data(), s.m, s.n, code, b.r0, b.c0, b.nr, b.nc, 1);
      for (int j = 0; j < b.nc; ++j)
        for (int i = 0; i < b.nr; ++i)
          ASSERT_EQ(bits(buf[i + j * b.nr]),
                    bits(element(A.data(), code, s.m, s.n, b.r0 + i, b.c0 + j)))
              << "at (" << i << "," << j << ")";
    }
  }
}

// Gather then scatter of the same block leaves the array as it was, except
// that codes +-2 put 0 into the diagonal slots inside the block.
TEST(MatBlockCopy, ScatterOfAGatheredBlockRestoresTheArray) {
  for (int code : kCodes) {
    const Shape s = shape_for(code);
    const std::vector<double> A0 = random_values(stored_length(code, s.m, s.n), 21 + code);
    for (const Block& b : blocks_for(code)) {
      SCOPED_TRACE(label(code, b));
      std::vector<double> A = A0, buf(b.nr * b.nc);
      mat_block_copy(A.data(), buf.data(), s.m, s.n, code, b.r0, b.c0, b.nr, b.nc, 1);
      mat_block_copy(A.data(), buf.data(), s.m, s.n, code, b.r0, b.c0, b.nr, b.nc, 0);
      // The whole array is compared, not just the block, so a scatter that strays outside the
      // block is caught too. Only diagonal slots whose row and column both fall inside the block
      // change to 0.
      std::vector<double> expect = A0;
      if (code == 2 || code == -2)
        for (int d = 0; d < s.n; ++d)
          if (d >= b.r0 && d < b.r0 + b.nr && d >= b.c0 && d < b.c0 + b.nc)
            expect[test::packed_slot(d, d)] = 0.0;
      for (std::size_t t = 0; t < A.size(); ++t)
        ASSERT_EQ(bits(A[t]), bits(expect[t])) << "slot " << t;
    }
  }
}

// A full-matrix scatter into an array of NaN writes every slot (the diagonal
// slots of +-2 with 0) and reproduces the array.
TEST(MatBlockCopy, FullScatterWritesEverySlot) {
  for (int code : kCodes) {
    SCOPED_TRACE("code " + std::to_string(code));
    const Shape s = shape_for(code);
    std::vector<double> A = random_values(stored_length(code, s.m, s.n), 31 + code);
    // The scatter puts 0 in these slots, so the source must hold 0 there as well for the final
    // comparison to match.
    if (code == 2 || code == -2)
      for (int j = 0; j < s.n; ++j) A[test::packed_slot(j, j)] = 0.0;
    std::vector<double> buf(s.m * s.n), back(A.size(), kNaN);
    mat_block_copy(A.data(), buf.data(), s.m, s.n, code, 0, 0, s.m, s.n, 1);
    mat_block_copy(back.data(), buf.data(), s.m, s.n, code, 0, 0, s.m, s.n, 0);
    for (std::size_t t = 0; t < A.size(); ++t) ASSERT_EQ(bits(back[t]), bits(A[t])) << "slot " << t;
  }
}

TEST(MatBlockCopy, SymmetricScatterKeepsTheElementBelowTheDiagonal) {
  const int n = 6;
  std::vector<double> S(n * (n + 1) / 2, kNaN), buf(n * n);
  // Element (4,1) is 401 and (1,4) is 104, yet both map to one packed slot. The value found there
  // tells which of the two was kept; here it must be 401.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) buf[i + j * n] = 100.0 * i + j; // not symmetric
  mat_block_copy(S.data(), buf.data(), n, n, 0, 0, 0, n, n, 0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      EXPECT_EQ(S[test::packed_slot(q, p)], 100.0 * p + q) << p << "," << q;

  // Antisymmetric codes: the stored value comes from the lower element too.
  std::vector<double> K(n * (n + 1) / 2, kNaN), L((n - 1) * n / 2, kNaN);
  // Code 2 stores the upper element, so a value taken from below the diagonal is negated on its
  // way in: 401 at (4,1) is stored as -401. Code -3 has the opposite sign convention and stores
  // 401 unchanged, in an array without diagonal slots.
  mat_block_copy(K.data(), buf.data(), n, n, 2, 0, 0, n, n, 0);
  mat_block_copy(L.data(), buf.data(), n, n, -3, 0, 0, n, n, 0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < p; ++q) {
      EXPECT_EQ(K[test::packed_slot(q, p)], -(100.0 * p + q));
      EXPECT_EQ(L[test::strict_slot(q, p)], 100.0 * p + q);
    }
}

TEST(MatBlockCopy, TransposedCodeGathersTheTranspose) {
  const int m = 7, n = 5;
  std::vector<double> A = random_values(m * n, 41);
  for (const Block& b : kDenseBlocks) {
    SCOPED_TRACE(label(-1, b));
    std::vector<double> t(b.nr * b.nc), d(b.nr * b.nc);
    // Code -1 finds element (p, q) at A[q + p * n]. That is where code 1 finds (q, p) in an n x m
    // matrix, so the second gather swaps the dimensions, the block origin and the block counts.
    mat_block_copy(A.data(), t.data(), m, n, -1, b.r0, b.c0, b.nr, b.nc, 1);
    // The same array read with code 1 as an n x m matrix.
    mat_block_copy(A.data(), d.data(), n, m, 1, b.c0, b.r0, b.nc, b.nr, 1);
    for (int j = 0; j < b.nc; ++j)
      for (int i = 0; i < b.nr; ++i) EXPECT_EQ(t[i + j * b.nr], d[j + i * b.nc]);
  }
}

TEST(MatBlockCopy, NegativeAntisymmetricCodesNegate) {
  for (int code : {2, 3}) {
    const int n = 9;
    std::vector<double> A = random_values(stored_length(code, n, n), 51 + code);
    for (const Block& b : kPackedBlocks) {
      SCOPED_TRACE(label(code, b));
      std::vector<double> pos(b.nr * b.nc), neg(b.nr * b.nc);
      mat_block_copy(A.data(), pos.data(), n, n, code, b.r0, b.c0, b.nr, b.nc, 1);
      mat_block_copy(A.data(), neg.data(), n, n, -code, b.r0, b.c0, b.nr, b.nc, 1);
      // Numeric equality is needed here: a diagonal 0.0 in pos turns into -0.0 when negated, which
      // equals 0.0 but has different bits.
      for (std::size_t t = 0; t < pos.size(); ++t) EXPECT_EQ(neg[t], -pos[t]);
    }
  }
}

TEST(MatBlockCopy, AntisymmetricDiagonalIsZero) {
  const int n = 5;
  std::vector<double> K(n * (n + 1) / 2, 7.0);
  // Infinity exposes a gather that multiplies the stored diagonal by zero, because 0 * infinity is
  // NaN. The result must be exactly +0.0.
  for (int j = 0; j < n; ++j) K[test::packed_slot(j, j)] = std::numeric_limits<double>::infinity();
  std::vector<double> buf(n * n, kNaN);
  mat_block_copy(K.data(), buf.data(), n, n, 2, 0, 0, n, n, 1);
  for (int d = 0; d < n; ++d) EXPECT_EQ(bits(buf[d + d * n]), bits(0.0));
  // A scatter of a buffer with a nonzero diagonal still writes 0 there.
  for (double& x : buf) x = 3.0;
  // The block covers indices 1 to 3, so slots 0 and 4 keep their infinity. The copy uses just the
  // first nine values of buf.
  mat_block_copy(K.data(), buf.data(), n, n, 2, 1, 1, 3, 3, 0);
  for (int d = 0; d < n; ++d)
    EXPECT_EQ(K[test::packed_slot(d, d)],
              d >= 1 && d < 4 ? 0.0 : std::numeric_limits<double>::infinity());
}

TEST(MatBlockCopy, UnknownCodesAndEmptyBlocksCopyNothing) {
  const int n = 4;
  // A full n * n array is long enough for every code in kCodes; the packed layouts need fewer
  // slots.
  std::vector<double> A = random_values(n * n, 61);
  const std::vector<double> A0 = A;
  for (int code : {4, -4, 7}) {
    std::vector<double> buf(n * n, kNaN);
    mat_block_copy(A.data(), buf.data(), n, n, code, 0, 0, n, n, 1);
    for (double x : buf) EXPECT_TRUE(std::isnan(x));
    // The buffer still holds NaN, so a single stray write would make A differ from A0.
    mat_block_copy(A.data(), buf.data(), n, n, code, 0, 0, n, n, 0);
    EXPECT_EQ(A, A0);
  }
  std::vector<double> buf(n * n, 1.0);
  // One call has no rows and the other no columns. The buffer of ones would show up in A if either
  // count were ignored.
  for (int code : kCodes) {
    mat_block_copy(A.data(), buf.data(), n, n, code, 1, 1, 0, 3, 0);
    mat_block_copy(A.data(), buf.data(), n, n, code, 1, 1, 3, 0, 0);
  }
  EXPECT_EQ(A, A0);
}

TEST(MatPackedSubBlockCopy, CopiesADiagonalBlock) {
  const int n = 10, first = 3, b = 4;
  std::vector<double> P = random_values(n * (n + 1) / 2, 71);
  const std::vector<double> P0 = P;
  std::vector<double> T(b * (b + 1) / 2);
  // T is itself a packed triangle, indexed from 0, so its element (p, q) corresponds to (first +
  // p, first + q) in P.
  mat_packed_sub_block_copy(P.data(), T.data(), first, b, 1);
  for (int p = 0; p < b; ++p)
    for (int q = 0; q <= p; ++q)
      EXPECT_EQ(T[test::packed_slot(q, p)], element(P.data(), 0, n, n, first + p, first + q));
  // Flipping the signs makes written slots differ from untouched ones, so the check below can tell
  // them apart.
  for (double& x : T) x = -x;
  mat_packed_sub_block_copy(P.data(), T.data(), first, b, 0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      // No upper bound on q is needed, since q <= p already keeps it below first + b. With first =
      // 3 and b = 4 the rows inside are 3 to 6.
      const bool inside = p >= first && p < first + b && q >= first;
      const double old = P0[test::packed_slot(q, p)];
      EXPECT_EQ(P[test::packed_slot(q, p)], inside ? -old : old) << p << "," << q;
    }
}

// Slot of (ij|kl) in the pair-packed array, from the definition.
std::int64_t class_slot(int i, int j, int k, int l) {
  // The larger index picks the triangle row, so the order of the arguments does not matter; equal
  // indices take the second branch with the same result.
  const auto pair = [](std::int64_t a, std::int64_t b) {
    return a > b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a;
  };
  // For (11|00) the inner pairs are 2 and 0, which gives slot 2 * 3 / 2 + 0 = 3. (01|00) and
  // (10|00) both give slot 1.
  return pair(pair(i, j), pair(k, l));
}

TEST(MatPacked4BlockCopy, GathersTheValueOfEachSymmetryClass) {
  const int n = 5;
  const std::int64_t npair = n * (n + 1) / 2;
  std::vector<double> G = random_values(npair * (npair + 1) / 2, 81);
  const int i0 = 1, j0 = 0, k0 = 2, l0 = 1, ni = 3, nj = 4, nk = 2, nl = 3;
  std::vector<double> buf(ni * nj * nk * nl);
  // Origins and counts are passed with the fastest index first, l, k, j, i, the reverse of the
  // loop nesting below. The ranges include i < j as well as i > j, so both orders within a pair
  // are exercised.
  mat_packed4_block_copy(G.data(), buf.data(), l0, k0, j0, i0, nl, nk, nj, ni, 1);
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k)
        for (int l = 0; l < nl; ++l)
          EXPECT_EQ(buf[((i * nj + j) * nk + k) * nl + l],
                    G[class_slot(i0 + i, j0 + j, k0 + k, l0 + l)]);
}

TEST(MatPacked4BlockCopy, ScatterKeepsTheLastElementOfAClass) {
  const int n = 2;
  const std::int64_t npair = n * (n + 1) / 2;
  std::vector<double> G(npair * (npair + 1) / 2, 0.0);
  // Buffer order (0,0|00), (0,1|00), (1,0|00), (1,1|00): (01|00) and (10|00)
  // share a class; the later one remains.
  const double buf[4] = {1.0, 2.0, 3.0, 4.0};
  // The copy takes a non-const buffer because it serves both directions. The cast relies on a
  // scatter only reading it, as writing to a const array is undefined.
  mat_packed4_block_copy(G.data(), const_cast<double*>(buf), 0, 0, 0, 0, 1, 1, 2, 2, 0);
  EXPECT_EQ(G[class_slot(0, 0, 0, 0)], 1.0);
  EXPECT_EQ(G[class_slot(0, 1, 0, 0)], 3.0);
  EXPECT_EQ(G[class_slot(1, 1, 0, 0)], 4.0);
  // ni or nj of 0 copies nothing.
  std::vector<double> before = G;
  mat_packed4_block_copy(G.data(), const_cast<double*>(buf), 0, 0, 0, 0, 1, 1, 0, 2, 0);
  mat_packed4_block_copy(G.data(), const_cast<double*>(buf), 0, 0, 0, 0, 1, 1, 2, 0, 0);
  EXPECT_EQ(G, before);
}

TEST(MatTensor4BlockCopy, GathersScattersAndTransposesThroughStrides) {
  const int d0 = 3, d1 = 4, d2 = 2, d3 = 5; // T[i][j][k][l], l fastest
  // The strides come to sl = 1, sk = 5, sj = 10 and si = 40, so element (1, 1, 0, 2) is T[40 + 10
  // + 0 + 2] = T[52].
  const int sl = 1, sk = d3, sj = d3 * d2, si = d3 * d2 * d1;
  std::vector<double> T = random_values(d0 * d1 * d2 * d3, 91);
  const int i0 = 1, j0 = 1, k0 = 0, l0 = 2, ni = 2, nj = 3, nk = 2, nl = 3;
  std::vector<double> buf(ni * nj * nk * nl);
  mat_tensor4_block_copy(T.data(), buf.data(), sl, sk, sj, si, l0, k0, j0, i0, nl, nk, nj, ni, 1);
  const auto at = [&](int i, int j, int k, int l) { return T[i * si + j * sj + k * sk + l * sl]; };
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k)
        for (int l = 0; l < nl; ++l)
          EXPECT_EQ(buf[((i * nj + j) * nk + k) * nl + l], at(i0 + i, j0 + j, k0 + k, l0 + l));

  // Scattering the block with the i and l strides exchanged writes element
  // (i, j, k, l) of the block to position (l, j, k, i) of a new array.
  std::vector<double> U(d3 * d1 * d2 * d0, kNaN);
  const int ul = d1 * d2 * d0, uk = d0, uj = d0 * d2, ui = 1; // U[l][j][k][i]
  // The origin stays in i, j, k, l terms and only the strides change, so element (1, 1, 0, 2)
  // lands at U[2 * 24 + 6 + 0 + 1] = U[55].
  mat_tensor4_block_copy(U.data(), buf.data(), ul, uk, uj, ui, l0, k0, j0, i0, nl, nk, nj, ni, 0);
  for (int i = i0; i < i0 + ni; ++i)
    for (int j = j0; j < j0 + nj; ++j)
      for (int k = k0; k < k0 + nk; ++k)
        for (int l = l0; l < l0 + nl; ++l)
          EXPECT_EQ(U[l * ul + j * uj + k * uk + i * ui], at(i, j, k, l));
  // Counting the remaining NaN slots shows that nothing outside the block was written: 120 slots
  // less 36 copied leaves 84.
  std::size_t untouched = 0;
  for (double x : U) untouched += std::isnan(x) ? 1 : 0;
  EXPECT_EQ(untouched, U.size() - buf.size());
}

TEST(MatPackedSwapIndices, ExchangesRowsAndColumns) {
  const int n = 8;
  const std::vector<double> P0 = random_values(n * (n + 1) / 2, 101);
  // The pairs cover both ends, a gap in the middle and neighbours, where the stretch between i and
  // j is empty.
  for (auto [i, j] :
       {std::pair{0, 7}, std::pair{2, 5}, std::pair{3, 4}, std::pair{0, 1}, std::pair{6, 7}}) {
    SCOPED_TRACE(std::to_string(i) + " <-> " + std::to_string(j));
    std::vector<double> P = P0;
    mat_packed_swap_indices(P.data(), i, j, n);
    // For the pair 2 and 5, new element (5, 3) is old (2, 3), stored as (3, 2), so values cross
    // between row and column parts of the triangle. Element (5, 2) maps to itself and must stay
    // put.
    const auto perm = [&](int r) { return r == i ? j : (r == j ? i : r); };
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        EXPECT_EQ(element(P.data(), 0, n, n, p, q), element(P0.data(), 0, n, n, perm(p), perm(q)));
    mat_packed_swap_indices(P.data(), i, j, n);
    EXPECT_EQ(P, P0);
  }
}

TEST(VecHelpers, StridedSumAndSwaps) {
  // The 100.0 entries are decoys: stride 2 must step over them and add 1 + 2 + 4 + 8. Zero and
  // negative counts give 0.0.
  const double x[7] = {1.0, 100.0, 2.0, 100.0, 4.0, 100.0, 8.0};
  EXPECT_EQ(vec_sum_strided(x, 2, 4), 15.0);
  EXPECT_EQ(vec_sum_strided(x, 1, 1), 1.0);
  EXPECT_EQ(vec_sum_strided(x, 2, 0), 0.0);
  EXPECT_EQ(vec_sum_strided(x, 2, -3), 0.0);
  const double negzero = -0.0;
  // A sum that started from 0.0 would lose the sign, because 0.0 + -0.0 is +0.0.
  EXPECT_TRUE(std::signbit(vec_sum_strided(&negzero, 1, 1)));

  // The NaN shows that values are moved and not combined arithmetically, which would leave NaN on
  // both sides.
  double a[3] = {1.0, 2.0, kNaN}, b[3] = {4.0, 5.0, 6.0};
  vec_swap(a, b, 3);
  EXPECT_EQ(a[0], 4.0);
  EXPECT_EQ(a[2], 6.0);
  EXPECT_EQ(b[1], 2.0);
  EXPECT_TRUE(std::isnan(b[2]));
  int p[2] = {1, 2}, q[2] = {3, 4};
  vec_swap_int(p, q, 2);
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(q[1], 2);
}

} // namespace
}  // namespace matrix_storage_test
} // namespace talvero
