// Fock eigen report and damped Fock powers: plain powers without the switch,
// the recursion with 0/1 pair weights formed densely here, the sum of the
// lowest eigenvalues, the switch on the diagonal, and refused input.
#include "analysis/mbf_density/blockden_power_series.hpp"

#include "blockden_test_support.hpp"
#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace blockden_power_series_test {

using dvec = std::vector<double>;
using test::pk;

class BlockdenPowerSeries : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// Four functions over atoms of 1, 2 and 1 functions.
const std::vector<int> offs = {0, 1, 3, 4};
constexpr int n = 4;

dvec fock() {
  dvec F = test::random_symmetric(n, 7);
  for (double& x : F) x *= 0.3; // |F| < 1: the powers print with 8 decimals
  return F;
}

// The printed F(k), k = 1 .. K, as dense matrices.
std::vector<test::DenseMat> printed_powers(const std::string& out, int K) {
  std::vector<test::DenseMat> P;
  for (int k = 1; k <= K; ++k) {
    const dvec p = test::numbers_after(out, "F(" + std::to_string(k) + "):", n * (n + 1) / 2);
    EXPECT_EQ(p.size(), static_cast<std::size_t>(n * (n + 1) / 2)) << k;
    P.push_back(test::packed_to_dense(p, n));
  }
  return P;
}

TEST_F(BlockdenPowerSeries, WithoutSwitchThePowersAreRepeatedProducts) {
  const dvec F = fock();
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
  const double dist[2] = {0.0, 1.0};
  const std::string out = test::capture_stdout(
      [&] { oos_fock_eigen_power_report(F.data(), xyz, offs.data(), dist, 2, 3, 0); });
  EXPECT_EQ(out.find("z:"), std::string::npos);
  EXPECT_NE(out.find("\n\n No = 2  N = 4\n r =   0.000000, 1.000000\n"), std::string::npos) << out;
  const test::DenseMat Fd = test::packed_to_dense(F, n);
  const std::vector<test::DenseMat> P = printed_powers(out, 8);
  test::DenseMat Fk = Fd;
  for (int k = 1; k <= 8; ++k) {
    EXPECT_LT(test::dense_max_diff(P[k - 1], Fk), 1e-8) << "k = " << k;
    Fk = test::dense_mul(Fk, Fd, n, n, n);
  }
  EXPECT_EQ(out.find("F(9):"), std::string::npos);
  // The eigenvalues and E0, the sum of the two lowest.
  const dvec w = test::jacobi_eigenvalues(Fd, n);
  const dvec e = test::numbers_after(out, "e:", n);
  ASSERT_EQ(e.size(), 4u);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], w[k], 1e-8);
  const dvec E0 = test::numbers_after(out, "E0 =", 1);
  ASSERT_EQ(E0.size(), 1u);
  EXPECT_NEAR(E0[0], w[0] + w[1], 1e-8);
}

TEST_F(BlockdenPowerSeries, FarPairsVanishAndNearPairsFollowTheRecursion) {
  // Atoms 0 and 1 at 2 bohr (weight 1 for r = 5, w = 1), atom 2 beyond r.
  const dvec F = fock();
  const double xyz[9] = {0, 0, 0, 2, 0, 0, 0, 9, 0};
  const double dist[2] = {5.0, 1.0};
  const std::string out = test::capture_stdout(
      [&] { oos_fock_eigen_power_report(F.data(), xyz, offs.data(), dist, 1, 3, 0); });
  const dvec z = test::numbers_after(out, "z:", 6);
  const dvec zref = {1, 1, 1, 0, 0, 1};
  EXPECT_EQ(z, zref) << out;
  const int atom[n] = {0, 1, 1, 2};
  test::DenseMat W(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) W[i + n * j] = (atom[i] == 2) == (atom[j] == 2) ? 1.0 : 0.0;
  const test::DenseMat Fd = test::packed_to_dense(F, n);
  test::DenseMat Fk = Fd;
  const std::vector<test::DenseMat> P = printed_powers(out, 8);
  for (int k = 1; k <= 8; ++k) {
    for (int q = 0; q < n * n; ++q) Fk[q] *= W[q];
    EXPECT_LT(test::dense_max_diff(P[k - 1], Fk), 1e-8) << "k = " << k;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(P[k - 1][i + n * 3], 0.0);
    const test::DenseMat A = test::dense_mul(Fk, Fd, n, n, n), B = test::dense_mul(Fd, Fk, n, n, n);
    for (int q = 0; q < n * n; ++q) Fk[q] = 0.5 * (A[q] + B[q]);
  }
}

TEST_F(BlockdenPowerSeries, OtherSubCodesAndShortSeriesPrintNoPowers) {
  const dvec F = fock();
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
  // 0 < r < w: the switch is active at distance 0, so z_bb < 1.
  const double dist[2] = {0.5, 1.0};
  const std::string out = test::capture_stdout(
      [&] { oos_fock_eigen_power_report(F.data(), xyz, offs.data(), dist, 2, 3, 7); });
  EXPECT_NE(out.find("E0 ="), std::string::npos);
  EXPECT_EQ(out.find("F("), std::string::npos);
  const dvec z = test::numbers_after(out, "z:", 1);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_GT(z[0], 0.0);
  EXPECT_LT(z[0], 1.0);
  const dvec W(10, 1.0);
  for (int K : {-1, 0, 1})
    EXPECT_EQ(test::capture_stdout([&] { oos_fock_power_series(F.data(), W.data(), n, K); }), "");
}

TEST_F(BlockdenPowerSeries, RefusesAnOccupiedCountBeyondTheBasis) {
  const dvec F = fock();
  const double xyz[9] = {};
  const double dist[2] = {0.0, 1.0};
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(8, 1);
    oos_fock_eigen_power_report(F.data(), xyz, offs.data(), dist, 5, 3, 0);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("it needs at least one block and 0 <= No <= n"), std::string::npos)
      << r.out;
}

} // namespace blockden_power_series_test
} // namespace talvero
