// Coupling links and groups, group eigenvectors and orbitals, the pair
// eigenvalue table and the greedy pairing.
#include "analysis/mbf_density/sparse_orb_coupling.hpp"

#include "analysis/mbf_density/eigfit_objectives.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "numeric/kernels/sorting.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace sparse_orb_coupling_test {

using test::packed_at;

// Blocks {0, 1}, {2}, {3, 4} with the couplings worked out by hand:
// f0 links to 2, 3 (threshold 0.5/sqrt 2; 0.01 to 4 is below);
// f1 to 2, 3 (largest 0.018 below sqrt(2) 2^-6: threshold 2^-6, 0.012 out);
// f2 to 0; f3 to 0; f4 nothing (largest 0.012 below 2^-6).
struct LinkCase {
  std::vector<int> off{0, 2, 3, 5};
  int nblk = 3, n = 5;
  std::vector<double> A;
  // Fifteen entries hold the packed lower triangle of the 5 x 5 matrix, 5 * 6 / 2; a coupling not
  // set below stays zero.
  LinkCase() : A(15, 0.0) {
    const double diag[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
    for (int i = 0; i < n; ++i) A[packed_at(i, i)] = diag[i];
    // The values 0.9 and 0.8 lie inside blocks {0, 1} and {3, 4}. They exceed every coupling
    // between blocks, so counting them would change both the links and the order expected below.
    A[packed_at(1, 0)] = 0.9;
    A[packed_at(4, 3)] = 0.8;
    A[packed_at(2, 0)] = 0.5;
    A[packed_at(3, 0)] = -0.4;
    A[packed_at(4, 0)] = 0.01;
    A[packed_at(2, 1)] = 0.018;
    A[packed_at(3, 1)] = -0.016;
    A[packed_at(4, 1)] = 0.012;
    A[packed_at(3, 2)] = 0.2;
  }
};

// kF scales a function's largest coupling into its relative threshold and kB is the floor, 2^-6.
// For f4 the relative threshold would be 0.012 * 0.7071 = 0.0085 and let 0.012 and 0.01 pass; the
// floor 0.015625 keeps both out.
constexpr double kF = 0.7071067811865476, kB = 0.015625;

// Gives zero-based positions, so that x[idx[0]] is the smallest value. The work array must be as
// long as x.
std::vector<int> sort_ascending(const std::vector<double>& x) {
  std::vector<int> idx(x.size()), work(x.size());
  vec_sort_index_double(x.data(), idx.data(), work.data(), static_cast<int>(x.size()));
  return idx;
}

// The newline that ends the last row adds no empty string, so five printed rows count as five.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(SparseOrbCoupling, LinksFollowBothThresholdsAndTheLinkOrder) {
  const LinkCase lc;
  // With null output arrays the call just counts, which lets a caller size links before the
  // filling call. Both calls must return the same number.
  EXPECT_EQ(oos_coupling_links(lc.A.data(), nullptr, nullptr, nullptr, lc.off.data(), lc.nblk, kF,
                               kB),
            6);
  std::vector<int> links(6), loff(6), order(5);
  EXPECT_EQ(oos_coupling_links(lc.A.data(), links.data(), loff.data(), order.data(),
                               lc.off.data(), lc.nblk, kF, kB),
            6);
  // The links of function i are links[loff[i]] up to, but not including, links[loff[i + 1]].
  // Function 4 has the empty range 6 to 6. The relation is not symmetric: f1 links to 3, but f3
  // does not link back, since 0.016 is below its threshold 0.4 * 0.7071 = 0.283.
  EXPECT_EQ(loff, (std::vector<int>{0, 2, 4, 5, 6, 6}));
  EXPECT_EQ(links, (std::vector<int>{2, 3, 2, 3, 0, 0}));
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 1, 4})); // g: -0.5, -0.5, -0.4, -0.018, 0
  testing::internal::CaptureStdout();
  oos_coupling_links_print(lc.A.data(), links.data(), loff.data(), order.data(), lc.n);
  const std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 5u);
  // Functions are printed counting from one: the diagonal value, then each partner with its signed
  // coupling. Partners 2 and 3 of function 0 therefore show up as 3 and 4.
  EXPECT_EQ(out[0], "  1 :   1.0000 :   3  0.5000   4 -0.4000");
  EXPECT_EQ(out[4], "  5 :   5.0000 :");
}

TEST(SparseOrbCoupling, GroupsHoldWhatTheirFirstFunctionReachesFirst) {
  const LinkCase lc;
  std::vector<int> links(6), loff(6), order(5), members(5), goff(6);
  oos_coupling_links(lc.A.data(), links.data(), loff.data(), order.data(), lc.off.data(),
                     lc.nblk, kF, kB);
  const int ng = oos_coupling_groups(members.data(), goff.data(), links.data(), loff.data(),
                                     order.data(), lc.n);
  ASSERT_EQ(ng, 3);
  // f1 links to 2 and 3, but they already belong to f0's group: links are
  // directed. f4 has no links and nothing claims it.
  EXPECT_EQ(members, (std::vector<int>{0, 2, 3, 1, 4}));
  // Three groups use four offsets of goff, whose length n + 1 covers the largest case of one group
  // per function. The entries past ng are not compared.
  EXPECT_EQ(std::vector<int>(goff.begin(), goff.begin() + 4), (std::vector<int>{0, 3, 4, 5}));

  // A chain 3 -> 1 -> 4 -> 0 and 2 alone, walked breadth first from 3.
  const std::vector<int> chain_links{4, 1, 0}; // links of 1: {4}; of 3: {1}; of 4: {0}
  // The empty ranges belong to functions 0 and 2. The walk from 3 takes 1, 4 and 0 in turn; order
  // then offers 2, which opens the second group, while 0, 1 and 4 are already taken.
  const std::vector<int> chain_loff{0, 0, 1, 1, 2, 3};
  const std::vector<int> chain_order{3, 2, 0, 1, 4};
  ASSERT_EQ(oos_coupling_groups(members.data(), goff.data(), chain_links.data(), chain_loff.data(),
                                chain_order.data(), 5),
            2);
  EXPECT_EQ(members, (std::vector<int>{3, 1, 4, 0, 2}));
  EXPECT_EQ(goff[1], 4);
  // The walk goes from 3 to 1 and meets the link 7, outside the valid range 0 to 4; the call has
  // to report this with -1.
  const std::vector<int> bad_links{7, 1, 0};
  EXPECT_EQ(oos_coupling_groups(members.data(), goff.data(), bad_links.data(), chain_loff.data(),
                                chain_order.data(), 5),
            -1);
}

TEST(SparseOrbCoupling, GroupEigenvectorsMappedThroughTheBlockTransforms) {
  const LinkCase lc;
  const int n = lc.n;
  const std::vector<double> A = test::random_symmetric(n, 61);
  const std::vector<int> members{0, 2, 3, 1, 4}, goff{0, 3, 4, 5};
  // W stores one square matrix per group, one after another, here 3 * 3 + 1 + 1 values.
  // Eigenvalues are stored by position in members, so eig[goff[g] + k] belongs to vector k of
  // group g.
  std::vector<double> W(9 + 1 + 1), eig(n);
  oos_group_eigen(A.data(), W.data(), eig.data(), members.data(), goff.data(), 3);
  // Every group vector is an eigenvector of A over the group's members.
  std::size_t wo = 0;
  for (int g = 0; g < 3; ++g) {
    const int s = goff[g + 1] - goff[g];
    for (int k = 0; k < s; ++k) {
      for (int a = 0; a < s; ++a) {
        // Row a of (A - eig) times vector k, restricted to the members of the group. The vector's
        // components follow the order of members, not the function numbers, hence the lookup
        // through members.
        double r = -eig[goff[g] + k] * W[wo + k * s + a];
        for (int b = 0; b < s; ++b)
          r += A[packed_at(members[goff[g] + a], members[goff[g] + b])] * W[wo + k * s + b];
        EXPECT_NEAR(r, 0.0, 1e-12);
      }
      if (k > 0) { EXPECT_LE(eig[goff[g] + k - 1], eig[goff[g] + k]); }
    }
    wo += static_cast<std::size_t>(s) * s;
  }
  // The eigenvalues ascend within a group but not across groups. This index orders all group
  // vectors by energy, and column i of Vs must hold the vector at position sorted[i].
  const std::vector<int> sorted = sort_ascending(eig);
  std::vector<double> Vs(n * n), Vt(n * n);
  oos_group_vectors_scatter(Vs.data(), W.data(), members.data(), goff.data(), sorted.data(), 3);
  // Orthonormal orbitals whose Fock energies ascend.
  const test::DenseMat Ad = test::packed_to_dense(A, n);
  const test::DenseMat S = test::dense_mul(Vs, Vs, n, n, n, true);
  // Vs^T A Vs. Just its diagonal is compared, because A also couples functions of different groups
  // here and those elements need not vanish.
  const test::DenseMat G = test::dense_mul(Vs, test::dense_mul(Ad, Vs, n, n, n), n, n, n, true);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(S[i + i * n], 1.0, 1e-13);
    EXPECT_NEAR(G[i + i * n], eig[sorted[i]], 1e-12);
    if (i > 0) { EXPECT_LE(G[i - 1 + (i - 1) * n], G[i + i * n] + 1e-12); }
  }
  // Block transforms: V = blockdiag(U) Vs.
  std::vector<double> U;
  test::DenseMat Ubig(n * n, 0.0);
  for (int b = 0; b < lc.nblk; ++b) {
    const int m = lc.off[b + 1] - lc.off[b];
    std::vector<double> w, Ub;
    test::jacobi_eigen(test::packed_to_dense(test::random_symmetric(m, 70 + b), m), m, w, &Ub);
    // The transforms are packed block after block, column by column, with 4 + 1 + 4 values for
    // these blocks. Ubig holds the same numbers at their places in the full matrix, as an
    // independent reference.
    U.insert(U.end(), Ub.begin(), Ub.end());
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < m; ++c) Ubig[(lc.off[b] + r) + (lc.off[b] + c) * n] = Ub[r + c * m];
  }
  oos_group_vectors_transform(Vt.data(), U.data(), W.data(), lc.off.data(), members.data(),
                              goff.data(), sorted.data(), 3);
  const test::DenseMat ref = test::dense_mul(Ubig, Vs, n, n, n);
  for (int k = 0; k < n * n; ++k) EXPECT_NEAR(Vt[k], ref[k], 1e-14);
}

TEST(SparseOrbCoupling, PairTableHoldsTheTwoByTwoEigenvalues) {
  const int n = 4;
  std::vector<double> A = test::random_symmetric(n, 81);
  // Pair (3, 2): equal diagonal values, no coupling (no rotation angle).
  A[packed_at(2, 2)] = 0.25;
  A[packed_at(3, 3)] = 0.25;
  A[packed_at(3, 2)] = 0.0;
  // The fill value -9 would show up in the comparisons below if the table left an entry unwritten.
  std::vector<double> E(n * n, -9.0);
  EXPECT_EQ(oos_pair_eigenvalue_table(E.data(), A.data(), n), 1);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(E[i * n + i], A[packed_at(i, i)]);
    for (int j = 0; j < i; ++j) {
      const double a = A[packed_at(j, j)], d = A[packed_at(i, i)], b = A[packed_at(i, j)];
      const double mid = 0.5 * (a + d), rad = std::sqrt(0.25 * (a - d) * (a - d) + b * b);
      // The lower eigenvalue of a pair sits below the diagonal in row i and the upper one at the
      // mirrored place. For the pair (3, 2) mid is 0.25 and rad is 0, so both places hold 0.25.
      EXPECT_NEAR(E[i * n + j], mid - rad, 1e-14) << i << j;
      EXPECT_NEAR(E[j * n + i], mid + rad, 1e-14) << i << j;
    }
  }
  EXPECT_EQ(E[3 * n + 2], 0.25);
  EXPECT_EQ(E[2 * n + 3], 0.25);
  std::vector<double> E1(1);
  const std::vector<double> A1{-0.5};
  EXPECT_EQ(oos_pair_eigenvalue_table(E1.data(), A1.data(), 1), 0);
  EXPECT_EQ(E1[0], -0.5);
}

TEST(SparseOrbCoupling, GroupOrbitalsDiagonaliseTheFockMatrixWithinEveryGroup) {
  // F in a per-atom basis A = U^T F U; the orbitals built from the group
  // eigenvectors bring F back to the group eigenvalues, with no coupling
  // inside a group. The block transform takes its work space from the
  // memory stack.
  test::init_runtime();
  const LinkCase lc;
  const int n = lc.n;
  std::vector<double> F = test::random_symmetric(n, 111);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) F[packed_at(i, j)] *= 0.3;
  std::vector<double> U;
  for (int b = 0; b < lc.nblk; ++b) {
    const int m = lc.off[b + 1] - lc.off[b];
    std::vector<double> w, Ub;
    test::jacobi_eigen(test::packed_to_dense(test::random_symmetric(m, 120 + b), m), m, w, &Ub);
    U.insert(U.end(), Ub.begin(), Ub.end());
  }
  std::vector<double> A(F.size());
  oos_blockdiag_transform(A.data(), F.data(), U.data(), lc.off.data(), lc.nblk);
  const int LF = oos_coupling_links(A.data(), nullptr, nullptr, nullptr, lc.off.data(), lc.nblk,
                                    kF, kB);
  // A length of at least one keeps links.data() usable when no coupling passes the thresholds.
  std::vector<int> links(std::max(LF, 1)), loff(n + 1), order(n), members(n), goff(n + 1);
  oos_coupling_links(A.data(), links.data(), loff.data(), order.data(), lc.off.data(), lc.nblk,
                     kF, kB);
  const int ng = oos_coupling_groups(members.data(), goff.data(), links.data(), loff.data(),
                                     order.data(), n);
  ASSERT_GT(ng, 0);
  ASSERT_LT(ng, n); // some coupling joined functions of different atoms
  int nnc = 0;
  // Indexed by position in members, not by function number. The entries of sorted are such
  // positions too, so group_of[sorted[c]] is the group of orbital c.
  std::vector<int> group_of(n);
  for (int g = 0; g < ng; ++g) {
    nnc += (goff[g + 1] - goff[g]) * (goff[g + 1] - goff[g]);
    for (int p = goff[g]; p < goff[g + 1]; ++p) group_of[p] = g;
  }
  std::vector<double> W(nnc), eig(n), V(n * n);
  oos_group_eigen(A.data(), W.data(), eig.data(), members.data(), goff.data(), ng);
  const std::vector<int> sorted = sort_ascending(eig);
  oos_group_vectors_transform(V.data(), U.data(), W.data(), lc.off.data(), members.data(),
                              goff.data(), sorted.data(), ng);
  const test::DenseMat Fd = test::packed_to_dense(F, n);
  const test::DenseMat G = test::dense_mul(V, test::dense_mul(Fd, V, n, n, n), n, n, n, true);
  const test::DenseMat S = test::dense_mul(V, V, n, n, n, true);
  for (int c = 0; c < n; ++c)
    for (int d = 0; d < n; ++d) {
      EXPECT_NEAR(S[c + d * n], c == d ? 1.0 : 0.0, 1e-13);
      if (c == d) {
        EXPECT_NEAR(G[c + c * n], eig[sorted[c]], 1e-12);
      } else if (group_of[sorted[c]] == group_of[sorted[d]]) {
        // Orbitals of different groups are left unchecked: each group is diagonalised on its own,
        // so couplings between groups can remain.
        EXPECT_NEAR(G[c + d * n], 0.0, 1e-12);
      }
    }
}

// Greedy pairing the slow way: take the smallest entry whose two functions
// are both free, again and again.
std::set<std::pair<int, int>> brute_force_pairs(const std::vector<double>& E, int n) {
  std::vector<bool> used(n, false);
  std::set<std::pair<int, int>> out;
  for (;;) {
    int best = -1;
    for (int k = 0; k < n * n; ++k) {
      const int r = k % n, q = k / n;
      if (used[r] || used[q]) continue;
      // The strict comparison keeps the first of equal entries. Entry k stands for functions k % n
      // and k / n, so a diagonal entry is a function paired with itself.
      if (best < 0 || E[k] < E[best]) best = k;
    }
    if (best < 0) break;
    const int r = best % n, q = best / n;
    used[r] = used[q] = true;
    out.insert({std::min(r, q), std::max(r, q)});
  }
  return out;
}

TEST(SparseOrbCoupling, GreedyPairingMatchesTheBruteForceChoice) {
  struct Case {
    int n;
    unsigned seed;
    std::vector<int> off;
  };
  // Five functions cannot all find a partner, so at least one pairs with itself; one function can
  // do nothing else.
  const Case cases[] = {{4, 91, {0, 2, 4}}, {5, 92, {0, 1, 3, 5}}, {1, 93, {0, 1}}};
  for (const Case& cs : cases) {
    const int n = cs.n;
    std::vector<double> A = test::random_symmetric(n, cs.seed);
    for (int i = 0; i < n; ++i) A[packed_at(i, i)] += 2.0; // diagonal above the pair values
    std::vector<double> E(n * n);
    oos_pair_eigenvalue_table(E.data(), A.data(), n);
    // Pairs within a block get the value 8 in both of their entries, which replaces their
    // eigenvalues and makes them a late choice here.
    oos_fill_block_offdiag(E.data(), cs.off.data(), static_cast<int>(cs.off.size()) - 1, 8.0);
    const std::vector<int> sorted = sort_ascending(E);
    // Room for n index pairs is exact: two functions joined fill two entries, a self pair one.
    // With n = 5, two pairs and one self pair give 2 * 2 + 1 = 5. Ordering each index pair below
    // folds the two entries of a pair into one set element.
    std::vector<int> pairs(2 * n, -1);
    testing::internal::CaptureStdout();
    oos_greedy_pairing(E.data(), pairs.data(), sorted.data(), n);
    const std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());
    // Every function once in a self pair, twice (both entries) otherwise.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(n)) << n;
    std::set<std::pair<int, int>> got;
    for (int k = 0; k < n; ++k) got.insert({std::min(pairs[2 * k], pairs[2 * k + 1]),
                                            std::max(pairs[2 * k], pairs[2 * k + 1])});
    EXPECT_EQ(got, brute_force_pairs(E, n)) << n;
    for (int k = 0; k < n; ++k) {
      const int r = pairs[2 * k], q = pairs[2 * k + 1];
      char want[64];
      std::snprintf(want, sizeof want, " ij = %3d,%3d  e = %9.6lf", r + 1, q + 1, E[r + q * n]);
      EXPECT_EQ(out[k], want);
    }
  }
}

TEST(SparseOrbCoupling, FreeFunctionsOfOneBlockPairAtTheFilledValue) {
  // Diagonal values above 8: the filled entries come first, and the two
  // functions of block 0 pair with the value 8.
  const int n = 3;
  std::vector<double> A(6, 0.0);
  A[packed_at(0, 0)] = 9.0;
  A[packed_at(1, 1)] = 10.0;
  A[packed_at(2, 2)] = 20.0;
  A[packed_at(2, 0)] = 0.1;
  A[packed_at(1, 0)] = 0.3;
  std::vector<double> E(n * n);
  oos_pair_eigenvalue_table(E.data(), A.data(), n);
  const std::vector<int> off{0, 2, 3};
  oos_fill_block_offdiag(E.data(), off.data(), 2, 8.0);
  // Without the fill, these entries would hold the eigenvalues 9.5 -+ sqrt(0.25 + 0.09), about
  // 8.917 and 10.083. Entries 1 and 3 are the two mirrored places of the pair (0, 1).
  EXPECT_EQ(E[1], 8.0);
  EXPECT_EQ(E[3], 8.0);
  const std::vector<int> sorted = sort_ascending(E);
  std::vector<int> pairs(2 * n);
  testing::internal::CaptureStdout();
  oos_greedy_pairing(E.data(), pairs.data(), sorted.data(), n);
  const std::string out = testing::internal::GetCapturedStdout();
  // Both entries of the pair have the value 8, so either may come first; the checks accept both
  // orders. Function 2 is then left with itself.
  EXPECT_EQ(std::min(pairs[0], pairs[1]), 0);
  EXPECT_EQ(std::max(pairs[0], pairs[1]), 1);
  EXPECT_EQ(pairs[2] + pairs[3], 1);
  EXPECT_EQ(pairs[4], 2);
  EXPECT_EQ(pairs[5], 2);
  EXPECT_NE(out.find("e =  8.000000"), std::string::npos);
}

} // namespace sparse_orb_coupling_test
} // namespace talvero
