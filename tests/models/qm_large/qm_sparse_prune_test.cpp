// Reduction of product operand patterns to the entries that reach a target
// entry, against the definition evaluated pair by pair.
#include "models/qm_large/qm_sparse_multiply.hpp"

#include "qm_sparse_cases.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace qm_sparse_prune_test {

using test::sparse_pattern;

TEST(QmSparsePrune, SurvivorsAreExactlyTheEntriesThatReachTheTarget) {
  const int n = 7;
  const sparse_pattern x = test::pattern_where(n, [](int k, int m) { return (k * 3 + m) % 4 != 0; });
  const sparse_pattern y = test::pattern_where(n, [](int i, int k) { return (i + 2 * k) % 3 != 1; });
  // Row 2 of the target is empty, row 5 has a single entry.
  const sparse_pattern target = test::pattern_where(n, [](int i, int m) { return i != 2 && (i == 5 ? m == 1 : (i + m) % 3 == 0); });
  std::vector<int> xid(x.columns.size()), yid(y.columns.size());
  // The x ids start at 100 and the y ids at 500. With at most 49 entries each, the ranges cannot
  // overlap each other or the plain entry numbers, so a mixed-up id is visible.
  for (std::size_t e = 0; e < xid.size(); ++e) xid[e] = 100 + static_cast<int>(e);
  for (std::size_t e = 0; e < yid.size(); ++e) yid[e] = 500 + static_cast<int>(e);
  qm_pruned_patterns out;
  qm_prune_product_patterns(out, x.view(), xid.data(), y.view(), yid.data(), target.view());
  std::vector<int> want_xc, want_xi, want_xr{0}, want_yc, want_yi, want_yr{0};
  for (int k = 0; k < n; ++k) {
    for (int e = x.rows[k]; e < x.rows[k + 1]; ++e) {
      bool reach = false;
      // An x entry (k, m) survives if some row i has both y(i, k) and target (i, m).
      for (int i = 0; i < n; ++i) reach = reach || (y.has(i, k) && target.has(i, x.columns[e]));
      if (reach) want_xc.push_back(x.columns[e]), want_xi.push_back(xid[e]);
    }
    want_xr.push_back(static_cast<int>(want_xc.size()));
  }
  for (int i = 0; i < n; ++i) {
    for (int e = y.rows[i]; e < y.rows[i + 1]; ++e) {
      bool reach = false;
      // A y entry (i, k) survives if some m has both x(k, m) and target (i, m). For example y(5,
      // 5) exists, but target row 5 holds only m = 1 and x(5, 1) is absent, as 16 % 4 = 0, so it
      // is dropped.
      for (int m = 0; m < n; ++m) reach = reach || (x.has(y.columns[e], m) && target.has(i, m));
      if (reach) want_yc.push_back(y.columns[e]), want_yi.push_back(yid[e]);
    }
    want_yr.push_back(static_cast<int>(want_yc.size()));
  }
  EXPECT_EQ(out.x_columns, want_xc);
  EXPECT_EQ(out.x_ids, want_xi);
  EXPECT_EQ(out.x_row_offsets, want_xr);
  EXPECT_EQ(out.y_columns, want_yc);
  EXPECT_EQ(out.y_ids, want_yi);
  EXPECT_EQ(out.y_row_offsets, want_yr);
  // Equal offsets 2 and 3 mean that row 2 of y kept nothing, even though y itself has entries
  // there.
  EXPECT_EQ(out.y_row_offsets[3], out.y_row_offsets[2]);  // the empty target row
}

TEST(QmSparsePrune, NoAtomsGiveSingleZeroOffsets) {
  const int zero[1] = {0};
  const qm_pair_pattern empty{nullptr, zero, 0};
  qm_pruned_patterns out;
  // With zero atoms the columns and ids may be null; each result still carries its leading offset
  // 0.
  qm_prune_product_patterns(out, empty, nullptr, empty, nullptr, empty);
  EXPECT_EQ(out.x_row_offsets, std::vector<int>{0});
  EXPECT_EQ(out.y_row_offsets, std::vector<int>{0});
}

} // namespace qm_sparse_prune_test
} // namespace talvero
