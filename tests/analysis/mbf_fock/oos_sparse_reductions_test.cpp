// Trace, Tr(A A) and diagonal-block symmetrisation of sparse block matrices
// stored by one triangle, against the dense symmetric matrix they stand for.
#include "analysis/mbf_fock/oos_sparse_reductions.hpp"

#include "qm_sparse_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace oos_sparse_reductions_test {

// One random block matrix: the function count of each block, where 0 makes an empty block, and the
// seed for both its pattern and its values.
struct Case {
  std::vector<int> sizes;
  unsigned seed;
  bool drop_diagonal;  // leave out the diagonal block of row 1
};

TEST(OosSparseReductions, TraceAndSquaredNormMatchTheDenseMatrixOnItsPattern) {
  for (const Case& c : {Case{{1, 4, 9, 1}, 3, false}, Case{{4, 1, 4}, 8, true}, Case{{0, 4, 1}, 4, false}}) {
    const int nb = static_cast<int>(c.sizes.size());
    const std::vector<int> off = test::function_offsets(c.sizes);
    const int N = off[nb];
    const test::sparse_pattern full = test::random_symmetric_pattern(nb, c.seed, 0.7);
    // Only blocks with j <= i are stored. In the second case block (1,1) is left out as well, so
    // with sizes 4, 1, 4 function 4 adds nothing to the trace.
    const test::sparse_pattern lower =
        test::pattern_where(nb, [&](int i, int j) { return j <= i && full.has(i, j) && !(c.drop_diagonal && i == 1 && j == 1); });
    std::vector<double> M = test::random_dense(N, N, c.seed, true);
    // The dense matrix the stored triangle stands for: zero off the pattern.
    std::vector<double> S(M.size(), 0.0);
    // Block (i, j) and its mirror (j, i) both look up the one stored block, so S is filled on both
    // sides of the diagonal.
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j < nb; ++j)
        if (lower.has(std::max(i, j), std::min(i, j)))
          for (int r = off[i]; r < off[i + 1]; ++r)
            for (int s = off[j]; s < off[j + 1]; ++s) S[r + s * N] = M[r + s * N];
    test::sparse_blocks b(off.data(), off.data(), lower.view());
    test::fill_from_dense(b, M, off.data(), off.data(), lower.view());
    // The results start at -1, a value no sum of squares can have, so an output left unwritten
    // shows.
    double trace = -1.0, sumsq = -1.0, want_trace = 0.0, want_sumsq = 0.0;
    for (int r = 0; r < N; ++r) want_trace += S[r + r * N];
    // Each stored off-diagonal block is met twice here, so its elements count as 2 x^2 and those
    // of a diagonal block once.
    for (double x : S) want_sumsq += x * x;  // Tr(S S) of the symmetric S
    oos_sparse_block_trace(&trace, b.get(), off.data(), lower.columns.data(), lower.rows.data(), nb);
    oos_sparse_block_sumsq(&sumsq, b.get(), off.data(), lower.columns.data(), lower.rows.data(), nb);
    EXPECT_NEAR(trace, want_trace, 1e-13);
    EXPECT_NEAR(sumsq, want_sumsq, 1e-12);
  }
}

TEST(OosSparseReductions, SymmetrisationTouchesOnlyDiagonalBlocks) {
  const std::vector<int> off = test::function_offsets({4, 1, 9});
  const test::sparse_pattern p = test::pattern_where(3, [](int i, int j) { return j <= i && !(i == 1 && j == 1); });
  test::sparse_blocks b(off.data(), off.data(), p.view());
  // The values are not symmetric within a block, so a skipped average would change the result.
  for (std::size_t k = 0; k < b.data.size(); ++k) b.data[k] = std::sin(1.0 + 0.37 * static_cast<double>(k));
  // The call works in place, so the expected values need a copy of the input.
  const std::vector<double> before = b.data;
  oos_sparse_block_symmetrize_diag(b.get(), off.data(), p.columns.data(), p.rows.data(), 3);
  for (int i = 0; i < 3; ++i)
    for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) {
      const int j = p.columns[e], ni = off[i + 1] - off[i], nj = off[j + 1] - off[j];
      // Turns the block's pointer into an index, which finds the same element in the copy.
      const std::size_t base = static_cast<std::size_t>(b.table[e] - b.data.data());
      for (int x = 0; x < ni; ++x)
        for (int y = 0; y < nj; ++y) {
          const double got = b.table[e][x * nj + y];
          // In the 4 by 4 block, x = 0 and y = 1 average the old elements 1 and 4; off-diagonal
          // blocks must keep their values.
          const double want = j == i ? 0.5 * (before[base + x * nj + y] + before[base + y * nj + x]) : before[base + x * nj + y];
          EXPECT_DOUBLE_EQ(got, want);
        }
    }
}

// With zero blocks the table and the columns may be null, and the outputs, set to 1 beforehand,
// must still be overwritten with 0.
TEST(OosSparseReductions, NoBlocksGiveZero) {
  const int off[1] = {0}, rows[1] = {0};
  double t = 1.0, s = 1.0;
  oos_sparse_block_trace(&t, nullptr, off, nullptr, rows, 0);
  oos_sparse_block_sumsq(&s, nullptr, off, nullptr, rows, 0);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(s, 0.0);
}

} // namespace oos_sparse_reductions_test
} // namespace talvero
