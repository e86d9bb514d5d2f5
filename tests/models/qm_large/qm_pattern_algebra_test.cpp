// Atom-pair pattern algebra against dense boolean references built in the
// test: product patterns (with and without a group map), transpose, union
// and intersection, attribute lookups, the cut-off flag matrix from a small
// parameter set, and the exact print formats.
#include "models/qm_large/qm_pattern_algebra.hpp"

#include "qm_pattern_cases.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace qm_pattern_algebra_test {

using Dense = test::bool_matrix;
using Pattern = test::owned_pattern;

// The unnamed second argument is ignored: the size comes from the dense matrix alone, whatever
// count the callers pass.
Pattern from_dense(const Dense& d, int) { return test::pattern_of(d); }

Dense random_dense(int nrow, int ncol, unsigned seed, double keep) {
  return test::random_bool_matrix(nrow, ncol, seed, keep);
}

// Count pass, then fill pass, as a caller does.
Pattern product(const Pattern& b, const Pattern& a, const int* map, int* count_total = nullptr,
                std::vector<int>* counts = nullptr) {
  Pattern out;
  const int n = a.view().n;
  // The result has as many rows as a, the left factor, so with a group map n is the number of
  // groups. The -7 filling makes any element a pass leaves unwritten show up in the comparisons.
  out.rows.assign(n + 1, -7);
  // A null column pointer selects the count pass. It leaves the length of each row in rows, not
  // offsets: rows of 2, 0 and 3 entries give {2, 0, 3, 0}, and the fill pass then turns this into
  // {0, 2, 2, 5}.
  const int total = qm_pattern_product(nullptr, out.rows.data(), b.view(), a.view(), map);
  if (count_total) *count_total = total;
  // The counts must be copied here, because the fill pass overwrites the same array with the
  // offsets.
  if (counts) *counts = out.rows;
  out.columns.assign(total, -7);
  EXPECT_EQ(qm_pattern_product(out.columns.data(), out.rows.data(), b.view(), a.view(), map), total);
  return out;
}

class QmPatternAlgebra : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// The operands are passed as B, A, but the pattern is that of A times B: (i, m) is set when some k
// has A(i, k) and B(k, m). Several such k still give one entry, so the total counts distinct pairs
// and not product terms.
TEST_F(QmPatternAlgebra, ProductMatchesTheBooleanProduct) {
  const int n = 9;
  Dense A = random_dense(n, n, 3, 0.3), B = random_dense(n, n, 4, 0.3);
  for (int k = 0; k < n; ++k) B[5][k] = false;  // row 5 of B empty
  for (int k = 0; k < n; ++k) A[2][k] = (k == 5);  // row 2 of A reaches only B's empty row
  int total = 0;
  std::vector<int> counts;
  const Pattern c = product(from_dense(B, n), from_dense(A, n), nullptr, &total, &counts);
  Dense ref(n, std::vector<bool>(n, false));
  int ref_total = 0;
  for (int i = 0; i < n; ++i)
    for (int m = 0; m < n; ++m) {
      for (int k = 0; k < n; ++k) ref[i][m] = ref[i][m] || (A[i][k] && B[k][m]);
      ref_total += ref[i][m];
    }
  const Pattern expect = from_dense(ref, n);
  EXPECT_EQ(c.columns, expect.columns);
  EXPECT_EQ(c.rows, expect.rows);
  EXPECT_EQ(total, ref_total);
  // Row 2 of A has an entry of its own, so a zero count here shows that the count follows the link
  // into B instead of counting A's entries. The last element, one past the rows, must be zero
  // after the count pass.
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(counts[n], 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(counts[i], expect.rows[i + 1] - expect.rows[i]);
}

// With a map, the columns reached through B are replaced by their groups before duplicates are
// merged. Atom pairs (1, 2) and (3, 5), for example, both fall on group pair (0, 1), which may be
// listed once only.
TEST_F(QmPatternAlgebra, GroupPairPatternHoldsEveryAtomPair) {
  // 8 atoms in 3 groups; A = the member lists of the groups, B = the atom
  // pattern, map = the group of each atom.
  const int atoms = 8, groups = 3;
  const std::vector<int> group_of = {2, 0, 1, 0, 2, 1, 1, 0};
  Dense members(groups, std::vector<bool>(atoms, false));
  // Each atom belongs to one group, so each column of members has a single true entry. The matrix
  // is 3 by 8: its columns are atoms and select rows of P, while its rows become the rows of the
  // result.
  for (int a = 0; a < atoms; ++a) members[group_of[a]][a] = true;
  const Dense P = random_dense(atoms, atoms, 11, 0.2);
  const Pattern g = product(from_dense(P, atoms), from_dense(members, atoms), group_of.data());
  Dense ref(groups, std::vector<bool>(groups, false));
  for (int i = 0; i < atoms; ++i)
    for (int j = 0; j < atoms; ++j)
      if (P[i][j]) ref[group_of[i]][group_of[j]] = true;
  const Pattern expect = from_dense(ref, groups);
  EXPECT_EQ(g.columns, expect.columns);
  EXPECT_EQ(g.rows, expect.rows);
}

TEST_F(QmPatternAlgebra, TransposeMatchesTheDenseTranspose) {
  const int n = 9;
  const Dense D = random_dense(n, n, 21, 0.35);
  const Pattern p = from_dense(D, n);
  Pattern t;
  // Transposing keeps the number of entries, so the column array can be sized from p and no count
  // pass is needed.
  t.columns.assign(p.columns.size(), -1);
  t.rows.assign(n + 1, -1);
  qm_pattern_transpose(t.columns.data(), t.rows.data(), p.view());
  Dense T(n, std::vector<bool>(n, false));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) T[j][i] = D[i][j];
  // The column lists are compared element by element, so the order within each row has to agree as
  // well as the set of pairs.
  const Pattern expect = from_dense(T, n);
  EXPECT_EQ(t.columns, expect.columns);
  EXPECT_EQ(t.rows, expect.rows);
}

Pattern merge(const Pattern& a, const Pattern& b, int union_flag) {
  Pattern out;
  const int n = a.view().n;
  out.rows.assign(n + 1, -1);
  // Unlike the product, the count pass of the merge already leaves finished offsets in rows. The
  // copy taken next checks that the fill pass ends with the same ones.
  const int total = qm_pattern_merge(nullptr, out.rows.data(), a.view(), b.view(), union_flag);
  const std::vector<int> counted = out.rows;
  out.columns.assign(total, -1);
  EXPECT_EQ(qm_pattern_merge(out.columns.data(), out.rows.data(), a.view(), b.view(), union_flag), total);
  EXPECT_EQ(out.rows, counted);
  return out;
}

TEST_F(QmPatternAlgebra, UnionAndIntersectionMatchDenseOr) {
  const int n = 9;
  const Dense A = random_dense(n, n, 31, 0.4), B = random_dense(n, n, 32, 0.4);
  const Pattern pa = from_dense(A, n), pb = from_dense(B, n);
  Dense U(n, std::vector<bool>(n)), I(n, std::vector<bool>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      U[i][j] = A[i][j] || B[i][j];
      I[i][j] = A[i][j] && B[i][j];
    }
  const Pattern u = merge(pa, pb, 1), x = merge(pa, pb, 0);
  EXPECT_EQ(u.columns, from_dense(U, n).columns);
  EXPECT_EQ(u.rows, from_dense(U, n).rows);
  EXPECT_EQ(x.columns, from_dense(I, n).columns);
  EXPECT_EQ(x.rows, from_dense(I, n).rows);
  // Edge cases: the union with itself, the intersection with an empty pattern.
  const Pattern self = merge(pa, pa, 1);
  EXPECT_EQ(self.columns, pa.columns);
  EXPECT_EQ(self.rows, pa.rows);
  const Pattern empty = from_dense(Dense(n, std::vector<bool>(n, false)), n);
  // Nothing is shared, so the total is 0 and the column vector stays empty. Its data pointer may
  // then be null, which makes the second call in merge another count pass; the checks there hold
  // either way.
  const Pattern none = merge(pa, empty, 0);
  EXPECT_TRUE(none.columns.empty());
  EXPECT_EQ(none.rows, std::vector<int>(n + 1, 0));
}

// For each entry of the first pattern the lookup returns the attribute stored at the same pair in
// the second one, or -1 when the second pattern lacks that pair.
TEST_F(QmPatternAlgebra, LookupsCarryAttributesFromAnotherPattern) {
  const int n = 8;
  const Dense A = random_dense(n, n, 41, 0.4), B = random_dense(n, n, 42, 0.5);
  const Pattern pa = from_dense(A, n), pb = from_dense(B, n);
  std::vector<int> attr(pb.columns.size());
  // The attributes are distinct and start at 100, so neither a neighbouring entry, the -1 for a
  // missing pair nor the initial -9 can be mistaken for the right one.
  for (std::size_t e = 0; e < attr.size(); ++e) attr[e] = 100 + static_cast<int>(e);
  // Dense attribute matrix of B.
  std::vector<std::vector<int>> value(n, std::vector<int>(n, -1));
  for (int i = 0; i < n; ++i)
    for (int e = pb.rows[i]; e < pb.rows[i + 1]; ++e) value[i][pb.columns[e]] = attr[e];
  std::vector<int> out(pa.columns.size(), -9);
  qm_pattern_lookup(out.data(), pa.view(), attr.data(), pb.view());
  for (int i = 0; i < n; ++i)
    for (int e = pa.rows[i]; e < pa.rows[i + 1]; ++e) EXPECT_EQ(out[e], value[i][pa.columns[e]]);
  std::vector<int> same(pb.columns.size());
  // Looking a pattern up in itself finds each entry at its own position, so the attributes must
  // come back unchanged and in order.
  qm_pattern_lookup(same.data(), pb.view(), attr.data(), pb.view());
  EXPECT_EQ(same, attr);

  // Group lookup: the attribute of the group pair of each atom pair.
  const int groups = 3;
  const std::vector<int> map = {1, 0, 2, 2, 0, 1, 0, 2};
  const Dense G = random_dense(groups, groups, 43, 0.6);
  const Pattern pg = from_dense(G, groups);
  std::vector<int> gattr(pg.columns.size());
  // With at most 9 group pairs the values end at 7 * 8 + 1 = 57. They stay below the 100 and up of
  // the first lookup, so an atom attribute left over in the reused out array would be noticed.
  for (std::size_t e = 0; e < gattr.size(); ++e) gattr[e] = 7 * static_cast<int>(e) + 1;
  std::vector<std::vector<int>> gvalue(groups, std::vector<int>(groups, -1));
  for (int i = 0; i < groups; ++i)
    for (int e = pg.rows[i]; e < pg.rows[i + 1]; ++e) gvalue[i][pg.columns[e]] = gattr[e];
  // The pair is translated through the map before the search: atoms (0, 3) become groups (1, 2).
  // Atom pairs in the same group pair share its attribute, and a group pair not in the pattern
  // gives -1.
  qm_pattern_group_lookup(out.data(), pa.view(), gattr.data(), pg.view(), map.data(), groups);
  for (int i = 0; i < n; ++i)
    for (int e = pa.rows[i]; e < pa.rows[i + 1]; ++e) EXPECT_EQ(out[e], gvalue[map[i]][map[pa.columns[e]]]);
}

// H at the origin and on the z axis, C on the x axis, with pair cut-offs
// 1.5 (H-H), 2.0 (H-C) and 2.5 (C-C) bohr.
const char* const CUTOFF_LINES = "rb 1 1 1.5\nrb 1 6 2.0\nrb 6 6 2.5\n$end";

TEST_F(QmPatternAlgebra, CutoffMatrixFlagsPairsWithinTheirRadius) {
  const qmdata_rec* q = test::qm_section_set(test::qm_section_with("$end", CUTOFF_LINES));
  // Atoms: H(0,0,0), C(2,0,0) exactly at the H-C cut-off, H(0,0,1.5) exactly
  // at the H-H cut-off, C(2,0,2.6) beyond the C-C cut-off of atom 1, H(0,0,3.6).
  const std::vector<int> z = {1, 6, 1, 6, 1};
  const std::vector<double> r = {0, 0, 0, 2, 0, 0, 0, 0, 1.5, 2, 0, 2.6, 0, 0, 3.6};
  const int n = 5;
  std::vector<int> out(n * n, -1);
  qm_cutoff_pair_matrix(out.data(), r.data(), z.data(), q, n);
  // The index is 0 for hydrogen and 1 for carbon, matching the z == 6 tests below.
  const double cut[2][2] = {{1.5, 2.0}, {2.0, 2.5}};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += (r[3 * i + k] - r[3 * j + k]) * (r[3 * i + k] - r[3 * j + k]);
      const double c = cut[z[i] == 6][z[j] == 6];
      // The comparison is between squares and includes the boundary. 1.5 squared is 2.25 and 2.0
      // squared is 4, both exact in binary, so the two boundary pairs do not depend on rounding.
      // The diagonal has distance 0 but must stay 0.
      const int expect = i != j && d2 <= c * c ? 1 : 0;
      EXPECT_EQ(out[i * n + j], expect) << i << "," << j;
    }
  EXPECT_EQ(out[0 * n + 1], 1);  // exactly at the cut-off: inside
  EXPECT_EQ(out[0 * n + 2], 1);
  EXPECT_EQ(out[1 * n + 3], 0);
  // A single atom has no partner, so the one element written is the diagonal zero.
  int one = -1;
  qm_cutoff_pair_matrix(&one, r.data(), z.data(), q, 1);
  EXPECT_EQ(one, 0);
}

TEST_F(QmPatternAlgebra, CutoffMatrixStopsOnAnElementWithoutParameters) {
  // The missing parameter ends the process, so the call runs in a child, which sets up its own
  // runtime and parameter section. The parent then examines its status and output.
  const test::ChildResult c = test::run_in_child([] {
    test::init_runtime();
    const qmdata_rec* q = test::qm_section_set(test::qm_section_with("$end", CUTOFF_LINES));
    const std::vector<int> z = {1, 8};
    const std::vector<double> r = {0, 0, 0, 1, 0, 0};
    std::vector<int> out(4);
    qm_cutoff_pair_matrix(out.data(), r.data(), z.data(), q, 2);
  });
  EXPECT_NE(c.status, 0);
  // The report counts atoms from 1, so the oxygen at index 1 appears as atom 2.
  EXPECT_NE(c.out.find("\n QM model: element 8 of atom 2 has no parameters in \"qmdata\"\n"), std::string::npos) << c.out;
}

TEST_F(QmPatternAlgebra, PrintsUseTheirFormats) {
  // Rows: 0 -> {0, 2}, 1 -> {}, 2 -> {1, 2}.
  Pattern p;
  p.columns = {0, 2, 1, 2};
  p.rows = {0, 2, 2, 4};
  const std::vector<int> attr = {3, -1, 0, 12};
  // Rows and columns are printed counting from 1, and the empty row keeps its label.
  EXPECT_EQ(test::capture_stdout([&] { qm_print_pattern_rows(p.view()); }),
            "   1 :   1   3\n   2 :\n   3 :   2   3\n");
  // An attribute of -1 is shown as a dash here, whereas the map printed below writes the number
  // itself.
  EXPECT_EQ(test::capture_stdout([&] { qm_print_pattern_owners(p.view(), attr.data()); }),
            "   1 :   1:3   3:-\n   2 :\n   3 :   2:0   3:12\n");
  // Each pair takes a field of three characters, blank where the pattern has no entry, so the
  // empty row is nine spaces.
  EXPECT_EQ(test::capture_stdout([&] { qm_print_pattern_map(attr.data(), p.view()); }),
            "  3    -1\n         \n     0 12\n");
  Pattern q;
  // Columns -1 and 4 lie outside a picture of width 3. The first is drawn as < in the leftmost
  // cell, the second as > in place of the closing bar.
  q.columns = {-1, 1, 0, 4};
  q.rows = {0, 2, 4};
  EXPECT_EQ(test::capture_stdout([&] { qm_print_pattern_picture(q.view(), 3); }), "|<* |\n|*  >\n");
  // Two groups: atoms {2, 0} and {1}.
  const std::vector<int> order = {0, 2, 1}, offsets = {0, 2, 3};
  // Rows and columns follow the order 0, 2, 1, with a rule after two atoms and after the third.
  // Row 2 holds columns 1 and 2, which sit at positions 2 and 1, hence the blank before its two
  // marks.
  EXPECT_EQ(test::capture_stdout([&] { qm_print_pattern_groups(p.view(), order.data(), offsets.data(), 2); }),
            "+--+-+\n"
            "|##| |\n"
            "| #|#|\n"
            "+--+-+\n"
            "|  | |\n"
            "+--+-+\n");
}

} // namespace qm_pattern_algebra_test
} // namespace talvero
