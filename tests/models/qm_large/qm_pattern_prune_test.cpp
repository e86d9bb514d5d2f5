// Pruning of the operand patterns of a sparse block product against a
// dense reference: an operand entry survives exactly when it takes part in
// a product term that lands on the target pattern.
#include "models/qm_large/qm_pattern_prune.hpp"

#include "qm_pattern_cases.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace qm_pattern_prune_test {

using Dense = test::bool_matrix;
using Pattern = test::owned_pattern;

Pattern from_dense(const Dense& d) { return test::pattern_of(d); }

Dense random_dense(int n, unsigned seed, double keep) {
  return test::random_bool_matrix(n, n, seed, keep);
}

// Copies of the pruned lists, which stay valid after the stack memory is released. Each identifier
// belongs to the column at the same position.
struct Pruned {
  std::vector<int> x_columns, x_ids, x_rows, y_columns, y_ids, y_rows;
};

Pruned prune(const Pattern& x, const Pattern& y, const std::vector<int>& xid, const std::vector<int>& yid,
             const Pattern& t) {
  std::int64_t free_before = 0, free_after = 0;
  // The free amount is read before the call and again after the release, so that memory left
  // behind on the stack fails the test.
  mem(&free_before, 0, 'm');
  int *xc, *yc, *xi, *yi, *xr, *yr;
  qm_prune_product_patterns(&xc, &yc, &xi, &yi, &xr, &yr, x.view(), y.view(), xid.data(), yid.data(), t.view());
  const int n = t.view().n;
  Pruned p;
  p.x_rows.assign(xr, xr + n + 1);
  p.y_rows.assign(yr, yr + n + 1);
  EXPECT_EQ(yr, xr + n + 1);  // one block of row pointers, X's first
  // The last row pointer is the number of surviving entries and gives the length of both the
  // column and the identifier list.
  p.x_columns.assign(xc, xc + xr[n]);
  p.x_ids.assign(xi, xi + xr[n]);
  p.y_columns.assign(yc, yc + yr[n]);
  p.y_ids.assign(yi, yi + yr[n]);
  // This one release at the start of the row pointers has to give back all six arrays, as the
  // comparison of the free amounts checks. It must come after the copies.
  mem(xr, 0, -1);
  mem(&free_after, 0, 'm');
  EXPECT_EQ(free_after, free_before);
  return p;
}

// The surviving entries of an operand as a pattern with their identifiers.
void expect_kept(const Dense& operand, const Dense& keep, const std::vector<int>& ids,
                 const std::vector<int>& columns, const std::vector<int>& kept_ids, const std::vector<int>& rows) {
  Dense kept(operand.size(), std::vector<bool>(operand.size(), false));
  std::vector<int> expect_ids;
  int e = 0;
  for (std::size_t r = 0; r < operand.size(); ++r)
    for (std::size_t c = 0; c < operand.size(); ++c) {
      if (!operand[r][c]) continue;
      if (keep[r][c]) {
        kept[r][c] = true;
        expect_ids.push_back(ids[e]);
      }
      // The counter advances for dropped entries too, since identifiers are numbered over the
      // whole operand. If a row holds columns 0 and 2 and only 2 is kept, the expected identifier
      // is ids[1], not ids[0].
      ++e;
    }
  const Pattern p = from_dense(kept);
  EXPECT_EQ(columns, p.columns);
  EXPECT_EQ(rows, p.rows);
  EXPECT_EQ(kept_ids, expect_ids);
}

class QmPatternPrune : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmPatternPrune, KeepsExactlyTheEntriesThatReachTheTarget) {
  const int n = 9;
  for (unsigned seed : {1u, 2u, 3u}) {
    const Dense X = random_dense(n, 10 * seed, 0.35), Y = random_dense(n, 10 * seed + 1, 0.35);
    Dense T = random_dense(n, 10 * seed + 2, 0.25);
    // No term can land in row 4, so row 4 of Y must lose all its entries. Entries of X may still
    // survive through other rows.
    for (int m = 0; m < n; ++m) T[4][m] = false;  // an empty target row
    const Pattern px = from_dense(X), py = from_dense(Y), pt = from_dense(T);
    std::vector<int> xid(px.columns.size()), yid(py.columns.size());
    // With at most 81 entries the X identifiers end at 1240, well below the 5000 where those of Y
    // begin, so a mix-up of the operands cannot go unnoticed.
    for (std::size_t e = 0; e < xid.size(); ++e) xid[e] = 1000 + 3 * static_cast<int>(e);
    for (std::size_t e = 0; e < yid.size(); ++e) yid[e] = 5000 + 7 * static_cast<int>(e);
    const Pruned p = prune(px, py, xid, yid, pt);
    Dense keep_x(n, std::vector<bool>(n, false)), keep_y(n, std::vector<bool>(n, false));
    // Y is the left factor: a term runs from i over k to m, and when (i, m) is in the target it
    // keeps Y(i, k) and X(k, m) together. One such term is enough to keep an entry.
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k)
        for (int m = 0; m < n; ++m)
          if (Y[i][k] && X[k][m] && T[i][m]) keep_y[i][k] = keep_x[k][m] = true;
    expect_kept(X, keep_x, xid, p.x_columns, p.x_ids, p.x_rows);
    expect_kept(Y, keep_y, yid, p.y_columns, p.y_ids, p.y_rows);
    EXPECT_EQ(p.y_rows[4], p.y_rows[5]);
  }
}

TEST_F(QmPatternPrune, EmptyTargetAndNoAtoms) {
  const int n = 4;
  const Dense X = random_dense(n, 7, 0.6), Y = random_dense(n, 8, 0.6);
  const Pattern px = from_dense(X), py = from_dense(Y), pt = from_dense(Dense(n, std::vector<bool>(n, false)));
  std::vector<int> xid(px.columns.size(), 1), yid(py.columns.size(), 2);
  // Both operands have entries here, but without a target pair none may survive, leaving all row
  // pointers at zero.
  const Pruned p = prune(px, py, xid, yid, pt);
  EXPECT_EQ(p.x_rows, std::vector<int>(n + 1, 0));
  EXPECT_EQ(p.y_rows, std::vector<int>(n + 1, 0));
  // A pattern of no atoms still has one row pointer, the 0. The same view serves as both operands
  // and as target.
  const Pattern none{{}, {0}};
  const Pruned z = prune(none, none, {}, {}, none);
  EXPECT_EQ(z.x_rows, std::vector<int>{0});
  EXPECT_EQ(z.y_rows, std::vector<int>{0});
}

} // namespace qm_pattern_prune_test
} // namespace talvero
