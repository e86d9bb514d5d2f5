// Block eigenbasis kernels and report: gathers against dense index maps, the
// block eigen-solve and transform (diagonal blocks, spectrum kept), the
// report's energy lines against the test's own block eigen-solves, a
// block-diagonal matrix with no occupied-virtual coupling, and the report
// staying sound without occupied or without virtual orbitals.
#include "analysis/mbf_rotations/mbfx_block_eigenbasis.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_block_eigenbasis_test {

using dvec = std::vector<double>;
using test::packed_at;

// The diagonal is overwritten after the scaling, so c sets the strength of the couplings alone.
// The diagonal stays a ladder with step 0.37, for instance -0.09 at i = 3 and 0.28 at i = 4,
// whatever the seed.
dvec fock_of(int n, unsigned seed, double c) {
  dvec F = test::random_symmetric(n, seed);
  for (double& x : F) x *= c;
  for (int i = 0; i < n; ++i) F[packed_at(i, i)] = -1.2 + 0.37 * i;
  return F;
}

// The first number on the line after the label line.
double value_after_label(const std::string& out, const std::string& label) {
  // A missing label gives NaN, which fails every later EXPECT_NEAR instead of passing for a
  // number. std::stod skips leading white space, newlines included, so the value may follow on the
  // label's own line or on the next one.
  const std::size_t at = out.find(label);
  return at == std::string::npos ? NAN : std::stod(out.substr(at + label.size()));
}

class BlockEigenbasis : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(BlockEigenbasis, GathersFollowTheBlockAndIndexOrders) {
  // The blocks hold 1, 3, 1 and 4 functions.
  const std::vector<int> offs = {0, 1, 4, 5, 9};
  const int n = 9;
  const dvec P = test::random_symmetric(n, 3);
  // Block 2 is function 4, block 0 is function 0 and block 3 is functions 5 to 8, which gives the
  // six entries of fn and 6 * 7 / 2 = 21 packed elements.
  const std::vector<int> list = {2, 0, 3};
  const std::vector<int> fn = {4, 0, 5, 6, 7, 8}; // the functions of the listed blocks
  dvec out(21);
  mbfx_packed_block_gather(out.data(), P.data(), offs.data(), list.data(), 3);
  // The listed blocks are out of order, so the gather meets pairs from the upper triangle: r = 1,
  // c = 0 asks for (0, 4), which the packed matrix holds as (4, 0). Elements are copied without
  // arithmetic, hence the exact comparison.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c <= r; ++c) EXPECT_EQ(out[packed_at(r, c)], P[packed_at(fn[r], fn[c])]);
  // A permutation of all nine functions that ignores block boundaries, so the output has the full
  // packed size.
  const std::vector<int> idx = {8, 3, 0, 5, 1, 7, 2, 6, 4};
  dvec G(P.size());
  mbfx_packed_index_gather(G.data(), P.data(), idx.data(), n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) EXPECT_EQ(G[packed_at(r, c)], P[packed_at(idx[r], idx[c])]);
}

TEST_F(BlockEigenbasis, TransformDiagonalisesTheBlocksAndKeepsTheSpectrum) {
  const std::vector<int> go = {0, 4, 5, 9};
  const int n = 9, ng = 3;
  const dvec P = fock_of(n, 5, 0.3);
  // U holds one square matrix per group, back to back: groups of 4, 1 and 4 functions need 16 + 1
  // + 16 elements.
  dvec e(n), U(16 + 1 + 16), W(P.size());
  // The eigen-solve has to come first, because it fills the U that the transform reads.
  mbfx_block_eigen(P.data(), e.data(), U.data(), go.data(), ng);
  mbfx_block_transform(W.data(), P.data(), U.data(), go.data(), ng);
  for (int g = 0; g < ng; ++g) {
    test::DenseMat blk(0);
    const int s = go[g + 1] - go[g];
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) blk.push_back(P[packed_at(go[g] + i, go[g] + j)]);
    const dvec w = test::jacobi_eigenvalues(blk, s);
    for (int i = 0; i < s; ++i) {
      // Values are compared position by position, so the order of the eigenvalues within a group
      // is checked along with their size.
      EXPECT_NEAR(e[go[g] + i], w[i], 1e-13);
      EXPECT_NEAR(W[packed_at(go[g] + i, go[g] + i)], w[i], 1e-13);
      for (int j = 0; j < i; ++j) EXPECT_NEAR(W[packed_at(go[g] + i, go[g] + j)], 0.0, 1e-13);
    }
  }
  // The loop above looks at the diagonal blocks alone. An orthogonal transform of the whole matrix
  // also keeps the full spectrum, so an error in the blocks between groups shows up here.
  const dvec a = test::jacobi_eigenvalues(test::packed_to_dense(P, n), n);
  const dvec b = test::jacobi_eigenvalues(test::packed_to_dense(W, n), n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], b[i], 1e-13);
  // In place gives the same.
  dvec V = P;
  // Output and input are the same array here, so an element overwritten before its last use would
  // make V differ from W.
  mbfx_block_transform(V.data(), V.data(), U.data(), go.data(), ng);
  EXPECT_LT(test::dense_max_diff(V, W), 1e-15);
}

struct ReportRun {
  std::string out;
  dvec e;
};

// Runs the report with identity orderings: each block is its own group and perm leaves the
// functions in place. The group offsets then equal the block offsets, which is why offs is passed
// twice.
ReportRun report(const dvec& F, const std::vector<int>& offs, int No) {
  const int nb = static_cast<int>(offs.size()) - 1, n = offs[nb];
  std::vector<int> list(nb), grp(nb + 1), perm(n);
  std::iota(list.begin(), list.end(), 0);
  std::iota(grp.begin(), grp.end(), 0);
  std::iota(perm.begin(), perm.end(), 0);
  // n * n bounds the sum of the squared block sizes. For offsets 0, 4, 5, 6, 10 the blocks need 16
  // + 1 + 1 + 16 = 34 of the 100 elements.
  dvec U1(n * n), U2(n * n), e(n);
  ReportRun r;
  r.out = test::capture_stdout([&] {
    mbfx_block_eigenbasis_report(F.data(), U1.data(), U2.data(), e.data(), offs.data(),
                                 list.data(), grp.data(), perm.data(), offs.data(), nb, nb, nb, No,
                                 1);
  });
  r.e = e;
  return r;
}

// The sorted eigenvalues of every diagonal block of F.
dvec block_energies(const dvec& F, const std::vector<int>& offs) {
  dvec all;
  for (std::size_t b = 0; b + 1 < offs.size(); ++b) {
    const int s = offs[b + 1] - offs[b];
    test::DenseMat blk;
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) blk.push_back(F[packed_at(offs[b] + i, offs[b] + j)]);
    const dvec w = test::jacobi_eigenvalues(blk, s);
    all.insert(all.end(), w.begin(), w.end());
  }
  // Sorting across the blocks makes entry No - 1 the highest occupied energy and entry No the
  // lowest virtual one, whichever blocks they come from.
  std::sort(all.begin(), all.end());
  return all;
}

TEST_F(BlockEigenbasis, ReportGivesTheBlockFrontierEnergies) {
  const std::vector<int> offs = {0, 4, 5, 6, 10};
  const dvec F = fock_of(10, 9, 0.25);
  const int No = 4;
  const ReportRun r = report(F, offs, No);
  const dvec w = block_energies(F, offs);
  const std::size_t at = r.out.find("eo: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The second argument of substr is a length, so the 4 characters of the label are taken off as
  // well and the text ends just before the newline.
  const dvec v = test::numbers_of(r.out.substr(at + 4, r.out.find('\n', at) - at - 4));
  ASSERT_GE(v.size(), 1u);
  EXPECT_NEAR(v[0], w[No - 1], 1e-8);
  EXPECT_NEAR(value_after_label(r.out, "ev: "), w[No], 1e-8);
  // With identity orderings the regathered "F:" equals "Fa:".
  const std::size_t fa = r.out.find("Fa:\n"), lc = r.out.find("lc:\n");
  // The search starts at "lc:", so it finds the matrix printed after that label. The comparison
  // below is on text and therefore covers every printed digit.
  const std::size_t f2 = r.out.find("F:\n", lc);
  const std::string a = r.out.substr(fa + 4, lc - fa - 4);
  ASSERT_NE(f2, std::string::npos);
  EXPECT_EQ(r.out.substr(f2 + 3, a.size()), a);
  // The random elements between blocks survive a rotation within the blocks, so this matrix must
  // show a coupling. It is the counterpart of the block-diagonal test below, where the same label
  // must give zero.
  EXPECT_GT(std::fabs(value_after_label(r.out, "Fvo: max = ")), 1e-3);
  EXPECT_NE(r.out.find("io = "), std::string::npos);
}

TEST_F(BlockEigenbasis, BlockDiagonalFockHasNoOccupiedVirtualCoupling) {
  const std::vector<int> offs = {0, 1, 5, 6};
  dvec F = fock_of(6, 13, 0.3);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < i; ++j) {
      // Two functions share a block when they lie on the same side of both boundaries, 1 and 5.
      // The pair (4, 1) passes both comparisons and is kept; (5, 2) fails the second and is
      // zeroed.
      const bool same = (i < 1) == (j < 1) && (i < 5) == (j < 5);
      if (!same) F[packed_at(i, j)] = 0.0;
    }
  const ReportRun r = report(F, offs, 3);
  EXPECT_EQ(value_after_label(r.out, "Fvo: max = "), 0.0) << r.out;
}

TEST_F(BlockEigenbasis, ReportWithoutVirtualOrOccupiedOrbitalsStaysSound) {
  const std::vector<int> offs = {0, 4, 5};
  const dvec F = fock_of(5, 17, 0.3);
  // With five orbitals, No = 5 leaves no lowest virtual energy and No = 0 no highest occupied one,
  // so the report has to skip the frontier lines in both cases.
  for (int No : {5, 0}) {
    const ReportRun r = report(F, offs, No);
    EXPECT_NE(r.out.find("Fvo: none: " + std::to_string(No) + " occupied of 5"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eo: "), std::string::npos) << r.out;
    // Every orbital flagged occupied for No = n, none for No = 0.
    EXPECT_EQ(test::count_of(r.out, "\n   1 "), No) << r.out;
  }
}

} // namespace mbfx_block_eigenbasis_test
} // namespace talvero
