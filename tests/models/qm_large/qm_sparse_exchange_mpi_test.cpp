// Distributed sparse block matrices on 1-3 processes against dense copies:
// gather and scatter through the master, fetching the blocks asked for in
// every orientation, the distributed add and trace product, and the
// distributed product with its dense self-check.
#include "analysis/mbf_fock/oos_sparse_reductions.hpp"
#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_large/qm_sparse_exchange.hpp"
#include "models/qm_large/qm_sparse_multiply.hpp"

#include "qm_sparse_cases.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_sparse_exchange_mpi_test {

using test::distributed_case;
using test::sparse_pattern;

// Functions per atom, 20 in total, so the offsets are 0, 1, 5, 14, 15, 19, 20. The unequal sizes
// give rectangular blocks such as 4 by 9, where a missed transpose or a swapped pair of offsets
// changes the values compared below.
const std::vector<int> kSizes{1, 4, 9, 1, 4, 1};

// Dense N1 x N2 matrix zero outside the blocks of the pattern.
std::vector<double> restricted(const std::vector<double>& M, const int* off1, const int* off2, const sparse_pattern& p) {
  const int n = p.n(), N1 = off1[n];
  std::vector<double> R(M.size(), 0.0);
  // A pattern row i is an atom of the matrix columns and its entries j are atoms of the matrix
  // rows, a convention the tests below rely on when they order patterns and offsets. Storage is
  // column-major with leading dimension N1. With kSizes on both sides, entry (1, 2) keeps rows 5
  // to 13 of columns 1 to 4, which is 36 values.
  for (int i = 0; i < n; ++i)
    for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) {
      const int j = p.columns[e];
      for (int r = off1[j]; r < off1[j + 1]; ++r)
        for (int c = off2[i]; c < off2[i + 1]; ++c) R[r + c * N1] = M[r + c * N1];
    }
  return R;
}

// Takes a column-major matrix of rows by cols and returns it as cols by rows. With 2 rows and 3
// columns, element (1, 0) moves from index 1 to index 3. The dimensions passed are those of the
// input; swapping them for a rectangular matrix scrambles it without an error, because the total
// size is the same.
std::vector<double> transpose(const std::vector<double>& M, int rows, int cols) {
  std::vector<double> T(M.size());
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) T[c + r * cols] = M[r + c * rows];
  return T;
}

// The result has entry (i, j) exactly where p has (j, i), so it describes the same blocks as seen
// through the transposed matrix. It carries no owners; mirror_owners supplies those for the new
// entry order.
sparse_pattern transpose(const sparse_pattern& p) {
  return test::pattern_where(p.n(), [&](int i, int j) { return p.has(j, i); });
}

// Entry owners by the row atom's domain.
std::vector<int> row_owners(const sparse_pattern& g) {
  // The owners cover the global pattern and not just this process's entries, because a process
  // that fetches a block must be able to look up who holds it.
  const std::vector<int> atoms = test::domain_owners(g.n(), run_state.nproc);
  std::vector<int> owners(g.columns.size());
  qm_assign_entry_owners(owners.data(), g.view(), atoms.data(), run_state.nproc, 1);
  return owners;
}

// The owners of the mirrors: the asked-for pattern of a source stored transposed.
std::vector<int> mirror_owners(const sparse_pattern& stored, const std::vector<int>& owners, const sparse_pattern& asked) {
  // An asked-for pair whose mirror is not stored keeps -1, the same mark the fetch tests use for a
  // block without a holder.
  std::vector<int> out(asked.columns.size(), -1);
  for (int i = 0; i < asked.n(); ++i)
    for (int e = asked.rows[i]; e < asked.rows[i + 1]; ++e) {
      const int j = asked.columns[e];
      // The asked-for block (i, j) is stored as (j, i), so row j of the stored pattern is scanned
      // for column i. For example, asking for (0, 3) takes the owner of the stored entry (3, 0).
      // The result follows the entry order of the asked-for pattern, not the stored one.
      for (int m = stored.rows[j]; m < stored.rows[j + 1]; ++m)
        if (stored.columns[m] == i) out[e] = owners[m];
    }
  return out;
}

TEST(QmSparseExchangeMpi, GatherAndScatterMoveEveryProcessesBlocks) {
  const std::vector<int> off = test::function_offsets(kSizes);
  const int N = off.back();
  const sparse_pattern g = test::random_symmetric_pattern(6, 11, 0.5);
  const std::vector<double> M = test::random_dense(N, N, 4, true);
  distributed_case sym = test::symmetric_case(g, M, off.data());
  // Only the master has room for the packed triangle, 20 * 21 / 2 = 210 values; the other ranks
  // pass an empty array. The fill of -5 shows whether the gather writes zeros outside the pattern,
  // since the comparison below runs over the whole matrix and not just over the stored blocks.
  std::vector<double> packed(run_state.rank == 0 ? static_cast<std::size_t>(N) * (N + 1) / 2 : 0, -5.0);
  qm_sparse_gather_scatter(packed.data(), sym.blocks.get(), off.data(), off.data(), sym.local.view(), 0, 0, 0);
  if (run_state.rank == 0) {
    const std::vector<double> want = restricted(M, off.data(), off.data(), g);
    const std::vector<double> got = test::dense_of_lower(packed, N);
    for (std::size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k], want[k]) << k;
  }
  // A general matrix held by its row atoms' owners, gathered dense and
  // scattered back from another dense matrix.
  const sparse_pattern a = test::pattern_where(6, [](int i, int j) { return (i * 5 + j * 3) % 4 != 1; });
  // X and X2 are made from fixed seeds on each process, so after the scatter a process can compare
  // its own blocks with X2 without any further communication. The blocks start out holding X, so a
  // block the scatter misses keeps old values and fails the check.
  const std::vector<double> X = test::random_dense(N, N, 7, false), X2 = test::random_dense(N, N, 8, false);
  distributed_case gen(a, row_owners(a), false, X, off.data(), off.data());
  std::vector<double> dense(run_state.rank == 0 ? static_cast<std::size_t>(N) * N : 0, -5.0);
  // The general form moves a full N by N matrix instead of a packed triangle. The pattern needs
  // this because it is not symmetric: it has (3, 0), where 15 % 4 is 3, but not (0, 3), where 9 %
  // 4 is 1.
  qm_sparse_gather_scatter(dense.data(), gen.blocks.get(), off.data(), off.data(), gen.local.view(), 1, 0, 0);
  if (run_state.rank == 0) {
    EXPECT_EQ(dense, restricted(X, off.data(), off.data(), a));
  }
  if (run_state.rank == 0) dense = X2;
  qm_sparse_gather_scatter(dense.data(), gen.blocks.get(), off.data(), off.data(), gen.local.view(), 1, 0, 1);
  // Gather and scatter only copy values, so the error has to be exactly zero and no tolerance is
  // given.
  EXPECT_EQ(test::block_error(gen.blocks, X2, off.data(), off.data(), gen.local.view()), 0.0);
}

TEST(QmSparseExchangeMpi, FetchDeliversExactlyTheBlocksAskedForInEveryOrientation) {
  const std::vector<int> off = test::function_offsets(kSizes);
  const int N = off.back(), me = run_state.rank;
  const sparse_pattern a = test::pattern_where(6, [](int i, int j) { return (i + 2 * j) % 3 != 0 || i == j; });
  const std::vector<double> X = test::random_dense(N, N, 21, false);
  const std::vector<int> owners = row_owners(a);
  distributed_case x(a, owners, false, X, off.data(), off.data());
  // Each process asks for its own selection, including pairs nobody holds.
  const sparse_pattern y = test::pattern_where(6, [&](int i, int j) { return (i * 3 + j + me) % 2 == 0; });
  // Orientation 1 asks for blocks as they are stored and -1 asks for blocks of the transpose. The
  // asked-for pattern, its owners and the expected values must be turned together, or the owner
  // looked up for a pair would belong to a different block.
  for (int orientation : {1, -1}) {
    const sparse_pattern asked_of = orientation > 0 ? a : transpose(a);
    const std::vector<int> asked_owners = orientation > 0 ? owners : mirror_owners(a, owners, asked_of);
    // Owners are listed per entry of y. Pairs that a leaves out keep -1; these are the ones whose
    // atoms differ by 3, and because y selects by the parity of i + j + me they are asked for on
    // odd ranks. Rank 1, for instance, asks for (0, 3).
    std::vector<int> y_owners(y.columns.size(), -1);
    for (int i = 0; i < 6; ++i)
      for (int e = y.rows[i]; e < y.rows[i + 1]; ++e)
        for (int m = asked_of.rows[i]; m < asked_of.rows[i + 1]; ++m)
          if (asked_of.columns[m] == y.columns[e]) y_owners[e] = asked_owners[m];
    test::sparse_blocks got(off.data(), off.data(), y.view());
    // The fill of 3 makes an untouched block visible. The expected matrix is zero outside the
    // source pattern, so a block without a holder has to come back as zeros and not keep its old
    // contents.
    std::fill(got.data.begin(), got.data.end(), 3.0);
    qm_sparse_fetch(got.get(), x.blocks.get(), off.data(), off.data(), y.view(), x.local.view(), y_owners.data(), orientation);
    const std::vector<double> source = orientation > 0 ? X : transpose(X, N, N);
    EXPECT_EQ(test::block_error(got, restricted(source, off.data(), off.data(), asked_of), off.data(), off.data(), y.view()), 0.0)
        << orientation;
  }
  // A symmetric source stored by its lower triangle serves upper entries too.
  const sparse_pattern g = test::random_symmetric_pattern(6, 2, 0.6);
  const std::vector<double> S = test::random_dense(N, N, 5, true);
  distributed_case sym = test::symmetric_case(g, S, off.data());
  // This selection stays inside g, so each entry finds an owner and the result can be compared
  // with S itself instead of a restricted copy. It takes pairs from both triangles; an upper one
  // has to be served from the stored lower block, transposed.
  const sparse_pattern ys = test::pattern_where(6, [&](int i, int j) { return g.has(i, j) && (i + j + me) % 3 != 0; });
  std::vector<int> ys_owners(ys.columns.size());
  for (int i = 0; i < 6; ++i)
    for (int e = ys.rows[i]; e < ys.rows[i + 1]; ++e)
      for (int m = g.rows[i]; m < g.rows[i + 1]; ++m)
        if (g.columns[m] == ys.columns[e]) ys_owners[e] = sym.owners[m];
  test::sparse_blocks got(off.data(), off.data(), ys.view());
  qm_sparse_fetch(got.get(), sym.blocks.get(), off.data(), off.data(), ys.view(), sym.local.view(), ys_owners.data(), 0);
  EXPECT_EQ(test::block_error(got, S, off.data(), off.data(), ys.view()), 0.0);
}

// Two fetches in one exchange, from a general source on two spaces and a
// symmetric one, give exactly the blocks of the two fetches made apart,
// with one pattern and at most one block message to each partner.
TEST(QmSparseExchangeMpi, FetchesTogetherEqualTheFetchesApartInTwoMessagesPerPartner) {
  // Both spaces have 20 functions but split them differently over the atoms, so atom 0 has 4
  // functions in s and 1 in off. Using the offsets of the wrong space therefore gives a wrong
  // block shape even though the matrix dimensions agree.
  const std::vector<int> s = test::function_offsets({4, 1, 1, 9, 4, 1}), off = test::function_offsets(kSizes);
  const int Ns = s.back(), N = off.back(), me = run_state.rank;
  const sparse_pattern a = test::pattern_where(6, [](int i, int j) { return (i + 2 * j) % 3 != 0 || i == j; });
  const std::vector<int> owners = row_owners(a);
  distributed_case x(a, owners, false, test::random_dense(Ns, N, 22, false), s.data(), off.data());
  const sparse_pattern g = test::random_symmetric_pattern(6, 2, 0.6);
  distributed_case sym = test::symmetric_case(g, test::random_dense(N, N, 23, true), off.data());
  // Each process asks for its own selection, including pairs nobody holds.
  const sparse_pattern ya = test::pattern_where(6, [&](int i, int j) { return (i * 3 + j + me) % 2 == 0; });
  const sparse_pattern yg = test::pattern_where(6, [&](int i, int j) { return g.has(i, j) && (i + j + me) % 3 != 0; });
  std::vector<int> ya_owners(ya.columns.size(), -1), yg_owners(yg.columns.size(), -1);
  qm_pattern_lookup(ya_owners.data(), ya.view(), owners.data(), a.view());
  qm_pattern_lookup(yg_owners.data(), yg.view(), sym.owners.data(), g.view());
  test::sparse_blocks apart_a(s.data(), off.data(), ya.view()), apart_g(off.data(), off.data(), yg.view());
  qm_sparse_fetch(apart_a.get(), x.blocks.get(), s.data(), off.data(), ya.view(), x.local.view(), ya_owners.data(), 1);
  qm_sparse_fetch(apart_g.get(), sym.blocks.get(), off.data(), off.data(), yg.view(), sym.local.view(), yg_owners.data(), 0);
  test::sparse_blocks got_a(s.data(), off.data(), ya.view()), got_g(off.data(), off.data(), yg.view());
  std::fill(got_a.data.begin(), got_a.data.end(), 3.0);
  std::fill(got_g.data.begin(), got_g.data.end(), 3.0);
  // A part holds the same arguments, in the same order, as a single qm_sparse_fetch call,
  // including the orientation: 1 for the general source and 0 for the symmetric one.
  qm_fetch_part parts[2];
  parts[0] = {got_a.get(), x.blocks.get(), s.data(), off.data(), ya.view(), x.local.view(), ya_owners.data(), 1};
  parts[1] = {got_g.get(), sym.blocks.get(), off.data(), off.data(), yg.view(), sym.local.view(), yg_owners.data(), 0};
  // The counter keeps running, so only its difference is meaningful. It has to be read after the
  // two separate fetches above, or their messages would be counted too. With 3 processes the bound
  // is 4, and with one process it is 0, so nothing may be sent.
  const long long before = qm_exchange_traffic().messages;
  qm_sparse_fetch_together(parts, 2);
  EXPECT_LE(qm_exchange_traffic().messages - before, 2LL * (run_state.nproc - 1));
  EXPECT_EQ(got_a.data, apart_a.data);
  EXPECT_EQ(got_g.data, apart_g.data);
}

TEST(QmSparseExchangeMpi, AddingBothOrientationsAddsTheSymmetricPartAndDotIsTheTrace) {
  const std::vector<int> off = test::function_offsets(kSizes);
  const int N = off.back();
  const sparse_pattern gx = test::random_symmetric_pattern(6, 31, 0.5), gy = test::random_symmetric_pattern(6, 32, 0.6);
  const std::vector<double> X = test::random_dense(N, N, 1, false), Y = test::random_dense(N, N, 2, true);
  const std::vector<int> atoms = test::domain_owners(6, run_state.nproc);
  // X is not symmetric and is stored in full, although its pattern is symmetric. Y is stored as a
  // symmetric matrix, and it can hold the final sum because X plus its transpose is symmetric.
  distributed_case x(gx, test::balanced_owners(gx, atoms), false, X, off.data(), off.data());
  distributed_case y = test::symmetric_case(gy, Y, off.data());
  const double a = 0.75;
  qm_sparse_add_distributed(y.blocks.get(), x.matrix(), off.data(), off.data(), y.local.view(), a, 1);
  qm_sparse_add_distributed(y.blocks.get(), x.matrix(), off.data(), off.data(), y.local.view(), a, -1);
  // Blocks of gx that are missing in gy have no place in Y. They need no special treatment in the
  // expected matrix, because block_error looks only at the blocks Y has on this process.
  const std::vector<double> Xr = restricted(X, off.data(), off.data(), gx), Xt = transpose(Xr, N, N);
  std::vector<double> want = Y;
  for (std::size_t k = 0; k < want.size(); ++k) want[k] += a * (Xr[k] + Xt[k]);
  EXPECT_LT(test::block_error(y.blocks, want, off.data(), off.data(), y.local.view()), 1e-15);

  // tr(Y S) of two symmetric matrices on different patterns.
  const std::vector<double> S = test::random_dense(N, N, 3, true);
  distributed_case s = test::symmetric_case(gx, S, off.data());
  distributed_case y2 = test::symmetric_case(gy, Y, off.data());
  double dot = 0.0;
  qm_sparse_dot_distributed(&dot, y2.blocks.get(), s.matrix(), off.data(), off.data(), y2.local.view(), 0);
  const std::vector<double> Sr = restricted(S, off.data(), off.data(), gx), Yr = restricted(Y, off.data(), off.data(), gy);
  double want_dot = 0.0;
  // For symmetric matrices the trace of the product equals the sum of the elementwise products.
  // The sum runs over both triangles, so the distributed dot must count an off-diagonal block
  // twice although it is stored once. Only pairs present in both patterns contribute. The full sum
  // is expected on each process, not a local share.
  for (std::size_t k = 0; k < Sr.size(); ++k) want_dot += Sr[k] * Yr[k];
  EXPECT_NEAR(dot, want_dot, 1e-12);
}

TEST(QmSparseExchangeMpi, SymmetricSquareOnTheProductPatternIsTheDenseSquare) {
  const std::vector<int> off = test::function_offsets(kSizes);
  const int N = off.back();
  const sparse_pattern d = test::random_symmetric_pattern(6, 41, 0.4);
  // The product pattern holds the pairs that can be reached through a common neighbour, so the
  // square of P fits without dropping a block. W starts at zero because the multiply adds to its
  // target.
  const sparse_pattern dd = test::product_pattern(d, d);
  const std::vector<double> P = test::random_dense(N, N, 6, true);
  distributed_case p = test::symmetric_case(d, P, off.data());
  distributed_case w = test::symmetric_case(dd, std::vector<double>(P.size(), 0.0), off.data());
  qm_sparse_multiply(p.matrix(), p.matrix(), w.blocks.get(), w.local.view(), off.data(), off.data(), off.data(), 1.0, 0, 0);
  const std::vector<double> Pr = restricted(P, off.data(), off.data(), d);
  EXPECT_LT(test::block_error(w.blocks, test::dense_product(Pr, Pr, N, N, N), off.data(), off.data(), w.local.view()), 1e-13);
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] {
    worst = qm_sparse_multiply_check(p.matrix(), p.matrix(), w.blocks.get(), w.local.view(), off.data(), off.data(),
                                     off.data(), 0, 0, 0, 0, 0);
  });
  EXPECT_LT(worst, 1e-13);
  if (run_state.rank == 0) {
    EXPECT_EQ(out.rfind("max=", 0), 0u) << out;
  }
}

TEST(QmSparseExchangeMpi, GeneralProductWithATransposedFactorOnThreeSpaces) {
  const std::vector<int> s = test::function_offsets({4, 1, 1, 9, 4}), t = test::function_offsets({1, 4, 4, 1, 1}),
                         u = test::function_offsets({9, 1, 4, 1, 4});
  const int n = 5, Ns = s[n], Nt = t[n], Nu = u[n];
  // A (N_s x N_t) stored directly; B (N_t x N_u) stored as its transpose.
  const sparse_pattern ga = test::pattern_where(n, [](int k, int h) { return (k * 2 + h) % 3 != 2; });
  // In these patterns i is an atom of u, k of t and h of s. That follows from pattern rows being
  // matrix columns: ga has its rows on t and gb has its rows on u.
  const sparse_pattern gb = test::pattern_where(n, [](int i, int k) { return (i + k * 3) % 4 != 0; });
  const sparse_pattern gbt = transpose(gb);
  const std::vector<double> A = test::random_dense(Ns, Nt, 12, false), B = test::random_dense(Nt, Nu, 13, false);
  distributed_case a(ga, row_owners(ga), false, A, s.data(), t.data());
  const std::vector<int> bt_owners = row_owners(gbt);
  distributed_case bt(gbt, bt_owners, false, transpose(B, Nt, Nu), u.data(), t.data());
  const std::vector<int> b_owners = mirror_owners(gbt, bt_owners, gb);
  // The blocks and the local pattern describe what is stored, the transpose of B, while the global
  // pattern and the owners describe B as the product asks for it. The orientation -1 passed for
  // this factor bridges the two; without it the 11 by 19 matrix would be read with its dimensions
  // swapped.
  const qm_distributed_matrix B_asked{bt.blocks.get(), bt.local.view(), gb.view(), b_owners.data()};
  const std::vector<double> C = test::dense_product(restricted(A, s.data(), t.data(), ga), restricted(B, t.data(), u.data(), gb), Ns, Nt, Nu);
  // W on a part of the product pattern, dealt over the processes by rows.
  const sparse_pattern gw = test::pattern_where(n, [](int i, int h) { return (i + h) % 2 == 0 || h == 4; });
  // W starts with random values to show that the product, scaled by f, is added to the target and
  // does not replace it. Parts of A B outside gw are dropped, and the comparison below covers only
  // the blocks of W.
  const std::vector<double> W0 = test::random_dense(Ns, Nu, 14, false);
  distributed_case w(gw, row_owners(gw), false, W0, s.data(), u.data());
  const double f = -0.5;
  qm_sparse_multiply(a.matrix(), B_asked, w.blocks.get(), w.local.view(), s.data(), t.data(), u.data(), f, 1, -1);
  std::vector<double> want = W0;
  for (std::size_t k = 0; k < want.size(); ++k) want[k] += f * C[k];
  EXPECT_LT(test::block_error(w.blocks, want, s.data(), u.data(), w.local.view()), 1e-13);
  // The self-check on the full product pattern.
  const sparse_pattern full = test::product_pattern(gb, ga);
  distributed_case wf(full, row_owners(full), false, W0, s.data(), u.data());
  double worst = 1.0;
  test::capture_stdout([&] {
    worst = qm_sparse_multiply_check(a.matrix(), B_asked, wf.blocks.get(), wf.local.view(), s.data(), t.data(), u.data(), 1, -1, 1, -1, 1);
  });
  EXPECT_LT(worst, 1e-13);
}

// Kept plans: products, adds and dots repeated over the same patterns with
// new block values equal the unplanned ones exactly, and a repeated
// product moves only blocks, at most one message to each partner.
TEST(QmSparseExchangeMpi, KeptPlansRepeatProductsAddsAndDotsExactlyWithOneBlockMessagePerPartner) {
  const std::vector<int> s = test::function_offsets({4, 1, 1, 9, 4}), t = test::function_offsets({1, 4, 4, 1, 1});
  const int n = 5, Ns = s[n], Nt = t[n];
  const sparse_pattern ga = test::pattern_where(n, [](int k, int h) { return (k * 2 + h) % 3 != 2; });
  const sparse_pattern gd = test::random_symmetric_pattern(n, 51, 0.8), gx = test::random_symmetric_pattern(n, 52, 0.7);
  const sparse_pattern gw = test::product_pattern(gd, ga);
  distributed_case a(ga, row_owners(ga), false, test::random_dense(Ns, Nt, 53, false), s.data(), t.data());
  const std::vector<double> D = test::random_dense(Nt, Nt, 54, true), W0 = test::random_dense(Ns, Nt, 56, false);
  distributed_case d = test::symmetric_case(gd, D, t.data()), yp = test::symmetric_case(gd, D, t.data()),
                   yr = test::symmetric_case(gd, D, t.data());
  distributed_case x = test::symmetric_case(gx, test::random_dense(Nt, Nt, 55, true), t.data());
  // wp is computed with plans and wr without. Both start from W0 and are never reset, so a
  // difference in an early round would carry on into the later ones. The pairs yp and yr work in
  // the same way.
  distributed_case wp(gw, row_owners(gw), false, W0, s.data(), t.data());
  distributed_case wr(gw, row_owners(gw), false, W0, s.data(), t.data());
  qm_sparse_plans plans;
  for (int round = 0; round < 3; ++round) {
    const long long messages = qm_exchange_traffic().messages;
    qm_sparse_multiply(a.matrix(), d.matrix(), wp.blocks.get(), wp.local.view(), s.data(), t.data(), t.data(), 0.5, 1,
                       0, &plans);
    // The first round is exempt because the plan does not exist yet. From then on a product may
    // send one message per partner, so at most 2 on 3 processes. The check stands before the
    // unplanned product, whose messages would otherwise raise the count.
    if (round > 0) {
      EXPECT_LE(qm_exchange_traffic().messages - messages, run_state.nproc - 1LL);
    }
    qm_sparse_multiply(a.matrix(), d.matrix(), wr.blocks.get(), wr.local.view(), s.data(), t.data(), t.data(), 0.5, 1,
                       0);
    EXPECT_EQ(wp.blocks.data, wr.blocks.data) << round;
    qm_sparse_add_distributed(yp.blocks.get(), x.matrix(), t.data(), t.data(), yp.local.view(), -0.25, 0, &plans);
    qm_sparse_add_distributed(yr.blocks.get(), x.matrix(), t.data(), t.data(), yr.local.view(), -0.25, 0);
    EXPECT_EQ(yp.blocks.data, yr.blocks.data) << round;
    // The two results start from different values, so a dot that leaves its output untouched
    // cannot pass the comparison.
    double dp = 0.0, dr = 1.0;
    qm_sparse_dot_distributed(&dp, yp.blocks.get(), x.matrix(), t.data(), t.data(), yp.local.view(), 0, &plans);
    qm_sparse_dot_distributed(&dr, yr.blocks.get(), x.matrix(), t.data(), t.data(), yr.local.view(), 0);
    EXPECT_EQ(dp, dr) << round;
    // New values in the same blocks for the next round.
    for (std::vector<double>* m : {&a.blocks.data, &d.blocks.data, &x.blocks.data})
      for (double& v : *m) v = std::sin(3.0 * v + round);
  }
}

// Panels by row groups (rows of a group multiplied together, the own
// blocks read in place, the mirrors transposed, the columns in chunks of
// at most 64 functions): a kept plan gives the dense square of new values
// in every round, on any process count. The second case has several
// chunks and atoms without functions.
TEST(QmSparseExchangeMpi, ProductsInPanelsOfRowGroupsAreTheDenseProducts) {
  struct panel_case {
    std::vector<int> sizes, groups;
    double density;
  };
  std::vector<int> sizes, groups;
  for (int i = 0; i < 30; ++i) {
    // The sizes repeat every five atoms with 15 functions, so 30 atoms have 90, more than one
    // chunk of 64. Atoms 3, 8, 13 and so on have no functions, which makes their blocks empty and
    // two neighbouring offsets equal. The groups run 0, 3, 2, 1 and repeat, so the atoms of a
    // group are not adjacent.
    sizes.push_back(std::vector<int>{4, 1, 9, 0, 1}[i % 5]);
    groups.push_back((7 * i) % 4);
  }
  for (const panel_case& c : {panel_case{kSizes, {1, 0, 1, 2, 0, 2}, 0.5}, panel_case{sizes, groups, 0.6}}) {
    const std::vector<int> off = test::function_offsets(c.sizes);
    const int n = static_cast<int>(c.sizes.size()), N = off.back();
    const sparse_pattern d = test::random_symmetric_pattern(n, 45, c.density), dd = test::product_pattern(d, d);
    std::vector<double> P = test::random_dense(N, N, 19, true);
    distributed_case p = test::symmetric_case(d, P, off.data());
    distributed_case w = test::symmetric_case(dd, std::vector<double>(P.size(), 0.0), off.data());
    qm_sparse_plans plans;
    plans.row_groups = c.groups;
    for (int round = 0; round < 2; ++round) {
      // The product adds to W, so W is cleared before a round; otherwise the second round would
      // also contain the first square.
      std::fill(w.blocks.data.begin(), w.blocks.data.end(), 0.0);
      qm_sparse_multiply(p.matrix(), p.matrix(), w.blocks.get(), w.local.view(), off.data(), off.data(), off.data(),
                         1.5, 0, 0, &plans);
      const std::vector<double> Pr = restricted(P, off.data(), off.data(), d);
      std::vector<double> want = test::dense_product(Pr, Pr, N, N, N);
      for (double& v : want) v *= 1.5;
      EXPECT_LT(test::block_error(w.blocks, want, off.data(), off.data(), w.local.view()), 1e-12) << n << " " << round;
      // New values in the same blocks (and in the dense copy) for the next round.
      for (double& v : P) v = std::sin(3.0 * v + 1.0);
      const distributed_case fresh = test::symmetric_case(d, P, off.data());
      // The new values are copied into the existing storage of p, so its block addresses stay the
      // same while the plan is kept. The copy is valid because fresh is built from the same
      // pattern and offsets and so has the same block layout.
      std::copy(fresh.blocks.data.begin(), fresh.blocks.data.end(), p.blocks.data.begin());
    }
  }
}

TEST(QmSparseExchangeMpi, GroupedSymmetricSquareEqualsTheDenseSquare) {
  // Group 0 holds atoms 1 and 4, group 1 atoms 0 and 2, and group 2 atoms 3 and 5, with 8, 10 and
  // 2 functions. The order of the atoms differs from the order of their groups: atom 1 comes after
  // atom 0, but its group comes before. Such a pair changes triangle between the atom and the
  // group form.
  const test::grouped_symmetric gs(kSizes, {1, 0, 1, 2, 0, 2});
  const int N = gs.off.back();
  const sparse_pattern d = test::random_symmetric_pattern(6, 43, 0.4), dd = test::product_pattern(d, d);
  const std::vector<double> P = test::random_dense(N, N, 16, true), W0 = test::random_dense(N, N, 17, true);
  auto p = gs.make(d, P);
  auto w = gs.make(dd, W0);
  const int* o = gs.off.data();
  qm_sparse_multiply_grouped(p.view(0), p.view(0), w.view(0), o, o, o, 2.0, gs.g);
  const std::vector<double> Pr = restricted(P, o, o, d), C = test::dense_product(Pr, Pr, N, N, N);
  std::vector<double> want = W0;
  for (std::size_t k = 0; k < want.size(); ++k) want[k] += 2.0 * C[k];
  EXPECT_LT(test::block_error(w.blocks, want, o, o, w.atom_local.view()), 1e-13);
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] {
    worst = qm_sparse_multiply_grouped_check(p.view(0), p.view(0), w.view(0), o, o, o, gs.g, 0, 0, 0);
  });
  EXPECT_LT(worst, 1e-13);
  // The text is examined on the master only, while the returned error is checked on each process.
  if (run_state.rank == 0) {
    EXPECT_EQ(out.rfind("max=", 0), 0u) << out;
    EXPECT_NE(out.find("\nC:\n"), std::string::npos);
    EXPECT_NE(out.find("\nC':\n"), std::string::npos);
  }
}

TEST(QmSparseExchangeMpi, DiagonalGroupBlockOfASymmetricMatrixIsTheFullSquare) {
  const test::grouped_symmetric gs(kSizes, {1, 0, 1, 2, 0, 2});
  const int N = gs.off.back();
  const sparse_pattern full = test::pattern_where(6, [](int, int) { return true; });
  const std::vector<double> M = test::random_dense(N, N, 18, true);
  auto m = gs.make(full, M);
  const int* go = gs.group_off.data();
  test::sparse_blocks grouped(go, go, m.group_local.view());
  // The last argument sets the direction: 0 fills the group blocks from the atom blocks, 1 goes
  // back. A diagonal group block holds pairs of different atoms, such as 1 and 4 in group 0, in
  // both orders, although the symmetric matrix stores only one of them. The other half has to be
  // filled by transposing.
  qm_group_block_move(grouped.get(), m.blocks.get(), gs.off.data(), gs.off.data(), gs.in_group.data(), gs.in_group.data(),
                      go, go, gs.map.data(), m.atom_local.view(), m.group_local.view(), 0, 0);
  // The dense matrix in group order.
  std::vector<int> pos(N);
  // The position of a function in group order is the start of its group, plus the start of its
  // atom within the group, plus its index in the atom. Group 1, for example, starts at 8, after
  // the two atoms of 4 functions in group 0.
  for (int i = 0; i < 6; ++i)
    for (int f = 0; f < kSizes[i]; ++f) pos[gs.off[i] + f] = go[gs.map[i]] + gs.in_group[i] + f;
  std::vector<double> G(M.size());
  for (int c = 0; c < N; ++c)
    for (int r = 0; r < N; ++r) G[pos[r] + pos[c] * N] = M[r + c * N];
  EXPECT_EQ(test::block_error(grouped, G, go, go, m.group_local.view()), 0.0);
  // And back: the atom blocks are overwritten from the group blocks.
  std::fill(m.blocks.data.begin(), m.blocks.data.end(), 0.0);
  qm_group_block_move(grouped.get(), m.blocks.get(), gs.off.data(), gs.off.data(), gs.in_group.data(), gs.in_group.data(),
                      go, go, gs.map.data(), m.atom_local.view(), m.group_local.view(), 0, 1);
  EXPECT_EQ(test::block_error(m.blocks, M, gs.off.data(), gs.off.data(), m.atom_local.view()), 0.0);
}

TEST(QmSparseExchangeMpi, DistributedTraceAndSquaredNormAreTheDenseOnes) {
  const std::vector<int> off = test::function_offsets(kSizes);
  const int N = off.back();
  const sparse_pattern g = test::random_symmetric_pattern(6, 51, 0.5);
  const std::vector<double> M = test::random_dense(N, N, 52, true);
  distributed_case m = test::symmetric_case(g, M, off.data());
  const std::vector<double> R = restricted(M, off.data(), off.data(), g);
  double trace = 0.0, sumsq = 0.0, want_trace = 0.0, want_sumsq = 0.0;
  for (int r = 0; r < N; ++r) want_trace += R[r + r * N];
  for (double x : R) want_sumsq += x * x;
  // A process passes only its local entries but compares with the value of the whole matrix, so
  // both reductions must sum over the processes. The squared norm is that of the full matrix, so a
  // stored off-diagonal block has to count twice, while the trace uses diagonal blocks only.
  oos_sparse_block_trace(&trace, m.blocks.get(), off.data(), m.local.columns.data(), m.local.rows.data(), 6);
  oos_sparse_block_sumsq(&sumsq, m.blocks.get(), off.data(), m.local.columns.data(), m.local.rows.data(), 6);
  EXPECT_NEAR(trace, want_trace, 1e-13);
  EXPECT_NEAR(sumsq, want_sumsq, 1e-12);
}

} // namespace qm_sparse_exchange_mpi_test
} // namespace talvero
