// Block selections: the coupling masks against a slow element-by-element
// reference (the exact threshold, a self-coupled block with a zero diagonal
// block), row classes, the packed and rectangular sub-matrices against the
// dense matrix over the selected function lists, the gather round trip and
// the int helpers.
#include "analysis/mbf_rotations/mbfx_block_selection.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace mbfx_block_selection_test {
namespace {

using dvec = std::vector<double>;
using ivec = std::vector<int>;
using test::packed_at;

// Blocks of 1, 4, 1, 4 and 0 functions.
const ivec kOffs{0, 1, 5, 6, 10, 10};
// kOffs has kBlocks + 1 entries and its last one is kN. The repeated 10 makes block 4 empty.
constexpr int kBlocks = 5, kN = 10;

// Needs 0 <= k < kN, otherwise the loop runs past the end of kOffs. For k = 5 the offsets 1 and 5
// are passed and 6 stops the loop, giving block 2. The <= steps over empty blocks, so none is ever
// returned.
int block_of(int k) {
  int b = 0;
  while (kOffs[b + 1] <= k) ++b;
  return b;
}

// A random matrix with block pair (3, 1) zero, block 1 zero on its own
// diagonal block, and the 1 x 1 pair (2, 0) holding 0.25 (squared norm
// 0.0625 exactly).
dvec test_fock() {
  dvec F = test::random_symmetric(kN, 7);
  // With l <= k the block of k is never below that of l, so testing (3, 1) is enough; the packed
  // storage has no separate (1, 3) block.
  for (int k = 0; k < kN; ++k)
    for (int l = 0; l <= k; ++l) {
      const int a = block_of(k), b = block_of(l);
      if ((a == 3 && b == 1) || (a == 1 && b == 1)) F[packed_at(k, l)] = 0.0;
    }
  // Both 0.25 and its square are exact in binary, so the comparison with x = 0.25 is a true tie
  // and not a matter of rounding.
  F[packed_at(5, 0)] = 0.25;
  return F;
}

// Sums over the full rectangle of the pair, so a diagonal block counts its off-diagonal elements
// twice. An empty block gives 0.
double pair_sumsq(const dvec& F, int A, int B) {
  double s = 0.0;
  for (int k = kOffs[A]; k < kOffs[A + 1]; ++k)
    for (int l = kOffs[B]; l < kOffs[B + 1]; ++l) s += F[packed_at(k, l)] * F[packed_at(k, l)];
  return s;
}

TEST(MbfxBlockSelection, CouplingMasksFollowThePairNorms) {
  const dvec F = test_fock();
  // The three thresholds test a zero cutoff, where any nonzero pair couples, the exact tie of pair
  // (2, 0), and a larger cutoff.
  for (const double x : {0.0, 0.25, 0.7}) {
    SCOPED_TRACE(x);
    // One row per function and one column per block. The fill value -7 is neither 0 nor 1, so an
    // entry the kernel fails to write is caught.
    ivec table(std::size_t(kN) * kBlocks, -7);
    dvec fmask(std::size_t(kN) * kN, -7.0);
    mbfx_block_coupling_mask(table.data(), F.data(), kOffs.data(), kBlocks, x);
    mbfx_function_coupling_mask(fmask.data(), F.data(), kOffs.data(), kBlocks, x);
    for (int k = 0; k < kN; ++k) {
      for (int b = 0; b < kBlocks; ++b) {
        const int A = block_of(k);
        // A block couples to itself whatever its norm. Other pairs need a squared norm strictly
        // above x * x, so a zero pair stays uncoupled even at x = 0.
        const int want = A == b ? 1 : (pair_sumsq(F, A, b) > x * x ? 1 : 0);
        EXPECT_EQ(table[k * kBlocks + b], want) << k << " " << b;
      }
      for (int l = 0; l < kN; ++l)
        EXPECT_EQ(fmask[k * kN + l], double(table[k * kBlocks + block_of(l)])) << k << " " << l;
    }
    EXPECT_EQ(table[2 * kBlocks + 1], 1); // block 1 couples to itself, its block zero
    EXPECT_EQ(table[2 * kBlocks + 3], 0); // zero pair
    EXPECT_EQ(table[2 * kBlocks + 4], 0); // empty block
    if (x == 0.25) {
      EXPECT_EQ(table[5 * kBlocks + 0], 0); // s = x^2 exactly: not coupled
    }
    if (x == 0.0) {
      EXPECT_EQ(table[5 * kBlocks + 0], 1);
    }
  }
}

// The three vectors lie one after another, kN values each, and every block segment of a vector is
// marked as a whole from its own sum of squares.
TEST(MbfxBlockSelection, VectorBlockMaskMarksSegmentsAboveTheThreshold) {
  dvec X = test::random_values(std::size_t(kN) * 3, 11);
  for (int k = 1; k < 5; ++k) X[k] = 0.0;         // vector 0, block 1 zero
  // Block 2 has one function, so its segment sum is 0.01^2 = 0.0001, below the squared threshold
  // 0.02^2 = 0.0004.
  X[kN + 5] = 0.01;                                  // vector 1, block 2 small
  dvec out(X.size(), -1.0);
  mbfx_vector_block_mask(out.data(), X.data(), kOffs.data(), kBlocks, 3, 0.02);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < kN; ++k) {
      const int b = block_of(k);
      double w = 0.0;
      for (int l = kOffs[b]; l < kOffs[b + 1]; ++l) w += X[i * kN + l] * X[i * kN + l];
      EXPECT_EQ(out[i * kN + k], w > 0.0004 ? 1.0 : 0.0) << i << " " << k;
    }
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[kN + 5], 0.0);
}

TEST(MbfxBlockSelection, ClassifyRowsNumbersClassesInOrderOfFirstAppearance) {
  // Read as three rows of two: (1, 0), (0, 1), (1, 0). The third repeats the first and gets its
  // class, 0.
  const ivec rows{1, 0, 0, 1, 1, 0};
  ivec cls(3);
  EXPECT_EQ(mbfx_classify_rows(cls.data(), rows.data(), 2, 3), 2);
  EXPECT_EQ(cls, (ivec{0, 1, 0}));
  // Rows of width zero are all equal, so they form one class. With no rows at all, below, the
  // count is zero.
  EXPECT_EQ(mbfx_classify_rows(cls.data(), rows.data(), 0, 3), 1);
  EXPECT_EQ(cls, (ivec{0, 0, 0}));
  EXPECT_EQ(mbfx_classify_rows(cls.data(), rows.data(), 2, 0), 0);
}

// Lists the functions of the selected blocks in ascending order, which is the row and column order
// the sub-matrices must have. An empty block adds nothing, even when selected.
ivec selected_functions(const ivec& sel) {
  ivec f;
  for (int b = 0; b < kBlocks; ++b)
    if (sel[b])
      for (int k = kOffs[b]; k < kOffs[b + 1]; ++k) f.push_back(k);
  return f;
}

TEST(MbfxBlockSelection, SubmatricesEqualTheMatrixOverTheSelectedFunctions) {
  const dvec F = test::random_symmetric(kN, 3);
  const ivec all{1, 1, 1, 1, 1};
  dvec P(F.size(), 0.0);
  mbfx_packed_submatrix(F.data(), P.data(), kOffs.data(), all.data(), kBlocks);
  EXPECT_EQ(P, F);

  // The selections hold 6, 4 and 5 functions. The first two share no block, the second includes
  // the empty block, and pairing a selection with itself covers the square case.
  const ivec sels[] = {{1, 0, 1, 1, 0}, {0, 1, 0, 0, 1}, {0, 1, 1, 0, 0}};
  for (const ivec& rs : sels) {
    const ivec rf = selected_functions(rs);
    const int a = int(rf.size());
    EXPECT_EQ(mbfx_selected_size(kOffs.data(), rs.data(), kBlocks), a);
    dvec S(std::size_t(a) * (a + 1) / 2, 0.0);
    mbfx_packed_submatrix(F.data(), S.data(), kOffs.data(), rs.data(), kBlocks);
    for (int p = 0; p < a; ++p)
      for (int q = 0; q <= p; ++q) EXPECT_EQ(S[packed_at(p, q)], F[packed_at(rf[p], rf[q])]);
    for (const ivec& cs : sels) {
      const ivec cf = selected_functions(cs);
      const int c = int(cf.size());
      dvec R(std::size_t(a) * c, 0.0), T(std::size_t(a) * c, 0.0);
      // R is stored by columns with a rows. Exchanging the two selections must give its transpose,
      // stored with c rows, which the last check in the loop confirms.
      mbfx_rect_submatrix(F.data(), R.data(), kOffs.data(), rs.data(), cs.data(), kBlocks);
      mbfx_rect_submatrix(F.data(), T.data(), kOffs.data(), cs.data(), rs.data(), kBlocks);
      for (int p = 0; p < a; ++p)
        for (int q = 0; q < c; ++q) {
          EXPECT_EQ(R[p + std::size_t(a) * q], F[packed_at(rf[p], cf[q])]);
          EXPECT_EQ(T[q + std::size_t(c) * p], R[p + std::size_t(a) * q]);
        }
    }
  }
}

TEST(MbfxBlockSelection, GatherCopiesTheLabelledSegmentsAndBack) {
  const dvec X = test::random_values(std::size_t(kN) * 3, 5);
  // Label 2 picks vectors 0 and 2, and the selected blocks 0 and 3 hold functions 0, 6, 7, 8 and
  // 9, so the compact array needs 2 * 5 values.
  const ivec sel{1, 0, 0, 1, 0}, labels{2, 1, 2};
  const ivec f = selected_functions(sel);
  dvec compact(2 * f.size(), 0.0);
  dvec full = X;
  // The last argument sets the direction: 1 copies from full to compact, 0 in the later call
  // copies back.
  mbfx_selected_gather(full.data(), compact.data(), kOffs.data(), sel.data(), labels.data(), 2,
                       kBlocks, 3, 1);
  for (std::size_t t = 0; t < f.size(); ++t) {
    EXPECT_EQ(compact[t], X[f[t]]);
    // Vector 2 takes the second compact slot, since the skipped vector 1 leaves no gap.
    EXPECT_EQ(compact[f.size() + t], X[2 * kN + f[t]]);
  }
  // Changing the sign makes every value that is copied back differ from the original, so both
  // missed and stray writes show in full.
  for (double& v : compact) v *= -1.0;
  mbfx_selected_gather(full.data(), compact.data(), kOffs.data(), sel.data(), labels.data(), 2,
                       kBlocks, 3, 0);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < kN; ++k) {
      const bool moved = labels[i] == 2 && sel[block_of(k)];
      EXPECT_EQ(full[i * kN + k], moved ? -X[i * kN + k] : X[i * kN + k]);
    }
}

TEST(MbfxBlockSelection, IntHelpers) {
  const ivec a{1, 3, 0, 2}, b{1, 1, 2, 2};
  ivec out(4);
  EXPECT_EQ(mbfx_int_arrays_differ(a.data(), b.data(), 4), 1);
  EXPECT_EQ(mbfx_int_arrays_differ(a.data(), b.data(), 1), 0);
  // The operations work on bits, not on truth values: 3 and 1 give 1, while 3 without the bits of
  // 1 gives 2.
  mbfx_int_and(out.data(), a.data(), b.data(), 4);
  EXPECT_EQ(out, (ivec{1, 1, 0, 2}));
  mbfx_int_andnot(out.data(), a.data(), b.data(), 4);
  EXPECT_EQ(out, (ivec{0, 2, 0, 0}));
  EXPECT_EQ(mbfx_int_count(b.data(), 2, 4), 2);
}

} // namespace
} // namespace mbfx_block_selection_test
} // namespace talvero
