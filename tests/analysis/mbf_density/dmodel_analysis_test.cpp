// Density-model analysis: the reference report against an eigen-solve of
// the Fock matrix done here (E0 = Tr(F D), block charges, bond indices, the
// half-width), the pair switch and the "s:" matrix, sub-codes outside the
// table, refused input, and the closing comparison of converging models.
#include "analysis/mbf_density/dmodel_analysis.hpp"

#include "blockden_test_support.hpp"
#include "dmodel_water_case.hpp"
#include "jacobi_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace dmodel_analysis_test {

using dvec = std::vector<double>;
using test::numbers_after;
using test::pk;

using test::dmodel_water::analysis;
using test::dmodel_water::kFock;
using test::dmodel_water::kN;
using test::dmodel_water::kNo;
using test::dmodel_water::kOffs;
using test::dmodel_water::kSwitch;
using test::dmodel_water::Output;

struct Reference {
  dvec e, D;  // eigenvalues ascending, packed projector
};

Reference reference(const dvec& F, int n, int No) {
  dvec A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i + n * j] = A[j + n * i] = F[pk(i, j)];
  Reference r;
  dvec V;
  test::jacobi_eigen(A, n, r.e, &V);
  r.D.assign(n * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < No; ++k) r.D[pk(i, j)] += V[i + n * k] * V[j + n * k];
  return r;
}

// Tr(A B) over the full symmetric matrices.
double trace_product(const dvec& A, const dvec& B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += A[pk(i, j)] * B[pk(i, j)];
  return s;
}

TEST(DmodelAnalysis, ReferenceReportMatchesAnEigenSolveOfTheFockMatrix) {
  const Output r = analysis(2, kFock, kOffs, kNo, kSwitch);
  ASSERT_EQ(r.status, 0) << r.out;
  const Reference ref = reference(kFock, kN, kNo);
  // Header with the sizes: Nc = 16 + 1 + 1.
  EXPECT_NE(r.out.find("\n\n t = 2\n\n No = 4  N = 6  Nc = 18  w ="), std::string::npos) << r.out;
  // All pairs lie inside the switch radius.
  EXPECT_NE(r.out.find("z: 6/6 = 1.000000\n"), std::string::npos) << r.out;
  const double E0 = numbers_after(r.out, " E0 =", 1).at(0);
  EXPECT_NEAR(E0, trace_product(kFock, ref.D, kN), 1e-7);
  const dvec eo = numbers_after(r.out, "eo:", kNo), ev = numbers_after(r.out, "ev:", kN - kNo);
  for (int k = 0; k < kN; ++k) EXPECT_NEAR(k < kNo ? eo[k] : ev[k - kNo], ref.e[k], 1e-7) << k;
  const dvec q = numbers_after(r.out, "q:", 3);
  for (int b = 0; b < 3; ++b) {
    double qb = 0.0;
    for (int i = kOffs[b]; i < kOffs[b + 1]; ++i) qb += ref.D[pk(i, i)];
    EXPECT_NEAR(q[b], qb, 1e-7) << b;
  }
  EXPECT_NEAR(q[0] + q[1] + q[2], kNo, 1e-7);
  // Bond indices: 4 sum of D_ij^2 over the block pair.
  const dvec bond = numbers_after(r.out, "bond:", 3);
  const int pairs[3][2] = {{1, 0}, {2, 0}, {2, 1}};
  for (int p = 0; p < 3; ++p) {
    const int b = pairs[p][0], c = pairs[p][1];
    double s = 0.0;
    for (int i = kOffs[b]; i < kOffs[b + 1]; ++i)
      for (int j = kOffs[c]; j < kOffs[c + 1]; ++j) s += 4.0 * ref.D[pk(i, j)] * ref.D[pk(i, j)];
    EXPECT_NEAR(bond[p], s, 1e-5) << p;
  }
  const dvec D = numbers_after(r.out, "\nD:", ref.D.size());
  for (std::size_t k = 0; k < D.size(); ++k) EXPECT_NEAR(D[k], ref.D[k], 1e-6) << k;
  // s = J - G I for G = 3: -2 on the diagonal, 1 off it.
  const dvec s = numbers_after(r.out, "s:", 6);
  const dvec s_expected = {-2, 1, -2, 1, 1, -2};
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(s[k], s_expected[k]) << k;
  // Half-width from the spectrum: n Tr F^2 - (Tr F)^2 = sum over eigenvalue
  // pairs of (e_i - e_j)^2.
  double pairs_sum = 0.0;
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < i; ++j) pairs_sum += (ref.e[i] - ref.e[j]) * (ref.e[i] - ref.e[j]);
  const double a = std::sqrt(pairs_sum / (4.0 * kNo * (kN - kNo)));
  EXPECT_NEAR(numbers_after(r.out, "a=", 1).at(0), a, 2e-8);
  // A sub-code outside the table: nothing after the half-width.
  const std::string tail = r.out.substr(r.out.find("a="));
  EXPECT_EQ(tail.find('\n'), tail.size() - 1) << tail;
}

TEST(DmodelAnalysis, SwitchRadiusAndSubCodesOutsideTheTable) {
  // No radius: no "z:" line. A radius that separates the hydrogens (1.43 bohr
  // from the axis each, 2.86 apart) from each other but not from oxygen.
  const double none[2] = {0.0, 1.0}, r3[2] = {2.5, 0.25};
  const Output a = analysis(150, kFock, kOffs, kNo, none);
  ASSERT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(a.out.find("z:"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find(" r =   0.000000, 1.000000\n"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("a="), std::string::npos);
  const Output b = analysis(7, kFock, kOffs, kNo, r3);
  ASSERT_EQ(b.status, 0) << b.out;
  // Three diagonal pairs and the two O-H pairs; the H-H pair is cut.
  EXPECT_NE(b.out.find("z: 5/6 = 0.833333\n"), std::string::npos) << b.out;
  const dvec z = numbers_after(b.out, "z: 5/6 = 0.833333\n", 6);
  EXPECT_DOUBLE_EQ(z[0], 1.0);
  EXPECT_GT(z[1], 0.0);
  EXPECT_DOUBLE_EQ(z[4], 0.0);
}

TEST(DmodelAnalysis, OneBlockHasNoBondIndices) {
  const dvec F = {-1.0, 0.2, -0.5, 0.1, 0.3, 0.2, 0.0, 0.1, -0.2, 0.4};
  const Output r = analysis(3, F, {0, 4}, 2, kSwitch);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("bond:\nD:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("z: 1/1 = 1.000000\n"), std::string::npos) << r.out;
}

TEST(DmodelAnalysis, HalfWidthIsFiniteForEveryCount) {
  const dvec F = {-1.0, 0.2, -0.5, 0.1, 0.3, 0.2};
  const Reference ref = reference(F, 3, 1);
  const double pairs = std::pow(ref.e[1] - ref.e[0], 2) + std::pow(ref.e[2] - ref.e[0], 2) +
                       std::pow(ref.e[2] - ref.e[1], 2);
  EXPECT_NEAR(oos_density_model_half_width(F.data(), 3, 1), std::sqrt(pairs / 8.0), 1e-13);
  EXPECT_EQ(oos_density_model_half_width(F.data(), 3, 0), 0.0);
  EXPECT_EQ(oos_density_model_half_width(F.data(), 3, 3), 0.0);
  // A multiple of the identity: a radicand of 0 up to rounding, which may
  // fall below 0.
  const dvec I3 = {0.3, 0.0, 0.3, 0.0, 0.0, 0.3};
  const double a = oos_density_model_half_width(I3.data(), 3, 1);
  EXPECT_TRUE(a >= 0.0 && a < 1e-7) << a;
}

TEST(DmodelAnalysis, RefusedInputStopsWithItsReason) {
  struct Case {
    std::vector<int> offs;
    int No;
    const char* line;
  };
  const Case cases[] = {
      {{0, 4, 5, 6}, 0, "density-model analysis: 0 occupied orbitals of 6 functions"},
      {{0, 4, 5, 6}, 6, "density-model analysis: 6 occupied orbitals of 6 functions"},
      {{1, 4, 5, 6}, 2, "density-model analysis: the first block offset is 1, not 0"},
      {{0, 4, 3, 6}, 2, "block 2 ends before it starts"},
  };
  for (const Case& c : cases) {
    const Output r = analysis(1, kFock, c.offs, c.No, kSwitch);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("E0"), std::string::npos) << r.out;
  }
}

} // namespace dmodel_analysis_test
} // namespace talvero
