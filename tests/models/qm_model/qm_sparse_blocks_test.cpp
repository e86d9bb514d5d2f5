// Sparse atom-pair block matrices of the QM model against dense matrices on
// random patterns: layout sizes, copies both ways (plain and paired, two
// function spaces), the element operations against the same operation on
// the dense matrix, the lower-triangle dot product as the Frobenius norm,
// block moves of every orientation with the stop for a missing block, and
// the grid print.
#include "models/qm_model/qm_sparse_blocks.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace qm_sparse_blocks_test {
namespace {

using Vec = std::vector<double>;

// Compressed rows of atom pairs: row i holds columns[rows[i]] up to columns[rows[i + 1] - 1], so
// rows has one more element than there are atoms. view() borrows both arrays, so the Pattern must
// outlive the view and keep its vectors unchanged. has() is a binary search and is right only
// while the columns of each row ascend.
struct Pattern {
  std::vector<int> columns, rows;
  qm_pair_pattern view() const { return {columns.data(), rows.data(), static_cast<int>(rows.size()) - 1}; }
  bool has(int i, int j) const {
    return std::binary_search(columns.begin() + rows[i], columns.begin() + rows[i + 1], j);
  }
};

// Entries (i, j) kept with probability `keep`; `lower`: only j <= i;
// `symmetric`: (j, i) whenever (i, j). Row 1 stays empty when `gap`.
Pattern random_pattern(int n, unsigned seed, double keep, bool lower, bool symmetric, bool gap) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<bool>> on(n, std::vector<bool>(n, false));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // Both draws are taken for every pair, even if b goes unused, so the flags do not shift the
      // random sequence. On the diagonal of a full unsymmetric pattern the second assignment wins,
      // so b decides there.
      const bool a = u(rng) < keep, b = u(rng) < keep;
      on[i][j] = a;
      if (!lower) on[j][i] = symmetric ? a : b;
    }
  // Column 1 is cleared along with row 1, so atom 1 takes part in no pair at all. Needs n of at
  // least 2.
  if (gap)
    for (int j = 0; j < n; ++j) on[1][j] = on[j][1] = false;
  Pattern p;
  p.rows.push_back(0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      if (on[i][j]) p.columns.push_back(j);
    // An empty row repeats the previous offset, which makes its range in columns empty.
    p.rows.push_back(static_cast<int>(p.columns.size()));
  }
  return p;
}

// Running sums with a leading zero: {2, 0, 3, 1, 2} gives 0, 2, 2, 5, 6, 8. An atom without
// functions shows as two equal neighbours, and the last element is the total.
std::vector<int> offsets(const std::vector<int>& sizes) {
  std::vector<int> off(1, 0);
  for (int s : sizes) off.push_back(off.back() + s);
  return off;
}

// The table points into store. Moving a Blocks keeps those pointers good because the vector's
// buffer moves with it, but a copy's table would still point into the source's store.
struct Blocks {
  Vec store;
  std::vector<double*> table;
  double** get() { return table.data(); }
};

// Two passes over the same layout routine: with a null table it gives only the number of elements,
// then table[0] is set to the start of the storage and the second pass places the other blocks
// from there. The extra slot means table[0] exists even for an empty pattern.
Blocks make(const Pattern& p, const std::vector<int>& off1, const std::vector<int>& off2, int paired) {
  Blocks b;
  b.store.assign(static_cast<std::size_t>(qm_block_layout(nullptr, off1.data(), off2.data(), p.view(), paired)), 0.0);
  b.table.assign(p.columns.size() + 1, nullptr);
  b.table[0] = b.store.data();
  qm_block_layout(b.table.data(), off1.data(), off2.data(), p.view(), paired);
  return b;
}

// The search takes the first offset above f and steps back one, which passes over atoms without
// functions. With offsets 0, 2, 2, 5, 6, 8 and f = 2 it finds the 5 at index 3 and returns atom 2,
// not the empty atom 1.
int atom_of(const std::vector<int>& off, int f) {
  return static_cast<int>(std::upper_bound(off.begin(), off.end(), f) - off.begin()) - 1;
}

TEST(QmSparseBlocks, LayoutsAndDenseCopiesOfTwoSpaces) {
  // The two spaces have different sizes on every atom but the last, and each has its own empty
  // atom, so swapping the spaces or the pair's atoms shows up in the sizes and elements.
  const std::vector<int> off1 = offsets({2, 0, 3, 1, 2}), off2 = offsets({1, 2, 0, 3, 2});
  const Pattern p = random_pattern(5, 11, 0.7, false, false, true);
  ASSERT_GT(p.columns.size(), 6u);
  std::int64_t size = 0, paired = 0;
  for (int i = 0; i < 5; ++i)
    for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) {
      const int j = p.columns[e];
      // The plain block of entry (i, j) joins the second-space functions of i with the first-space
      // functions of j. The paired form appends the block with the roles of i and j exchanged,
      // also on the diagonal.
      size += (off2[i + 1] - off2[i]) * (off1[j + 1] - off1[j]);
      paired += (off1[i + 1] - off1[i]) * (off2[j + 1] - off2[j]);
    }
  paired += size;
  Blocks plain = make(p, off1, off2, 0), pair = make(p, off1, off2, 1);
  EXPECT_EQ(static_cast<std::int64_t>(plain.store.size()), size);
  EXPECT_EQ(static_cast<std::int64_t>(pair.store.size()), paired);
  const int N1 = off1[5], N2 = off2[5];
  const Vec M = test::random_vec(static_cast<std::size_t>(N1) * N2, 5);
  auto m = [&](int r, int c) { return M[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * N1]; };
  // The last argument gives the direction: 1 reads the dense matrix into the blocks, 0 writes the
  // blocks out. The const_cast only satisfies the shared signature, as M is the source here.
  qm_sparse_dense_copy(const_cast<double*>(M.data()), plain.get(), off1.data(), off2.data(), p.view(), 1, 0, 1);
  qm_sparse_dense_copy(const_cast<double*>(M.data()), pair.get(), off1.data(), off2.data(), p.view(), 1, 1, 1);
  for (int i = 0; i < 5; ++i)
    for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) {
      const int j = p.columns[e], qi = off2[i + 1] - off2[i], pj = off1[j + 1] - off1[j];
      const int pi = off1[i + 1] - off1[i], qj = off2[j + 1] - off2[j];
      for (int a = 0; a < qi; ++a)
        for (int b = 0; b < pj; ++b) {
          // The first-space function of atom j runs fastest. For an entry (3, 0), qi = 3 and pj =
          // 2, so element 5 has a = 2, b = 1 and must equal M at row 0 + 1 and column 3 + 2.
          EXPECT_EQ(plain.table[e][a * pj + b], m(off1[j] + b, off2[i] + a));
          EXPECT_EQ(pair.table[e][a * pj + b], m(off1[j] + b, off2[i] + a));
        }
      // The second part starts right after the qi * pj elements of the first.
      for (int a = 0; a < qj; ++a)
        for (int b = 0; b < pi; ++b) EXPECT_EQ(pair.table[e][qi * pj + a * pi + b], m(off1[i] + b, off2[j] + a));
    }
  // Back into a zero matrix: the stored blocks and nothing else.
  Vec back(M.size(), 0.0);
  qm_sparse_dense_copy(back.data(), plain.get(), off1.data(), off2.data(), p.view(), 1, 0, 0);
  for (int r = 0; r < N1; ++r)
    for (int c = 0; c < N2; ++c)
      EXPECT_EQ(back[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * N1],
                p.has(atom_of(off2, c), atom_of(off1, r)) ? m(r, c) : 0.0);
  // The other forms, sized by hand: two atoms of 1 and 3 functions, t = 1, 6.
  const std::vector<int> o = offsets({1, 3}), o2 = offsets({2, 1});
  // Entries (0, 0), (1, 0) and (1, 1). With one space a diagonal entry takes the triangle of its
  // t, 1 and 21 elements, and the off-diagonal one the full product 6 * 1.
  const Pattern low{{0, 0, 1}, {0, 1, 3}};
  EXPECT_EQ(qm_pair_packed_layout(nullptr, o.data(), nullptr, low.view()), 1 + 6 + 21);
  // r = 2, 3: t0 r0, t0 r1 + r0 t1, t1 r1.
  EXPECT_EQ(qm_pair_packed_layout(nullptr, o.data(), o2.data(), low.view()), 2 + (3 + 12) + 18);
  EXPECT_EQ(qm_diag_block_layout(nullptr, o.data(), o2.data(), 2), 2 + 3);
  const int orders[3] = {0, 1, 2};
  double* moments[3] = {back.data(), nullptr, nullptr};
  EXPECT_EQ(qm_moment_block_layout(moments, orders, 3), 1 + 4 + 10);
  // The third block starts after the 1 + 4 elements of the first two; all of them are laid out
  // inside back, so the pointer difference is valid.
  EXPECT_EQ(moments[2] - moments[0], 5);
  // No entries: size 0 and the table untouched.
  const Pattern none{{}, {0, 0, 0}};
  double* untouched[1] = {back.data()};
  EXPECT_EQ(qm_block_layout(untouched, o.data(), o.data(), none.view(), 1), 0);
  EXPECT_EQ(untouched[0], back.data());
}

// One space of 8 functions (an atom without functions included).
class QmSparseOps : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
  // Offsets 0, 2, 3, 6, 6, 8: atom 3 is the empty one. N must stay equal to the last offset.
  const std::vector<int> off = offsets({2, 1, 3, 0, 2});
  const int N = 8;
  // The dense image of the blocks (zero outside them).
  Vec dense(Blocks& b, const Pattern& p) {
    // The copy out touches stored blocks only, so the zeros set here are what the tests see
    // everywhere else.
    Vec m(static_cast<std::size_t>(N) * N, 0.0);
    qm_sparse_dense_copy(m.data(), b.get(), off.data(), off.data(), p.view(), 1, 0, 0);
    return m;
  }
  Blocks filled(const Pattern& p, const Vec& M) {
    Blocks b = make(p, off, off, 0);
    qm_sparse_dense_copy(const_cast<double*>(M.data()), b.get(), off.data(), off.data(), p.view(), 1, 0, 1);
    return b;
  }
  // The order is swapped on purpose: a block's matrix rows belong to the entry's column atom and
  // its matrix columns to the entry's row atom. In an unsymmetric pattern (r, c) may be stored
  // while (c, r) is not.
  bool stored(const Pattern& p, int r, int c) const { return p.has(atom_of(off, c), atom_of(off, r)); }
};

TEST_F(QmSparseOps, ElementOperationsAgainstTheDenseMatrix) {
  const Pattern p = random_pattern(5, 3, 0.6, false, false, false);
  const Vec M = test::random_vec(static_cast<std::size_t>(N) * N, 7), x = test::random_vec(8, 8),
            y = test::random_vec(8, 9);
  auto at = [&](int r, int c) { return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * N; };
  int diagonal = 0;
  for (int i = 0; i < 5; ++i) diagonal += p.has(i, i);
  // At least one diagonal block must be present and at least one absent, or the diagonal
  // operations below would leave one of their two branches untested.
  ASSERT_GT(diagonal, 0);
  ASSERT_LT(diagonal, 5);  // a row without its diagonal block is skipped
  const double a = 0.37;
  // One operation and its elementwise meaning. Both lambdas capture the test's locals by
  // reference, so the list must not outlive them.
  struct Op {
    const char* name;
    std::function<void(double**)> sparse;
    std::function<double(int, int, double)> expect;  // (row, column, old value) on stored elements
  };
  auto diag = [&](int r, int c) { return atom_of(off, r) == atom_of(off, c); };
  const std::vector<Op> ops = {
      {"rank1", [&](double** s) { qm_sparse_rank1_update(s, x.data(), y.data(), off.data(), p.view(), a); },
       [&](int r, int c, double v) { return v + a * x[r] * y[c]; }},
      {"vector sum", [&](double** s) { qm_sparse_add_vector_sum(s, x.data(), off.data(), p.view(), a); },
       [&](int r, int c, double v) { return v + a * (x[r] + x[c]); }},
      {"shift", [&](double** s) { qm_sparse_shift_diag(s, off.data(), p.view(), a); },
       [&](int r, int c, double v) { return v + (r == c ? a : 0.0); }},
      {"diag vector", [&](double** s) { qm_sparse_add_diag_vector(s, y.data(), off.data(), p.view(), a); },
       [&](int r, int c, double v) { return v + (r == c ? a * y[r] : 0.0); }},
      {"scale", [&](double** s) { qm_sparse_scale_columns(s, x.data(), off.data(), off.data(), p.view()); },
       [&](int r, int, double v) { return v * x[r]; }},
      {"zero diag", [&](double** s) { qm_sparse_zero_diag(s, off.data(), off.data(), p.view()); },
       [&](int r, int c, double v) { return diag(r, c) ? 0.0 : v; }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Fresh blocks for each operation, so that expect always starts from the values of M.
    Blocks b = filled(p, M);
    op.sparse(b.get());
    const Vec got = dense(b, p);
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c)
        EXPECT_NEAR(got[at(r, c)], stored(p, r, c) ? op.expect(r, c, M[at(r, c)]) : 0.0, 1e-15) << r << " " << c;
  }
  // Diagonal read, the largest element, and the atom-diagonal blocks.
  Blocks b = filled(p, M);
  // The -5.0 marks functions whose atom has no stored diagonal block: reading the diagonal must
  // leave those elements as they were.
  Vec v(8, -5.0);
  qm_sparse_get_diag(b.get(), v.data(), off.data(), p.view());
  double largest = 0;
  for (int r = 0; r < N; ++r) {
    EXPECT_EQ(v[r], stored(p, r, r) ? M[at(r, r)] : -5.0) << r;
    for (int c = 0; c < N; ++c)
      if (stored(p, r, c)) largest = std::max(largest, std::fabs(M[at(r, c)]));
  }
  // Exact comparison is fine, since absolute values and maxima involve no rounding.
  EXPECT_EQ(qm_sparse_max_abs(b.get(), off.data(), p.view()), largest);
  Vec dstore(static_cast<std::size_t>(qm_diag_block_layout(nullptr, off.data(), off.data(), 5)));
  std::vector<double*> D(5);
  D[0] = dstore.data();
  qm_diag_block_layout(D.data(), off.data(), off.data(), 5);
  const Vec Md = test::random_vec(M.size(), 12);
  qm_diag_blocks_dense_copy(const_cast<double*>(Md.data()), D.data(), off.data(), off.data(), 5, 1, 1);
  // With a last argument of 1 the sparse diagonal blocks are added to D, scaled by a; with 0,
  // further down, D is added to the sparse blocks.
  qm_sparse_diag_axpy(b.get(), D.data(), off.data(), off.data(), p.view(), a, 1);
  qm_diag_blocks_add_diag_vector(D.data(), y.data(), off.data(), 5, a);
  Vec dd(M.size(), 0.0);
  qm_diag_blocks_dense_copy(dd.data(), D.data(), off.data(), off.data(), 5, 1, 0);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      // D has a block for every atom, so an atom without a stored diagonal entry still gets its
      // own values and the vector term, only without the a * M part.
      const double want = !diag(r, c) ? 0.0
                                       : Md[at(r, c)] + (stored(p, r, c) ? a * M[at(r, c)] : 0.0) + (r == c ? a * y[r] : 0.0);
      EXPECT_NEAR(dd[at(r, c)], want, 1e-15) << r << " " << c;
    }
  qm_sparse_diag_axpy(b.get(), D.data(), off.data(), off.data(), p.view(), -1.0, 0);
  const Vec after = dense(b, p);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c)
      if (stored(p, r, c) && diag(r, c)) {
        EXPECT_NEAR(after[at(r, c)], M[at(r, c)] - dd[at(r, c)], 1e-15);
      }
  // Packed symmetric: only the atom-diagonal blocks are cleared.
  Vec packed = test::random_vec(static_cast<std::size_t>(N) * (N + 1) / 2, 13), kept = packed;
  qm_zero_atom_diag_blocks(packed.data(), off.data(), 5);
  // k follows the lower triangle row by row, k = r(r + 1)/2 + c. Element (1, 0) is k = 1 with both
  // functions on atom 0 and is cleared; (3, 2) is k = 8, joins atoms 2 and 1 and is kept.
  for (int r = 0, k = 0; r < N; ++r)
    for (int c = 0; c <= r; ++c, ++k) EXPECT_EQ(packed[k], diag(r, c) ? 0.0 : kept[k]);
}

TEST_F(QmSparseOps, CommonEntriesAndTheLowerTriangleNorm) {
  // Different seeds give entries in one pattern only as well as shared ones; just the shared ones
  // may change Y.
  const Pattern py = random_pattern(5, 21, 0.6, false, false, false), px = random_pattern(5, 22, 0.6, false, false, false);
  const Vec MY = test::random_vec(static_cast<std::size_t>(N) * N, 23), MX = test::random_vec(MY.size(), 24);
  auto at = [&](int r, int c) { return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * N; };
  Blocks Y = filled(py, MY), X = filled(px, MX);
  qm_sparse_axpy_common(Y.get(), X.get(), off.data(), off.data(), py.view(), px.view(), -0.6);
  const Vec got = dense(Y, py);
  int common = 0;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const bool both = stored(py, r, c) && stored(px, r, c);
      common += both;
      const double want = !stored(py, r, c) ? 0.0 : MY[at(r, c)] + (both ? -0.6 * MX[at(r, c)] : 0.0);
      EXPECT_NEAR(got[at(r, c)], want, 1e-15);
    }
  // Guards against an empty check: with no overlap the update would have nothing to do.
  EXPECT_GT(common, 4);
  // A symmetric matrix over the full lower triangle dotted with itself: the
  // squared Frobenius norm of the whole matrix (the sum starts from 1).
  Vec S(MY.size());
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) S[at(r, c)] = MY[at(r, c)] + MY[at(c, r)];
  // The draws stay below 1, so a keep of 2.0 stores every pair of the lower triangle.
  const Pattern low = random_pattern(5, 1, 2.0, true, false, false);
  Blocks L = filled(low, S);
  double sum = 1.0, norm = 0.0;
  // Blocks below the diagonal must count twice to stand for their mirrors, while diagonal blocks
  // are stored whole and count once. The start value of 1 shows that the routine adds to sum
  // instead of overwriting it.
  qm_sparse_dot_common(&sum, L.get(), L.get(), off.data(), off.data(), low.view(), low.view());
  for (double s : S) norm += s * s;
  EXPECT_NEAR(sum, 1.0 + norm, 1e-12);
}

TEST_F(QmSparseOps, BlockMovesOfEveryOrientation) {
  Vec S = test::random_vec(static_cast<std::size_t>(N) * N, 31);
  // Mirrors the lower triangle onto the upper one, so that a transposed block equals the block at
  // the mirrored place exactly.
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < r; ++c) S[static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * N] = S[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * N];
  // The pattern has to be symmetric: each entry above the diagonal is served from its mirror in A,
  // and a missing mirror would stop the run.
  const Pattern full = random_pattern(5, 2, 0.7, false, true, true);
  Pattern low;
  low.rows.push_back(0);
  for (int i = 0; i < 5; ++i) {
    for (int e = full.rows[i]; e < full.rows[i + 1]; ++e)
      if (full.columns[e] <= i) low.columns.push_back(full.columns[e]);
    low.rows.push_back(static_cast<int>(low.columns.size()));
  }
  // Upper entries only (j > i): their transposes are the lower entries.
  Pattern up;
  up.rows.push_back(0);
  for (int i = 0; i < 5; ++i) {
    for (int e = full.rows[i]; e < full.rows[i + 1]; ++e)
      if (full.columns[e] > i) up.columns.push_back(full.columns[e]);
    up.rows.push_back(static_cast<int>(up.columns.size()));
  }
  ASSERT_GT(up.columns.size(), 2u);
  Blocks A = filled(low, S);
  struct Case { const Pattern* b; int orientation; };
  // B takes its blocks from the lower-triangle A in three ways: 0 is a full B that uses both
  // orders, 1 a lower B that matches entry for entry, and -1 an upper B whose entry (i, j) comes
  // transposed from (j, i).
  for (const Case& k : {Case{&full, 0}, Case{&low, 1}, Case{&up, -1}}) {
    SCOPED_TRACE(k.orientation);
    Blocks B = make(*k.b, off, off, 0);
    qm_block_move_args m;
    m.a = A.get();
    m.b = B.get();
    m.off1 = m.off2 = off.data();
    m.pa = low.view();
    m.pb = k.b->view();
    m.orientation = k.orientation;
    m.direction = 1;
    qm_movmm1(m);
    // Both stores come from the same layout, so they can be compared whole.
    EXPECT_EQ(B.store, filled(*k.b, S).store);
    // And back into a cleared A: the blocks B reaches, the others kept.
    Blocks A2 = make(low, off, off, 0);
    std::fill(A2.store.begin(), A2.store.end(), 9.0);
    m.a = A2.get();
    m.direction = 0;
    qm_movmm1(m);
    for (int i = 0; i < 5; ++i)
      for (int e = low.rows[i]; e < low.rows[i + 1]; ++e) {
        const int j = low.columns[e];
        // For -1 the entry (i, j) of A is reached through (j, i) of B, so the diagonal blocks,
        // absent from an upper B, keep their 9.0.
        const bool reached = k.orientation < 0 ? k.b->has(j, i) : k.b->has(i, j);
        const std::size_t len = static_cast<std::size_t>((off[i + 1] - off[i]) * (off[j + 1] - off[j]));
        for (std::size_t x = 0; x < len; ++x) EXPECT_EQ(A2.table[e][x], reached ? A.table[e][x] : 9.0);
      }
  }
  // A block above the diagonal whose mirror A lacks stops the run.
  const Pattern one{{0, 2}, {0, 2, 2, 2, 2, 2}}, diagonal{{0}, {0, 1, 1, 1, 1, 1}};
  const test::ChildResult c = test::run_in_child([&] {
    Blocks a = make(diagonal, off, off, 0), b = make(one, off, off, 0);
    qm_block_move_args m;
    m.a = a.get();
    m.b = b.get();
    m.off1 = m.off2 = off.data();
    m.pa = diagonal.view();
    m.pb = one.view();
    m.orientation = 0;
    qm_movmm1(m);
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("0: i,j=2,0 f=qm_movmm1 l=112\n"), std::string::npos) << c.out;
}

TEST(QmSparseBlocks, GridPrint) {
  const std::vector<int> off = offsets({1, 2});
  const Pattern p{{0, 1}, {0, 1, 2}};
  Blocks b = make(p, off, off, 0);
  // The first value is the whole block of atom 0; the other four fill the 2 by 2 block of atom 1
  // row by row.
  const double values[5] = {1.0, 0.5, -0.25, 2.0, 3.0};
  std::copy(values, values + 5, b.store.begin());
  const std::string out =
      test::capture_stdout([&] { qm_print_sparse_grid(b.get(), off.data(), off.data(), p.view()); });
  // Each function takes eight characters, so the second atom's column is sixteen wide. Blocks
  // missing from the pattern print as blanks, not zeros.
  const std::string bar = "+--------+----------------+\n";
  EXPECT_EQ(out, bar + "|  1.0000|                |\n" + bar + "|        |  0.5000 -0.2500|\n" +
                     "|        |  2.0000  3.0000|\n" + bar);
}

} // namespace
}  // namespace qm_sparse_blocks_test
} // namespace talvero
