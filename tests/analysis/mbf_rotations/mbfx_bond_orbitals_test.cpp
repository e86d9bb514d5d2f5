// Bond-orbital construction: the grouping of identical atom rows (worked by
// hand), the rotation-sequence construction on atoms of one function
// (orthonormal orbitals, a variational occupied energy, at most 32 cycles)
// and the group merging of a block-diagonal matrix (one cycle, the exact
// occupied energy from the test's own eigen-solve).
#include "analysis/mbf_rotations/mbfx_bond_orbitals.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_bond_orbitals_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::packed_at;

const double kUnused[5] = {0, 0, 0, 0, 0};

// The n x n matrix printed after the last "C:" line.
test::DenseMat last_orbitals(const std::string& out, int n) {
  // The matrix can be printed more than once, so the search runs from the end to get the final
  // orbitals.
  const std::size_t at = out.rfind("C:\n");
  // Rows or entries missing from the print stay NaN, so they cannot pass for zero coefficients.
  test::DenseMat C(n * n, NAN);
  if (at == std::string::npos) return C;
  const std::vector<std::string> lines = test::lines_of(out.substr(at + 3));
  for (int i = 0; i < n && i < static_cast<int>(lines.size()); ++i) {
    const dvec v = test::numbers_of(lines[i]);
    for (int j = 0; j < n && j < static_cast<int>(v.size()); ++j) C[dense_at(i, j, n)] = v[j];
  }
  return C;
}

// Takes d by value, so sorting leaves the caller's array alone. It needs m <= d.size().
double lowest_sum(dvec d, int m) {
  std::sort(d.begin(), d.end());
  double s = 0.0;
  for (int k = 0; k < m; ++k) s += d[k];
  return s;
}

class BondOrbitals : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(BondOrbitals, IdenticalRowsBecomeConsecutiveGroups) {
  // Rows (1,0), (0,1), (1,0), (1,1), (0,1).
  const std::vector<int> K = {1, 0, 0, 1, 1, 0, 1, 1, 0, 1};
  // Five rows can form at most five groups, and their starts plus the end take six entries. Here
  // three groups fill the first four.
  std::vector<int> idx(5), grp(6, -1);
  EXPECT_EQ(mbfx_group_identical_rows(idx.data(), grp.data(), K.data(), 2, 5), 3);
  // Rows 0 and 2 are equal, as are 1 and 4. Groups follow first appearance and keep ascending row
  // order inside, so they start at 0, 2 and 4 and end at 5.
  EXPECT_EQ(idx, (std::vector<int>{0, 2, 1, 4, 3}));
  EXPECT_EQ(std::vector<int>(grp.begin(), grp.begin() + 4), (std::vector<int>{0, 2, 4, 5}));
  // The blocks have 1, 3, 1 and 4 functions. The first group takes blocks 3 and 0, 4 + 1 = 5
  // functions, and the second blocks 1 and 2, 3 + 1 = 4, which gives offsets 0, 5, 9.
  const std::vector<int> offs = {0, 1, 4, 5, 9}, list = {3, 0, 1, 2}, g2 = {0, 2, 4};
  std::vector<int> go(3);
  mbfx_group_offsets(go.data(), offs.data(), list.data(), g2.data(), 2);
  EXPECT_EQ(go, (std::vector<int>{0, 5, 9}));
}

TEST_F(BondOrbitals, RotationSequencesOnSingleFunctionAtoms) {
  // A four-site chain with unequal couplings.
  const int n = 4, No = 2;
  const std::vector<int> offs = {0, 1, 2, 3, 4};
  dvec F(n * (n + 1) / 2, 0.0);
  const double diag[4] = {-0.6, -0.5, -0.45, -0.3};
  for (int i = 0; i < n; ++i) F[packed_at(i, i)] = diag[i];
  F[packed_at(1, 0)] = -0.4;
  F[packed_at(2, 1)] = -0.25;
  F[packed_at(3, 2)] = -0.35;
  // A weak element also links the two ends of the chain.
  F[packed_at(3, 0)] = 0.05;
  const std::string out = test::capture_stdout([&] {
    mbfx_bond_orbital_analysis(F.data(), nullptr, offs.data(), kUnused, kUnused, No, 4, 0);
  });
  // The output must begin with this exact header, which also fixes the index used below: two empty
  // lines, the t line and the N line put the first IT line at index 4.
  ASSERT_EQ(out.find("\n\n t = 0\nN=4 No=2\nIT=   0, 0: E="), 0u) << out;
  const std::vector<std::string> lines = test::lines_of(out);
  EXPECT_EQ(lines[4].back(), '*') << out; // phase A: no angles, converged at once
  const int cycles = test::count_of(out, "K:\n");
  EXPECT_GE(cycles, 1);
  EXPECT_LE(cycles, 32);
  EXPECT_EQ(out.find("nan"), std::string::npos);
  const test::DenseMat C = last_orbitals(out, n);
  EXPECT_LT(test::dense_max_diff(test::dense_mul(C, C, n, n, n, true), test::dense_identity(n)),
            1e-7);
  const test::DenseMat W =
      test::dense_mul(C, test::dense_mul(test::packed_to_dense(F, n), C, n, n, n), n, n, n, true);
  dvec d(n);
  for (int i = 0; i < n; ++i) d[i] = W[dense_at(i, i, n)];
  const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  const double E0 = w[0] + w[1];
  // The occupied orbitals are taken as the No lowest diagonal values, so the check does not depend
  // on the order of the printed columns. For orthonormal orbitals this sum cannot fall below E0;
  // the 1e-7 allows for printed digits.
  const double E = lowest_sum(d, No);
  EXPECT_GE(E, E0 - 1e-7);
  // The lowest two starting diagonal values sum to -0.6 - 0.5 = -1.1. The strict comparison fails
  // a run that leaves the orbitals unmixed.
  EXPECT_LT(E, lowest_sum(dvec(diag, diag + 4), No)); // below the atoms' own energies
}

TEST_F(BondOrbitals, GroupMergingOfBlockDiagonalFockStopsAfterOneCycle) {
  const std::vector<int> offs = {0, 1, 5, 6};
  const int n = 6, No = 3;
  dvec F = test::random_symmetric(n, 19);
  for (double& x : F) x *= 0.3;
  for (int i = 0; i < n; ++i) F[packed_at(i, i)] = -1.0 + 0.3 * i;
  // Keeps the couplings among functions 1 to 4, the middle block, and clears every element that
  // ties function 0 or 5 to another.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (!(i >= 1 && i < 5 && j >= 1 && j < 5)) F[packed_at(i, j)] = 0.0;
  const std::string out = test::capture_stdout([&] {
    mbfx_bond_orbital_analysis(F.data(), nullptr, offs.data(), kUnused, kUnused, No, 3, 1);
  });
  EXPECT_EQ(test::count_of(out, " n = "), 1) << out;
  const std::size_t at = out.find(" E = ");
  ASSERT_NE(at, std::string::npos) << out;
  const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  // Without couplings between blocks, the eigenvectors of the blocks are those of the whole
  // matrix, so the energy has to equal the exact sum and not merely lie above it.
  EXPECT_NEAR(std::stod(out.substr(at + 5)), w[0] + w[1] + w[2], 1e-8);
  EXPECT_EQ(test::count_of(out, " ij = "), 0);
}

} // namespace mbfx_bond_orbitals_test
} // namespace talvero
