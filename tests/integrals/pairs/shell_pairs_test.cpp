#include "integrals/pairs/shell_pairs.hpp"

#include "../estimate_test_support.hpp"
#include "../long_double_quadrature.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace shell_pairs_test {
namespace {

using test::make_shell_set;
using test::ShellSpec;

class ShellPairs : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 4);
    // Exponent 0.5 serves an s and a p shell; 4.0 only a d shell.
    A = make_shell_set({{0, {{3.0, 0.2}, {0.5, -0.9}}}, {1, {{0.5, 0.6}}}, {2, {{4.0, 1.5}}}});
    B = make_shell_set({{0, {{1.0, 0.7}, {0.25, 0.01}}}, {1, {{1.0, -2.0}}}});
  }
  void TearDown() override { mem(A, 0, -1); }
  static std::int64_t stack_left() {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    return left;
  }
  shell_set_rec* A = nullptr;
  shell_set_rec* B = nullptr;
};

double overlap_1d(double a, double b, double A, double B) {
  const auto g = test::gauss_legendre(40);
  return static_cast<double>(test::integrate(
      g, [&](long double x) { return std::exp(-a * (x - A) * (x - A) - b * (x - B) * (x - B)); },
      -12.0L, 12.0L, 24));
}

// Record contents, loop order and the Gaussian product data: K/(2 pi) is the
// overlap of the two s primitives.
TEST_F(ShellPairs, RecordsCarryProductData) {
  const double RA[3] = {0.1, -0.2, 0.3}, RB[3] = {-0.6, 0.4, 1.1};
  prim_pair_rec* list = nullptr;
  int n = -1;
  gint_pairs_by_exponent(&list, &n, RA, RB, A, B, 0.0, 1, 1, 0, 1);
  ASSERT_EQ(n, A->ne * B->ne);
  int k = 0;
  for (int i = 0; i < B->ne; ++i)
    for (int j = 0; j < A->ne; ++j, ++k) {
      const prim_pair_rec& r = list[k];
      const double a = A->exponent[j], b = B->exponent[i];
      EXPECT_EQ(r.ia, j);
      EXPECT_EQ(r.ib, i);
      EXPECT_EQ(r.p, a + b);
      EXPECT_EQ(r.Lsum, A->exp_lmax[j] + B->exp_lmax[i] + 1);
      double S = 1.0;
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(r.P[c], (a * RA[c] + b * RB[c]) / (a + b), 1e-15);
        S *= overlap_1d(a, b, RA[c], RB[c]);
      }
      EXPECT_NEAR(r.K / (2 * M_PI), S, 1e-13 * S);
    }
  EXPECT_EQ(A->exp_lmax[0], 1); // 0.5 serves s and p
}

// Overlap cutoff at 40 (a pair exactly at 40 survives) and the coefficient
// test, applied only with test != 0.
TEST_F(ShellPairs, CutoffAndCoefficientTest) {
  const shell_set_rec* one = make_shell_set({{0, {{1.0, 1.0}}}});
  const double O[3] = {0, 0, 0};
  prim_pair_rec* list = nullptr;
  int n = -1;
  const double at40[3] = {4.0, 8.0, 0}; // u = 1*1*80/2 = 40 exactly
  gint_pairs_by_exponent(&list, &n, O, at40, one, one, 0.0, 0, 1, 0, 1);
  EXPECT_EQ(n, 1);
  mem(list, 0, -1);

  const std::int64_t before = stack_left();
  const double beyond[3] = {4.0, 8.0, 1e-6};
  gint_pairs_by_exponent(&list, &n, O, beyond, one, one, 0.0, 0, 1, 0, 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(stack_left(), before);

  // Distance where K is small: a threshold above |mA mB K| drops the pair only
  // when test != 0.
  const double far[3] = {8.0, 0, 0};
  const double K = 2 * kPi52 * std::exp(-32.0) / (2 * std::sqrt(2.0));
  gint_pairs_by_exponent(&list, &n, O, far, one, one, 2 * K, 0, 1, 0, 0);
  EXPECT_EQ(n, 1);
  mem(list, 0, -1);
  gint_pairs_by_exponent(&list, &n, O, far, one, one, 2 * K, 0, 1, 0, 3);
  EXPECT_EQ(n, 0);
  gint_pairs_by_exponent(&list, &n, O, far, one, one, 0.5 * K, 0, 1, 0, 3);
  EXPECT_EQ(n, 1);
  mem(list, 0, -1);
  gint_pairs_by_exponent(&list, &n, O, far, one, one, 0.0, 0, 1, 0, 3);
  EXPECT_EQ(n, 1);
}

// The coefficient measure is the largest |coefficient| over all shells.
TEST_F(ShellPairs, CoefficientMeasureUsesLargestMagnitude) {
  const double RA[3] = {0, 0, 0}, RB[3] = {3.0, 0, 0};
  prim_pair_rec* list = nullptr;
  int n = -1;
  gint_pairs_by_exponent(&list, &n, RA, RB, A, B, 0.0, 0, 1, 0, 1);
  std::vector<prim_pair_rec> all(list, list + n);
  mem(list, 0, -1);
  // Drop exactly the pairs whose |mA mB K| lies below a threshold in the
  // middle of the values.
  std::vector<double> size;
  for (const prim_pair_rec& r : all) {
    double mA = 0, mB = 0;
    for (int s = 0; s < A->ns; ++s) mA = std::max(mA, std::fabs(A->c1[r.ia * A->ns + s]));
    for (int s = 0; s < B->ns; ++s) mB = std::max(mB, std::fabs(B->c1[r.ib * B->ns + s]));
    size.push_back(mA * mB * r.K);
  }
  std::vector<double> sorted = size;
  std::sort(sorted.begin(), sorted.end());
  const double thr = 0.5 * (sorted[sorted.size() / 2] + sorted[sorted.size() / 2 - 1]);
  gint_pairs_by_exponent(&list, &n, RA, RB, A, B, thr, 0, 1, 0, 1);
  int k = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (thr > size[i]) continue;
    ASSERT_LT(k, n);
    EXPECT_EQ(list[k].ia, all[i].ia);
    EXPECT_EQ(list[k].ib, all[i].ib);
    ++k;
  }
  EXPECT_EQ(k, n);
  EXPECT_EQ(n, static_cast<int>(all.size() / 2));
}

TEST_F(ShellPairs, SameCentreKeepsEveryPair) {
  const double R[3] = {0.4, -1.0, 2.0};
  prim_pair_rec* list = nullptr;
  int n = -1;
  gint_pairs_by_exponent(&list, &n, R, R, A, A, 1e3, 0, 1, 0, 0);
  ASSERT_EQ(n, A->ne * A->ne);
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(list[k].P[c], R[c], 1e-15);
}

// Buffer layout for one and two block sets: zeroed, back to back, and the
// spare record marking the end.
TEST_F(ShellPairs, BufferLayout) {
  const double RA[3] = {0, 0, 0}, RB[3] = {0.5, 0.5, 0};
  struct Case {
    int nb1, nb2, per_record, second_offset;
  };
  for (const Case c : {Case{3, 0, 3, 0}, Case{0, 3, 3, 0}, Case{3, 3, 6, 3}, Case{1, 2, 3, 1}}) {
    // Fill the stack area with a marker so that the zeroing is visible.
    auto* probe = static_cast<double*>(mem(nullptr, 1 << 20, 1));
    for (int k = 0; k < (1 << 17); ++k) probe[k] = 7.0;
    mem(probe, 0, -1);
    prim_pair_rec* list = nullptr;
    int n = -1;
    gint_pairs_by_exponent(&list, &n, RA, RB, A, B, 0.0, 2, c.nb1, c.nb2, 1);
    ASSERT_GT(n, 0);
    for (int k = 0; k < n; ++k) {
      const std::int64_t nc = gint_ncomp(list[k].Lsum);
      EXPECT_EQ(list[k + 1].buf - list[k].buf, c.per_record * nc);
      EXPECT_EQ(list[k].buf2 - list[k].buf, c.second_offset * nc);
      for (std::int64_t i = 0; i < c.per_record * nc; ++i) ASSERT_EQ(list[k].buf[i], 0.0);
    }
    mem(list, 0, -1);
  }
}

TEST(BlockMask, FlagsGroupsWithSignificantElements) {
  // Two sets of a 3-row table (row groups {0}, {1, 2}) with row length 4
  // (column groups of 1, 2 and 1 columns).
  const int col_start[4] = {0, 1, 3, 4}, row_start[3] = {0, 1, 3};
  std::vector<double> v(2 * 3 * 4, 0.0);
  v[1 * 4 + 3] = -0.5;         // set 0, row 1, column 3 -> row group 1, column group 2
  v[12 + 0 * 4 + 2] = 0.2;     // set 1, row 0, column 2 -> row group 0, column group 1
  v[12 + 2 * 4 + 0] = 0.1;     // at the threshold: not above it
  int cols[3] = {0, 0, 0}, rows[2] = {0, 0};
  gint_block_mask(v.data(), cols, rows, col_start, row_start, 3, 0.1, 2, 2);
  EXPECT_EQ(cols[0], 0);
  EXPECT_EQ(cols[1], 1);
  EXPECT_EQ(cols[2], 1);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 1);

  int c2[3] = {0, 0, 0}, r2[2] = {0, 0};
  gint_block_mask(v.data(), c2, r2, col_start, row_start, 3, 1.0, 2, 2);
  for (int f : c2) EXPECT_EQ(f, 0);
  for (int f : r2) EXPECT_EQ(f, 0);

  // Complex elements: the modulus of (0.6, 0.8) is 1 although each part is
  // below 0.9.
  std::vector<double> z(2 * 3 * 4, 0.0);
  z[2 * 5] = 0.6;
  z[2 * 5 + 1] = 0.8; // row 1, column 1 -> row group 1, column group 1
  int c3[3] = {0, 0, 0}, r3[2] = {0, 0};
  gint_block_mask_complex(z.data(), c3, r3, col_start, row_start, 3, 0.9, 2, 1);
  EXPECT_EQ(c3[0] + c3[1] * 10 + c3[2] * 100, 10);
  EXPECT_EQ(r3[0] + r3[1] * 10, 10);
}

TEST(BlockMask, IndexLists) {
  const int zero[4] = {0, 0, 0, 0};
  int idx[4] = {-1, -1, -1, -1};
  EXPECT_EQ(gint_nonzero_index(zero, idx, 4), 0);
  const int flags[6] = {0, 3, 0, -1, 1, 0};
  EXPECT_EQ(gint_nonzero_index(flags, idx, 6), 3);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 3);
  EXPECT_EQ(idx[2], 4);
  const int values[5] = {2, 5, 2, 2, 7};
  EXPECT_EQ(gint_index_of_value(values, idx, 2, 5), 3);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(idx[2], 3);
}

} // namespace
}  // namespace shell_pairs_test
} // namespace talvero
