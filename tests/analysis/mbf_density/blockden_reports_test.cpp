// Block density reports: block populations, their comparison table, bond
// indices, the occupation spectrum of a density of known spectrum, the
// idempotency defect, natural orbitals and block-subset copies, all against
// values formed independently here; refused occupied counts.
#include "analysis/mbf_density/blockden_reports.hpp"

#include "blockden_test_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace blockden_reports_test {

using dvec = std::vector<double>;
using test::pk;

// Each test begins with an initialised runtime; the tests of refused counts initialise it again in
// their child processes.
class BlockdenReports : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// A density of n = 6 over blocks of 1, 4 and 1 functions with eigenvalues occ.
const std::vector<int> offs6 = {0, 1, 5, 6};
// Descending, with three values above 1/2 and three below, so 3 occupied orbitals split the list
// between 0.9 and 0.12. The exact 1 and 0 at the ends have no idempotency defect, the four values
// between them do.
const dvec occ6 = {1.0, 0.97, 0.9, 0.12, 0.02, 0.0};

// The seed is fixed, so repeated calls give the same matrix and tests can compare against occ6
// directly.
dvec density6() { return test::packed_with_spectrum(test::spectrum_basis(6, 11), occ6, 6); }

// The bond index 4 sum P_ij^2 over block pair (b, c) from the full matrix.
double bond_index(const dvec& P, const std::vector<int>& off, int b, int c) {
  // For two different blocks this visits each coupling element once. A single element of 0.5 would
  // give 4 * 0.25 = 1.
  double s = 0.0;
  for (int i = off[b]; i < off[b + 1]; ++i)
    for (int j = off[c]; j < off[c + 1]; ++j) s += P[pk(i, j)] * P[pk(i, j)];
  return 4.0 * s;
}

TEST_F(BlockdenReports, BlockTracesSumTheDiagonalPerBlock) {
  const dvec P = test::random_symmetric(6, 3);
  struct Case {
    std::vector<int> off;
    dvec q;
  };
  // The packed diagonal of 6 functions sits at 0, 2, 5, 9, 14 and 20, that is i (i + 3) / 2. The
  // third case repeats an offset, which makes an empty block whose trace must be 0.
  const std::vector<Case> cases = {
      {{0, 6}, {P[0] + P[2] + P[5] + P[9] + P[14] + P[20]}},
      {{0, 1, 5, 6}, {P[0], P[2] + P[5] + P[9] + P[14], P[20]}},
      {{0, 2, 2, 6}, {P[0] + P[2], 0.0, P[5] + P[9] + P[14] + P[20]}},
  };
  for (const Case& c : cases) {
    const int nblk = static_cast<int>(c.off.size()) - 1;
    // The filler -7 shows up if a block is left unwritten, the empty one included, or if the
    // routine adds to the old content instead of setting it.
    dvec q(nblk, -7.0);
    oos_block_traces_packed(q.data(), P.data(), c.off.data(), nblk);
    for (int b = 0; b < nblk; ++b) EXPECT_DOUBLE_EQ(q[b], c.q[b]);
  }
}

TEST_F(BlockdenReports, ChargeCompareTabulatesBothPopulations) {
  const dvec A = density6();
  dvec B = A;
  // Function 1 lies in the second block and function 5 in the third, so each change reaches one
  // population only.
  B[pk(1, 1)] += 0.25;
  B[pk(5, 5)] -= 0.5;
  const std::string out = test::capture_stdout(
      [&] { oos_block_charge_compare(A.data(), B.data(), offs6.data(), 3); });
  const dvec dq = test::numbers_after(out, "dq:", 1);
  ASSERT_EQ(dq.size(), 1u);
  // The expected value is the signed sum of the block differences: 0 - 0.25 + 0.5 = 0.25.
  EXPECT_NEAR(dq[0], 0.25, 1e-10);
  // Rows (qA, qB, dq) per block.
  const dvec t = test::numbers_after(out, "\n", 9, out.find("dq:"));
  ASSERT_EQ(t.size(), 9u);
  const double qA[3] = {A[0], A[2] + A[5] + A[9] + A[14], A[20]};
  // The differences are A minus B, so raising B by 0.25 gives -0.25 and lowering it by 0.5 gives
  // +0.5.
  const double dqb[3] = {0.0, -0.25, 0.5};
  for (int b = 0; b < 3; ++b) {
    EXPECT_NEAR(t[3 * b], qA[b], 1e-8);
    EXPECT_NEAR(t[3 * b + 1], qA[b] - dqb[b], 1e-8);
    EXPECT_NEAR(t[3 * b + 2], dqb[b], 1e-8);
  }
}

TEST_F(BlockdenReports, BondCompareOfEqualDensitiesPrintsZeroDeviations) {
  const dvec D = density6();
  const std::string out = test::capture_stdout(
      [&] { oos_block_bond_compare(D.data(), D.data(), offs6.data(), 3); });
  EXPECT_NE(out.find("dD: max=0e+00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("db: max=0e+00\n"), std::string::npos) << out;
  const dvec bond = test::numbers_after(out, "bond0:", 3);
  ASSERT_EQ(bond.size(), 3u);
  // Pairs are listed row by row over the lower triangle: (1, 0), (2, 0), (2, 1).
  EXPECT_NEAR(bond[0], bond_index(D, offs6, 1, 0), 1e-6);
  EXPECT_NEAR(bond[1], bond_index(D, offs6, 2, 0), 1e-6);
  EXPECT_NEAR(bond[2], bond_index(D, offs6, 2, 1), 1e-6);
  EXPECT_EQ(test::numbers_after(out, "bond:", 3), bond);
  // The label includes the printed maximum, so the three numbers read are the pair deviations
  // alone.
  const dvec db = test::numbers_after(out, "db: max=0e+00", 3);
  for (double x : db) EXPECT_EQ(x, 0.0);
}

TEST_F(BlockdenReports, BondCompareReportsTheLargestDeviations) {
  const dvec D = density6();
  dvec X = D;
  X[pk(3, 0)] += 0.125; // block pair (1, 0)
  const std::string out = test::capture_stdout(
      [&] { oos_block_bond_compare(X.data(), D.data(), offs6.data(), 3); });
  // The maximum is printed with one digit, so 0.125 appears as 1e-01.
  EXPECT_NE(out.find("dD: max=1e-01\n"), std::string::npos) << out;
  // Here the label stops before the maximum, which is therefore db[0]; the three pairs follow from
  // db[1] on.
  const dvec db = test::numbers_after(out, "db: max=", 4);
  ASSERT_EQ(db.size(), 4u);
  EXPECT_NEAR(db[1], bond_index(X, offs6, 1, 0) - bond_index(D, offs6, 1, 0), 1e-6);
  // The other two pairs do not contain the changed element, so their indices are formed from
  // identical data and cancel exactly.
  EXPECT_EQ(db[2], 0.0);
  EXPECT_EQ(db[3], 0.0);
  // One block: no pairs, nothing printed under the bond labels.
  const std::vector<int> one = {0, 6};
  const std::string o1 =
      test::capture_stdout([&] { oos_block_bond_compare(X.data(), D.data(), one.data(), 1); });
  EXPECT_NE(o1.find("bond0:\nbond:\ndb: max=0e+00\n"), std::string::npos) << o1;
}

TEST_F(BlockdenReports, OccupationSpectrumOfAKnownDensity) {
  const dvec P = density6();
  for (int mode : {0, 1, 2}) {
    const std::string out =
        test::capture_stdout([&] { oos_occupation_spectrum(P.data(), 6, 3, mode); });
    const dvec od = test::numbers_after(out, "oD:", 4);
    ASSERT_EQ(od.size(), 4u) << out;
    // The four numbers are the highest and lowest occupations of the first 3 orbitals, then those
    // of the remaining 3. For occ6 that is 1.0 and 0.9, then 0.12 and 0.0.
    EXPECT_NEAR(od[0], 1.0, 1e-8);
    EXPECT_NEAR(od[1], 0.9, 1e-8);
    EXPECT_NEAR(od[2], 0.12, 1e-8);
    EXPECT_NEAR(od[3], 0.0, 1e-8);
    if (mode == 0) {
      EXPECT_EQ(out.find("o:"), std::string::npos);
    }
    // Mode 1 adds the full lists, with the 3 largest eigenvalues under "o:" and the rest under
    // "v:".
    if (mode == 1) {
      const dvec o = test::numbers_after(out, "o:", 3);
      const dvec v = test::numbers_after(out, "v:", 3);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(o[k], occ6[k], 1e-8);
        EXPECT_NEAR(v[k], occ6[3 + k], 1e-8);
      }
    }
    if (mode == 2) {
      // Mode 2 prints eigenvalues and vectors once for each of the two spaces, both under the same
      // headings.
      EXPECT_EQ(test::count_of(out, "o:\n"), 2);
      EXPECT_EQ(test::count_of(out, "C:\n"), 2);
      // The first occupied vector (first column of the 6 x 3 table) gives P v = v.
      const dvec c = test::numbers_after(out, "C:", 18);
      ASSERT_EQ(c.size(), 18u);
      dvec v(6);
      // The table is read row by row with 3 columns, so the first vector is every third number.
      for (int i = 0; i < 6; ++i) v[i] = c[3 * i];
      for (int i = 0; i < 6; ++i) {
        double s = 0.0;
        for (int j = 0; j < 6; ++j) s += P[pk(i, j)] * v[j];
        // P v = v holds only because the first eigenvalue is 1; another column would need its own
        // eigenvalue as a factor.
        EXPECT_NEAR(s, v[i], 1e-7);
      }
    }
  }
}

TEST_F(BlockdenReports, OccupationSpectrumRefusesCountsWithoutBothSpaces) {
  const dvec P = density6();
  // 0 and 6 lie just outside the accepted range 1 to 5, as each would leave one of the two spaces
  // empty.
  for (int No : {0, 6, -1}) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(8, 1);
      oos_occupation_spectrum(P.data(), 6, No, 1);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("occupation spectrum: " + std::to_string(No) +
                         " occupied orbitals of 6 functions; it needs 1 <= No <= 5"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(BlockdenReports, IdempotencyDefect) {
  const dvec U = test::spectrum_basis(6, 5);
  const dvec D = test::packed_with_spectrum(U, {1, 1, 1, 0, 0, 0}, 6);
  const std::string out =
      test::capture_stdout([&] { oos_idempotency_defect_print(D.data(), offs6.data(), 3); });
  const dvec r = test::numbers_after(out, "D - DD:", 21);
  ASSERT_EQ(r.size(), 21u) << out;
  // Comparing with exactly zero relies on the printed digits being too few to show the rounding
  // residue of the product.
  for (double x : r) EXPECT_EQ(std::fabs(x), 0.0);
  // A known defect: eigenvalue o gives o - o^2.
  const dvec P = test::packed_with_spectrum(U, occ6, 6);
  dvec occd(6);
  // P and its defect share the eigenvectors U, so only the eigenvalues are mapped: 0.9 becomes 0.9
  // - 0.81 = 0.09, while 1 and 0 become 0.
  for (int k = 0; k < 6; ++k) occd[k] = occ6[k] - occ6[k] * occ6[k];
  const dvec R = test::packed_with_spectrum(U, occd, 6);
  const std::string o2 =
      test::capture_stdout([&] { oos_idempotency_defect_print(P.data(), offs6.data(), 3); });
  const dvec r2 = test::numbers_after(o2, "D - DD:", 21);
  ASSERT_EQ(r2.size(), 21u);
  for (int k = 0; k < 21; ++k) EXPECT_NEAR(r2[k], R[k], 1e-5);
  EXPECT_EQ(test::count_of(o2, "\n---"), 2); // separators before rows 1 and 5
  EXPECT_EQ(test::count_of(o2, "+"), 1);    // and block 1's column in the second
}

TEST_F(BlockdenReports, NaturalOrbitalsAndTheirRefusedCounts) {
  const dvec P = density6();
  const std::string out =
      test::capture_stdout([&] { oos_natural_orbital_print(P.data(), offs6.data(), 3, 3); });
  const dvec o = test::numbers_after(out, "o:", 6);
  ASSERT_EQ(o.size(), 6u) << out;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(o[k], occ6[k], 1e-5);
  EXPECT_NE(out.find("|"), std::string::npos);
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(8, 1);
    // Unlike the occupation spectrum, this report accepts 0 and 6 occupied orbitals, so the first
    // refused count above the range is 7.
    oos_natural_orbital_print(P.data(), offs6.data(), 7, 3);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(
      r.out.find("natural orbitals: 7 occupied orbitals of 6 functions; it needs 0 <= No <= 6"),
      std::string::npos)
      << r.out;
}

TEST_F(BlockdenReports, SubsetGatherAndScatterAdd) {
  // Blocks of 1, 4, 1, 2 functions; the subset {3, 1} in that order.
  const std::vector<int> off = {0, 1, 5, 6, 8};
  // Descending on purpose: the subset functions become 6, 7, 1, 2, 3, 4, so a routine that assumed
  // ascending blocks would misplace the coupling elements.
  const std::vector<int> sel = {3, 1};
  const dvec M0 = test::random_symmetric(8, 21);
  std::vector<int> f; // functions of the subset in list order
  for (int b : sel)
    for (int i = off[b]; i < off[b + 1]; ++i) f.push_back(i);
  const int nq = static_cast<int>(f.size());
  dvec M = M0, Q(nq * (nq + 1) / 2, 0.0);
  // A last argument of 1 copies from M into Q and must leave M as it was; 0 adds Q into M.
  oos_block_subset_gather(M.data(), Q.data(), off.data(), sel.data(), 2, 1);
  // Element (2, 0) of Q comes from functions 1 and 6 of M. There the row index is the smaller one,
  // so the element has to be taken from its mirrored place in the packed triangle.
  for (int i = 0; i < nq; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(Q[pk(i, j)], M0[pk(f[i], f[j])]);
  EXPECT_EQ(M, M0);
  const dvec Qa = test::random_symmetric(nq, 22);
  Q = Qa;
  oos_block_subset_gather(M.data(), Q.data(), off.data(), sel.data(), 2, 0);
  dvec expect = M0;
  // Each packed element is added once, off-diagonal ones included; nothing is doubled for the
  // mirrored half.
  for (int i = 0; i < nq; ++i)
    for (int j = 0; j <= i; ++j) expect[pk(f[i], f[j])] += Qa[pk(i, j)];
  // The loop covers all of M, so elements outside the subset are also shown to keep their old
  // values.
  for (std::size_t k = 0; k < M.size(); ++k) EXPECT_NEAR(M[k], expect[k], 1e-15);
  EXPECT_EQ(Q, Qa);
}

} // namespace blockden_reports_test
} // namespace talvero
