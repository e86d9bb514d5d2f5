// Metric orthonormalisation, span completion and per-atom block operations:
// orthonormality in the metric, the Loewdin property (symmetric positive
// overlap with the input), block structure, projections that keep vectors
// inside a span, adjoint averaging and spreading, and the check of read
// coefficient blocks.
#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "analysis/mbf/span_completion.hpp"

#include "mbf_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_orthonormalize_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;
using test::random_vec;

// X^T S Y for dense X (n x a), Y (n x b) and packed S.
dvec metric_overlap(const dvec& X, const dvec& Sp, const dvec& Y, int n, int a, int b) {
  const dvec S = test::packed_to_dense(Sp, n);
  return dense_mul(X, dense_mul(S, Y, n, n, b), a, n, b, true, false);
}

double distance_from_identity(const dvec& G, int m) {
  double e = 0.0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) e = std::max(e, std::fabs(G[dense_at(i, j, m)] - (i == j)));
  return e;
}

// Loewdin: X^T S X = I and X^T S P symmetric positive definite (its
// smallest Cholesky pivot positive).
void expect_loewdin(const dvec& X, const dvec& P, const dvec& S, int n, int m) {
  EXPECT_LT(distance_from_identity(metric_overlap(X, S, X, n, m, m), m), 1e-12);
  dvec O = metric_overlap(X, S, P, n, m, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) EXPECT_NEAR(O[dense_at(i, j, m)], O[dense_at(j, i, m)], 1e-12);
  // Cholesky of O.
  for (int j = 0; j < m; ++j) {
    double d = O[dense_at(j, j, m)];
    for (int p = 0; p < j; ++p) d -= O[dense_at(j, p, m)] * O[dense_at(j, p, m)];
    ASSERT_GT(d, 0.0);
    const double r = std::sqrt(d);
    O[dense_at(j, j, m)] = r;
    for (int i = j + 1; i < m; ++i) {
      double v = O[dense_at(i, j, m)];
      for (int p = 0; p < j; ++p) v -= O[dense_at(i, p, m)] * O[dense_at(j, p, m)];
      O[dense_at(i, j, m)] = v / r;
    }
  }
}

struct ortho_case {
  int n = 9, m = 6;
  dvec S = test::dense_to_packed(test::random_positive_definite(9, 101), 9);
  dvec P = random_vec(54, 103);
};

TEST(MbfOrthonormalize, LoewdinOfTheWholeSet) {
  test::init_runtime();
  ortho_case c;
  // Partitioned with k = m, weighted without weights and with unit weights.
  dvec X1(c.P.size()), X2 = c.P, X3(c.P.size());
  mbf_orthonormalize_partitioned(X1.data(), c.P.data(), c.S.data(), nullptr, 0, c.n, c.m, c.m);
  mbf_orthonormalize_weighted(X2.data(), X2.data(), nullptr, c.S.data(), c.n, c.m);
  const dvec ones(c.m, 1.0);
  mbf_orthonormalize_weighted(X3.data(), c.P.data(), ones.data(), c.S.data(), c.n, c.m);
  expect_loewdin(X1, c.P, c.S, c.n, c.m);
  EXPECT_LT(test::dense_max_diff(X1, X2), 1e-12);
  EXPECT_LT(test::dense_max_diff(X1, X3), 1e-12);
  // Weights d: X = P D (D P^T S P D)^(-1/2) is the Loewdin set of P D.
  const dvec d = {1.0, 2.0, 0.5, 1.5, 3.0, 0.25};
  dvec PD = c.P, Xd(c.P.size());
  for (int j = 0; j < c.m; ++j)
    for (int i = 0; i < c.n; ++i) PD[dense_at(i, j, c.n)] *= d[j];
  mbf_orthonormalize_weighted(Xd.data(), c.P.data(), d.data(), c.S.data(), c.n, c.m);
  expect_loewdin(Xd, PD, c.S, c.n, c.m);
}

TEST(MbfOrthonormalize, PartitionedProjectsTheLeadingGroupOut) {
  test::init_runtime();
  ortho_case c;
  const int k = 2, t = c.m - k;
  dvec X(c.P.size());
  mbf_orthonormalize_partitioned(X.data(), c.P.data(), c.S.data(), nullptr, 0, c.n, c.m, k);
  const dvec head(X.begin(), X.begin() + c.n * k), tail(X.begin() + c.n * k, X.end());
  const dvec Phead(c.P.begin(), c.P.begin() + c.n * k), Ptail(c.P.begin() + c.n * k, c.P.end());
  expect_loewdin(head, Phead, c.S, c.n, k);
  const dvec cross = metric_overlap(head, c.S, tail, c.n, k, t);
  for (double v : cross) EXPECT_NEAR(v, 0.0, 1e-12);
  // Without blocks the tail is P_tail minus its projection on the head.
  const dvec proj = dense_mul(head, metric_overlap(head, c.S, Ptail, c.n, k, t), c.n, k, t);
  for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_NEAR(tail[i], Ptail[i] - proj[i], 1e-12);
  // With blocks (1, 3) of the tail: each block orthonormal.
  const int R[2] = {1, 3};
  dvec Y = c.P;
  mbf_orthonormalize_partitioned(Y.data(), Y.data(), c.S.data(), R, 2, c.n, c.m, k);
  const dvec G = metric_overlap(Y, c.S, Y, c.n, c.m, c.m);
  for (int i = 0; i < c.m; ++i)
    for (int j = 0; j < c.m; ++j) {
      const bool same_block = (i < 2 && j < 2) || (i == 2 && j == 2) || (i >= 3 && j >= 3);
      const bool head_pair = i < 2 || j < 2;
      if (same_block || head_pair) {
        EXPECT_NEAR(G[dense_at(i, j, c.m)], i == j ? 1.0 : 0.0, 1e-12);
      }
    }
}

TEST(MbfOrthonormalize, BlockOrthonormalizerStructure) {
  const int count = 2;
  const int cc[count] = {1, 2}, ss[count] = {2, 1};
  const int b = 6, a = 3;
  const dvec G = test::random_positive_definite(b, 107);
  const dvec Gp = test::dense_to_packed(G, b);
  for (bool first_class : {true, false}) {
    const int* c = first_class ? cc : nullptr;
    const int nb = first_class ? b : 3;
    dvec Gsub(static_cast<std::size_t>(nb) * nb);
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < nb; ++i) Gsub[dense_at(i, j, nb)] = G[dense_at(i, j, b)];
    const dvec Gsp = test::dense_to_packed(Gsub, nb);
    dvec T(static_cast<std::size_t>(nb) * nb);
    mbf_block_orthonormalizer(T.data(), Gsp.data(), c, ss, count);
    // Block of every index: first class (0, 1, 1) then second class (0, 0, 1).
    std::vector<int> block = first_class ? std::vector<int>{0, 1, 1, 0, 0, 1} : std::vector<int>{0, 0, 1};
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < nb; ++i)
        if (block[i] != block[j]) {
          EXPECT_EQ(T[dense_at(i, j, nb)], 0.0);
        }
    const dvec TGT = dense_mul(T, dense_mul(Gsub, T, nb, nb, nb), nb, nb, nb, true, false);
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < nb; ++i)
        if (block[i] == block[j]) {
          EXPECT_NEAR(TGT[dense_at(i, j, nb)], i == j ? 1.0 : 0.0, 1e-12);
        }
    // Second-class functions untouched by later ones: T upper within a block.
    if (first_class) {
      for (int j = 0; j < a; ++j)
        for (int i = a; i < b; ++i) EXPECT_EQ(T[dense_at(i, j, b)], 0.0);
    }
  }
}

TEST(MbfOrthonormalize, PolarRotationOfOrthogonalBlocks) {
  const int sizes[2] = {2, 3};
  const int a = 5;
  const dvec I = test::dense_identity(a);
  dvec R(25);
  mbf_block_polar_rotation(R.data(), I.data(), sizes, 2);
  EXPECT_LT(test::dense_max_diff(R, I), 1e-14);
  // W orthogonal per block (a rotation and a signed permutation) gives W^T.
  const double c = std::cos(0.3), s = std::sin(0.3);
  dvec W(25, 0.0);
  W[dense_at(0, 0, a)] = c;
  W[dense_at(1, 0, a)] = s;
  W[dense_at(0, 1, a)] = -s;
  W[dense_at(1, 1, a)] = c;
  W[dense_at(2, 3, a)] = 1.0;
  W[dense_at(3, 4, a)] = -1.0;
  W[dense_at(4, 2, a)] = 1.0;
  W[dense_at(4, 0, a)] = 0.7;  // off the blocks: ignored
  mbf_block_polar_rotation(R.data(), W.data(), sizes, 2);
  dvec want = test::dense_transpose(W, a, a);
  want[dense_at(0, 4, a)] = 0.0;
  EXPECT_LT(test::dense_max_diff(R, want), 1e-14);
  dvec Win = W;
  mbf_block_polar_rotation(Win.data(), Win.data(), sizes, 2);
  EXPECT_LT(test::dense_max_diff(Win, R), 1e-15);
}

// Reference set: the Loewdin orthonormal set of n random vectors.
dvec orthonormal_reference(const dvec& S, int n, unsigned seed) {
  dvec O = random_vec(static_cast<std::size_t>(n) * n, seed);
  for (int i = 0; i < n; ++i) O[dense_at(i, i, n)] += 2.0;
  mbf_orthonormalize_weighted(O.data(), O.data(), nullptr, S.data(), n, n);
  return O;
}

TEST(MbfSpanCompletion, TargetsInsideTheSpanAreKept) {
  test::init_runtime();
  const int n = 8, e = 4, b = 2, c = 3;
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 109), n);
  const dvec O = orthonormal_reference(S, n, 113);
  // P: S-normalised combinations of the first b + c reference vectors,
  // overlapping the first b.
  const dvec coef = random_vec(static_cast<std::size_t>(b + c) * e, 127);
  dvec P = dense_mul(O, coef, n, b + c, e);
  const dvec G = metric_overlap(P, S, P, n, e, e);
  for (int j = 0; j < e; ++j)
    for (int i = 0; i < n; ++i) P[dense_at(i, j, n)] /= std::sqrt(G[dense_at(j, j, e)]);
  const int R[2] = {3, 1};
  dvec X(P.size());
  const std::string out = test::capture_stdout(
      [&] { mbf_span_completion(X.data(), P.data(), O.data(), S.data(), R, 2, n, e, b, c); });
  // Combinations are added: the singular-value listing appears; the result
  // is orthonormal within each block.
  EXPECT_EQ(test::count_of(out, "sv:"), 1);
  EXPECT_EQ(test::count_of(out, "sm:"), 1);
  const dvec XX = metric_overlap(X, S, X, n, e, e);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(XX[dense_at(i, j, e)], i == j, 1e-12);
  EXPECT_NEAR(XX[dense_at(3, 3, e)], 1.0, 1e-12);
  // e == b: no singular-value step, Y = first e columns; P inside them gives sm = 1.
  const dvec coef2 = random_vec(static_cast<std::size_t>(e) * e, 131);
  dvec P2 = dense_mul(O, coef2, n, e, e);
  const dvec G2 = metric_overlap(P2, S, P2, n, e, e);
  for (int j = 0; j < e; ++j)
    for (int i = 0; i < n; ++i) P2[dense_at(i, j, n)] /= std::sqrt(G2[dense_at(j, j, e)]);
  const int R1[1] = {e};
  const std::string out2 = test::capture_stdout(
      [&] { mbf_span_completion(X.data(), P2.data(), O.data(), S.data(), R1, 1, n, e, e, c); });
  EXPECT_EQ(test::count_of(out2, "sv:"), 0);
  EXPECT_EQ(test::count_of(out2, "Cu:"), 0);
  const std::size_t at = out2.find("sm:\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream row(out2.substr(at + 4));
  for (int k = 0; k < e; ++k) {
    double w = 0.0;
    row >> w;
    EXPECT_NEAR(w, 1.0, 1e-7);
  }
  // The projection kept P: X is the Loewdin set of P (one block).
  expect_loewdin(X, P2, S, n, e);
  // e < 1 returns at once and prints nothing.
  EXPECT_EQ(test::capture_stdout([&] {
              mbf_span_completion(X.data(), P2.data(), O.data(), S.data(), R1, 1, n, 0, 0, c);
            }),
            "");
}

TEST(MbfSpanCompletion, ShiftedCompletionSpansTheTrialFunctions) {
  test::init_runtime();
  const int n = 8, m = 4, k = 2;
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 137), n);
  const dvec O = orthonormal_reference(S, n, 139);
  // P inside span(O_0..O_3): the first k reference vectors plus m - k
  // directions of the tail suffice, and the tail has exactly m - k of them.
  const dvec coef = random_vec(static_cast<std::size_t>(m) * m, 149);
  const dvec P = dense_mul(O, coef, n, m, m);
  const int c1[2] = {1, 0}, c2[2] = {1, 2};
  for (double x : {0.0, 0.5}) {
    dvec X(P.size());
    const dvec h(static_cast<std::size_t>(n), 0.0);
    mbf_span_completion_shifted(x, X.data(), P.data(), O.data(), S.data(), h.data(), c1, c2, 2, n,
                                m, k);
    // span(X) = span(P): the projection of P on span(X) is P.
    const dvec XP = metric_overlap(X, S, P, n, m, m);
    // X^T S X is not I across blocks: the S-projector through its inverse.
    const dvec Ginv = test::dense_inverse(metric_overlap(X, S, X, n, m, m), m);
    const dvec projP = dense_mul(X, dense_mul(Ginv, XP, m, m, m), n, m, m);
    EXPECT_LT(test::dense_max_diff(projP, P), 1e-10) << "x " << x;
    // First class (block 0: one function) orthonormal, second class orthogonal to it.
    const dvec G = metric_overlap(X, S, X, n, m, m);
    EXPECT_NEAR(G[dense_at(0, 0, m)], 1.0, 1e-12);
    EXPECT_NEAR(G[dense_at(0, 1, m)], 0.0, 1e-12);
    EXPECT_NEAR(G[dense_at(1, 1, m)], 1.0, 1e-12);
    EXPECT_NEAR(G[dense_at(2, 3, m)], 0.0, 1e-12);
    EXPECT_NEAR(G[dense_at(3, 3, m)], 1.0, 1e-12);
  }
}

// One atom with l = 0, 1 blocks over n_l = (3, 2) shells: 3 + 6 = 9 functions.
struct atom_case {
  std::vector<int> lmax = {1, -1, 0};
  std::vector<std::vector<int>> n = {{3, 2}, {}, {2}};
  std::vector<const int*> pn;
  atom_case() {
    for (auto& r : n) pn.push_back(r.data());
  }
  int nf = 9 + 0 + 2;
  mbf_block_table packed_blocks() {
    mbf_block_table b;
    mbf_alloc_element_blocks(&b, pn.data(), lmax.data(), 3, 0);
    return b;
  }
};

TEST(MbfAtomBlocks, ShellAveragingAndSpreadingAreAdjoint) {
  atom_case c;
  const int nf = c.nf;
  const dvec A = random_vec(static_cast<std::size_t>(nf) * (nf + 1) / 2, 151);
  mbf_block_table avg = c.packed_blocks();
  mbf_shell_average(avg, A.data(), c.pn.data(), c.lmax.data(), nullptr, 3, 1.0);
  mbf_block_table B = c.packed_blocks();
  const dvec r = random_vec(B.data.size(), 157);
  std::copy(r.begin(), r.end(), B.data.begin());
  dvec spread(A.size(), 0.0);
  int off = 0;
  for (int a = 0; a < 3; ++a)
    if (c.lmax[a] >= 0) off = mbf_shell_spread_atom(spread.data(), B, a, c.pn[a], c.lmax[a], off);
  EXPECT_EQ(off, nf);
  double lhs = 0.0, rhs = 0.0;
  for (std::size_t i = 0; i < avg.data.size(); ++i) lhs += avg.data[i] * B.data[i];
  for (std::size_t i = 0; i < A.size(); ++i) rhs += A[i] * spread[i];
  EXPECT_NEAR(lhs, rhs, 1e-13);
  // Spreading and averaging again returns the block; the AO identity averages to the identity.
  mbf_block_table back = c.packed_blocks();
  mbf_shell_average(back, spread.data(), c.pn.data(), c.lmax.data(), nullptr, 3, 1.0);
  for (int a : {0, 2})
    for (int l = 0; l <= c.lmax[a]; ++l) {
      const int n = c.n[a][l], d = 2 * l + 1;
      for (int k = 0; k < n; ++k)
        for (int m = 0; m <= k; ++m)
          EXPECT_NEAR(back.at(a, l)[k * (k + 1) / 2 + m], B.at(a, l)[k * (k + 1) / 2 + m] / d, 1e-15);
    }
  const dvec I = test::dense_to_packed(test::dense_identity(nf), nf);
  mbf_block_table one = c.packed_blocks();
  mbf_shell_average(one, I.data(), c.pn.data(), c.lmax.data(), nullptr, 3, 1.0);
  for (int a : {0, 2})
    for (int l = 0; l <= c.lmax[a]; ++l)
      for (int k = 0; k < c.n[a][l]; ++k)
        for (int m = 0; m <= k; ++m) EXPECT_EQ(one.at(a, l)[k * (k + 1) / 2 + m], k == m ? 1.0 : 0.0);
  // An atom order runs the offsets in that order.
  const int order[2] = {2, 0};
  mbf_block_table ordered = c.packed_blocks();
  mbf_shell_average(ordered, A.data(), c.pn.data(), c.lmax.data(), order, 2, 1.0);
  EXPECT_NEAR(ordered.at(2, 0)[0], A[0], 1e-15);
}

// Packed blocks per atom of a random metric S and operator A (l blocks).
struct model_blocks {
  atom_case c;
  mbf_block_table S = c.packed_blocks(), A = c.packed_blocks();
  model_blocks() {
    unsigned seed = 163;
    for (int a : {0, 2})
      for (int l = 0; l <= c.lmax[a]; ++l) {
        const int n = c.n[a][l];
        const dvec s = test::dense_to_packed(test::random_positive_definite(n, seed++), n);
        const dvec h = test::dense_to_packed(test::random_positive_definite(n, seed++, 1.0), n);
        std::copy(s.begin(), s.end(), S.at(a, l));
        for (std::size_t i = 0; i < h.size(); ++i) A.at(a, l)[i] = h[i] - 2.0 * s[i];
      }
  }
};

TEST(MbfAtomBlocks, CheckOfReadBlocksPassesEigenvectorsAndCatchesASwap) {
  model_blocks mb;
  atom_case& c = mb.c;
  const std::vector<std::vector<int>> core = {{1, 0}, {}, {0}}, val = {{1, 1}, {}, {1}};
  std::vector<const int*> pc, po;
  for (int a = 0; a < 3; ++a) {
    pc.push_back(core[a].data());
    po.push_back(val[a].data());
  }
  mbf_block_table X;
  mbf_alloc_element_blocks(&X, c.pn.data(), c.lmax.data(), 3, 1);
  mbf_block_table e;
  mbf_alloc_element_blocks(&e, c.pn.data(), c.lmax.data(), 3, -1);
  mbf_natural_blocks_args args;
  args.X = &X;
  args.e = &e;
  args.A = &mb.A;
  args.B = &mb.S;
  args.n_l = c.pn.data();
  args.lmax = c.lmax.data();
  args.count = 3;
  mbf_atom_natural_blocks(args);
  // Eigenpairs: A x = e S x with X^T S X = I, ascending.
  for (int a : {0, 2})
    for (int l = 0; l <= c.lmax[a]; ++l) {
      const int n = c.n[a][l];
      const dvec x(X.at(a, l), X.at(a, l) + n * n);
      const dvec Sd = test::packed_to_dense(dvec(mb.S.at(a, l), mb.S.at(a, l) + n * (n + 1) / 2), n);
      const dvec Ad = test::packed_to_dense(dvec(mb.A.at(a, l), mb.A.at(a, l) + n * (n + 1) / 2), n);
      const dvec Ax = dense_mul(Ad, x, n, n, n), Sx = dense_mul(Sd, x, n, n, n);
      for (int j = 0; j < n; ++j) {
        if (j > 0) {
          EXPECT_LE(e.at(a, l)[j - 1], e.at(a, l)[j]);
        }
        for (int i = 0; i < n; ++i) EXPECT_NEAR(Ax[dense_at(i, j, n)], e.at(a, l)[j] * Sx[dense_at(i, j, n)], 1e-12);
      }
    }
  mbf_block_table good = X;
  int fails = -1;
  std::string out = test::capture_stdout([&] {
    fails = mbf_check_complete_blocks(good, e, mb.A, mb.S, c.pn.data(), pc.data(), po.data(),
                                      c.lmax.data(), 3);
  });
  EXPECT_EQ(fails, 0) << out;
  EXPECT_LT(test::dense_max_diff(good.data, X.data), 1e-10);
  EXPECT_EQ(test::count_of(out, "S(0): max="), 2);
  // Swapping the two kept s columns of the first atom: one "S(" failure only.
  mbf_block_table swapped = X;
  for (int i = 0; i < 3; ++i) std::swap(swapped.at(0, 0)[i], swapped.at(0, 0)[i + 3]);
  out = test::capture_stdout([&] {
    fails = mbf_check_complete_blocks(swapped, e, mb.A, mb.S, c.pn.data(), pc.data(), po.data(),
                                      c.lmax.data(), 3);
  });
  EXPECT_EQ(fails, 1) << out;
  EXPECT_EQ(test::count_of(out, "k=1 l=0 so="), 1);
}

TEST(MbfAtomBlocks, NaturalOrbitalsAndClassGroups) {
  test::init_runtime();
  atom_case c;
  const int nf = c.nf;
  // A density D = C C^T of three AO vectors, S positive definite.
  const dvec Sd = test::random_positive_definite(nf, 181);
  const dvec C = random_vec(static_cast<std::size_t>(nf) * 3, 191);
  const dvec D = dense_mul(C, C, nf, 3, nf, false, true);
  mbf_block_table X, e;
  mbf_alloc_element_blocks(&X, c.pn.data(), c.lmax.data(), 3, 1);
  mbf_alloc_element_blocks(&e, c.pn.data(), c.lmax.data(), 3, -1);
  const dvec Dp = test::dense_to_packed(D, nf), Sp = test::dense_to_packed(Sd, nf);
  mbf_atom_natural_orbitals(X, &e, Dp.data(), Sp.data(), c.pn.data(), c.lmax.data(), 3);
  mbf_block_table Sb = c.packed_blocks(), Db = c.packed_blocks();
  mbf_shell_average(Sb, Sp.data(), c.pn.data(), c.lmax.data(), nullptr, 3, 1.0);
  mbf_shell_average(Db, Dp.data(), c.pn.data(), c.lmax.data(), nullptr, 3, 1.0);
  for (int a : {0, 2})
    for (int l = 0; l <= c.lmax[a]; ++l) {
      const int n = c.n[a][l];
      const dvec x(X.at(a, l), X.at(a, l) + n * n);
      const dvec s = test::packed_to_dense(dvec(Sb.at(a, l), Sb.at(a, l) + n * (n + 1) / 2), n);
      const dvec d = test::packed_to_dense(dvec(Db.at(a, l), Db.at(a, l) + n * (n + 1) / 2), n);
      EXPECT_LT(distance_from_identity(dense_mul(x, dense_mul(s, x, n, n, n), n, n, n, true), n), 1e-12);
      // x^T S D S x = diag(occupations), descending.
      const dvec sds = dense_mul(s, dense_mul(d, s, n, n, n), n, n, n);
      const dvec occ = dense_mul(x, dense_mul(sds, x, n, n, n), n, n, n, true);
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(occ[dense_at(i, i, n)], e.at(a, l)[i], 1e-12);
        if (i > 0) {
          EXPECT_GE(e.at(a, l)[i - 1], e.at(a, l)[i]);
        }
        for (int j = 0; j < i; ++j) EXPECT_NEAR(occ[dense_at(i, j, n)], 0.0, 1e-12);
      }
    }
  // Class groups in the current basis (identity blocks): with c + o = n and
  // split clear one group; with c = 0 and split set the first group is empty.
  mbf_set_identity_blocks(X, c.pn.data(), c.lmax.data(), 3);
  const std::vector<std::vector<int>> core = {{0, 0}, {}, {0}}, val = {{1, 2}, {}, {2}};
  std::vector<const int*> pc, po;
  for (int a = 0; a < 3; ++a) {
    pc.push_back(core[a].data());
    po.push_back(val[a].data());
  }
  mbf_natural_blocks_args args;
  args.X = &X;
  args.e = &e;
  args.A = &Db;
  args.n_l = c.pn.data();
  args.c = pc.data();
  args.o = po.data();
  args.lmax = c.lmax.data();
  args.count = 3;
  args.split = 1;
  mbf_atom_natural_blocks(args);
  // Atom 0, l = 0: group [0,1) alone keeps unit column 0; the rest [1,3) is rotated.
  EXPECT_EQ(X.at(0, 0)[0], 1.0);
  EXPECT_EQ(X.at(0, 0)[1], 0.0);
  EXPECT_EQ(e.at(0, 0)[0], Db.at(0, 0)[0]);
  // l = 1 with c + o = n: one group, the eigenvalues of the block.
  const double* p = Db.at(0, 1);
  const double tr = p[0] + p[2], det = p[0] * p[2] - p[1] * p[1];
  EXPECT_NEAR(e.at(0, 1)[0] + e.at(0, 1)[1], tr, 1e-14);
  EXPECT_NEAR(e.at(0, 1)[0] * e.at(0, 1)[1], det, 1e-14);
}

} // namespace
}  // namespace mbf_orthonormalize_test
} // namespace talvero
