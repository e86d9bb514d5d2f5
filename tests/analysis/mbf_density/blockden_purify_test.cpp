// Diagonal-block purification (idempotent diagonal blocks and their traces
// restored, q >= 1/4, uncoupled blocks), shared block rows against a direct
// selection, and the local occupied spaces of a projector, of isolated
// atoms, and of a neighbourhood without occupied eigenvalues.
#include "analysis/mbf_density/blockden_purify.hpp"

#include "blockden_test_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace blockden_purify_test {

using dvec = std::vector<double>;
using test::pk;

class BlockdenPurify : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// Blocks of 1, 4 and 4 functions: a rank-4 projector over them leaves no
// eigenvalue of a diagonal block at exactly 0 or 1 (no degenerate q = 0).
const std::vector<int> offs = {0, 1, 5, 9};
constexpr int n = 9;

// (D D)_ij over the packed D of order n.
double square_at(const dvec& D, int i, int j) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += D[pk(i, k)] * D[pk(k, j)];
  return s;
}

TEST_F(BlockdenPurify, RestoresDiagonalBlocksOfAPerturbedProjector) {
  const dvec D = test::packed_with_spectrum(test::spectrum_basis(n, 4),
                                            {1, 1, 1, 1, 0, 0, 0, 0, 0}, n);
  // D_AA + e (D_AA - I/2) keeps each eigenvector of D_AA on its side of 1/2
  // and commutes with S_A = D_AA - D_AA^2.
  dvec X = D;
  for (int A = 0; A < 3; ++A)
    for (int i = offs[A]; i < offs[A + 1]; ++i)
      for (int j = offs[A]; j <= i; ++j) X[pk(i, j)] += 0.2 * (D[pk(i, j)] - (i == j ? 0.5 : 0.0));
  const std::string out =
      test::capture_stdout([&] { oos_purify_diagonal_blocks(X.data(), offs.data(), 3); });
  for (std::size_t k = 0; k < D.size(); ++k) EXPECT_NEAR(X[k], D[k], 1e-10) << k;
  for (int A = 0; A < 3; ++A) {
    const std::string a = std::to_string(A + 1);
    for (const char* label : {"q(", "C(", "p(", "D("})
      EXPECT_NE(out.find(label + a + ")\n"), std::string::npos) << label << a;
  }
}

TEST_F(BlockdenPurify, DiagonalBlocksBecomeIdempotentWithTheirTraces) {
  // Any density whose couplings give q_j < 1/4: afterwards (D D)_AA = D_AA,
  // |p_j| = sqrt(1/4 - q_j) for the eigenvalues q_j of S_A formed here, and
  // the trace of each new block is m/2 + sum_j p_j.
  const dvec D0 = test::packed_with_spectrum(test::spectrum_basis(n, 8),
                                             {0.99, 0.97, 0.94, 0.9, 0.08, 0.05, 0.03, 0.01, 0.0},
                                             n);
  dvec X = D0;
  const std::string out =
      test::capture_stdout([&] { oos_purify_diagonal_blocks(X.data(), offs.data(), 3); });
  for (int A = 0; A < 3; ++A) {
    const int a = offs[A], m = offs[A + 1] - a;
    std::vector<double> S(m * m, 0.0), q;
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < m; ++c)
        for (int k = 0; k < n; ++k)
          if (k < a || k >= a + m) S[r + m * c] += D0[pk(k, a + r)] * D0[pk(k, a + c)];
    q = test::jacobi_eigenvalues(S, m);
    const dvec p = test::numbers_after(out, "p(" + std::to_string(A + 1) + ")", m);
    ASSERT_EQ(p.size(), static_cast<std::size_t>(m));
    double tr = 0.0, sum_p = 0.0;
    for (int j = 0; j < m; ++j) {
      ASSERT_LT(q[j], 0.25);
      EXPECT_NEAR(std::fabs(p[j]), std::sqrt(0.25 - q[j]), 2e-5) << A << " " << j;
      sum_p += p[j];
      tr += X[pk(a + j, a + j)];
    }
    EXPECT_NEAR(tr, 0.5 * m + sum_p, 1e-4);
    for (int i = a; i < a + m; ++i)
      for (int j = a; j <= i; ++j) EXPECT_NEAR(square_at(X, i, j), X[pk(i, j)], 1e-12);
  }
  // Only the diagonal blocks change.
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if ((i < 5) != (j < 5) || j == 0) {
        EXPECT_EQ(X[pk(i, j)], D0[pk(i, j)]);
      }
}

TEST_F(BlockdenPurify, LargeCouplingGivesOneHalfAndUncoupledBlocksBecomeProjectors) {
  // Two one-function blocks coupled by 0.6: q = 0.36 >= 1/4, t = 1/2.
  const std::vector<int> two = {0, 1, 2};
  dvec X = {0.9, 0.6, 0.2};
  test::capture_stdout([&] { oos_purify_diagonal_blocks(X.data(), two.data(), 2); });
  EXPECT_EQ(X[0], 0.5);
  EXPECT_EQ(X[2], 0.5);
  EXPECT_EQ(X[1], 0.6);
  // A single block: S_A = 0 keeps the unit vectors, so each diagonal element
  // goes to 0 below 1/2 and to 1 from 1/2 on, and the rest to 0.
  const std::vector<int> one = {0, 3};
  dvec Y = {0.7, 0.3, 0.2, 0.1, 0.05, 0.5};
  test::capture_stdout([&] { oos_purify_diagonal_blocks(Y.data(), one.data(), 1); });
  const dvec P = {1, 0, 0, 0, 0, 1};
  EXPECT_EQ(Y, P);
}

TEST_F(BlockdenPurify, CommonBlockRowsSelectTheSharedBlocks) {
  const std::vector<int> off = {0, 1, 3, 6, 7}; // sizes 1, 2, 3, 1
  const std::vector<int> la = {0, 2, 3}, lb = {1, 2, 3};
  const int hA = 1 + 3 + 1, hB = 2 + 3 + 1, cR = 2, cS = 3;
  const dvec R = test::random_vec(hA * cR, 1), S = test::random_vec(hB * cS, 2);
  EXPECT_EQ(oos_common_block_rows(nullptr, nullptr, R.data(), S.data(), off.data(), la.data(),
                                  lb.data(), cR, cS, 3, 3),
            4);
  dvec P(4 * cR), Q(4 * cS);
  EXPECT_EQ(oos_common_block_rows(P.data(), Q.data(), R.data(), S.data(), off.data(), la.data(),
                                  lb.data(), cR, cS, 3, 3),
            4);
  // Rows 1..4 of R's vectors (blocks 2, 3 in listA order), rows 2..5 of S's.
  for (int c = 0; c < cR; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(P[c * 4 + r], R[c * hA + 1 + r]);
  for (int c = 0; c < cS; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(Q[c * 4 + r], S[c * hB + 2 + r]);
  const std::vector<int> lc = {1};
  EXPECT_EQ(oos_common_block_rows(P.data(), Q.data(), R.data(), S.data(), off.data(), la.data(),
                                  lc.data(), cR, cS, 3, 1),
            0);
}

TEST_F(BlockdenPurify, LocalOccupiedSpacesOfAProjector) {
  // Every atom sees all atoms: the local matrix is D itself (eigenvalues
  // 1, 1, 1, 0, 0, 0), the gap is 1 and every pair shares one space.
  const std::vector<int> off6 = {0, 1, 5, 6};
  const dvec D = test::packed_with_spectrum(test::spectrum_basis(6, 6), {1, 1, 1, 0, 0, 0}, 6);
  const std::vector<int> nlist = {0, 1, 2, 0, 1, 2, 0, 1, 2}, noff = {0, 3, 6, 9};
  const std::string out = test::capture_stdout([&] {
    oos_local_occupied_overlaps(D.data(), off6.data(), nlist.data(), noff.data(), 3, 0.95);
  });
  EXPECT_EQ(test::count_of(out, "nc= 6 no= 3 d=1.0000:"), 3) << out;
  EXPECT_EQ(test::count_of(out, "ij="), 3);
  for (const char* pair : {"ij= 1, 2 N=  6 p:", "ij= 1, 3 N=  6 p:", "ij= 2, 3 N=  6 p:"}) {
    const dvec p = test::numbers_after(out, pair, 3);
    ASSERT_EQ(p.size(), 3u) << pair;
    for (double x : p) EXPECT_NEAR(x, 1.0, 1e-4);
  }
}

TEST_F(BlockdenPurify, IsolatedAtomsShareNothingAndFullOccupationHasNoGap) {
  // Block-diagonal D with each block a projector that fills its block.
  const std::vector<int> off = {0, 1, 3};
  const dvec D = {1.0, 0.0, 1.0, 0.0, 0.0, 1.0};
  const std::vector<int> nlist = {0, 1}, noff = {0, 1, 2};
  const std::string out = test::capture_stdout([&] {
    oos_local_occupied_overlaps(D.data(), off.data(), nlist.data(), noff.data(), 2, 0.95);
  });
  EXPECT_NE(out.find("nc= 1 no= 1 d=0.0000:"), std::string::npos) << out;
  EXPECT_NE(out.find("nc= 2 no= 2 d=0.0000:"), std::string::npos) << out;
  EXPECT_EQ(out.find("ij="), std::string::npos);
}

TEST_F(BlockdenPurify, NeighbourhoodWithoutOccupiedEigenvaluesStops) {
  const std::vector<int> off = {0, 1, 2};
  const dvec D = {1.0, 0.0, 0.5};
  const std::vector<int> nlist = {0, 1}, noff = {0, 1, 2};
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(8, 1);
    oos_local_occupied_overlaps(D.data(), off.data(), nlist.data(), noff.data(), 2, 0.95);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("no eigenvalue of the neighbourhood of atom 2 (1 functions) reaches 0.95"),
            std::string::npos)
      << r.out;
}

} // namespace blockden_purify_test
} // namespace talvero
