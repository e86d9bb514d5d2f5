// Pair-penalty localisation driver: the header, eigenvalues and occupied
// energy against a Jacobi reference; the pair weights printed only for a
// positive radius (r0 <= 0: no penalty, and the off-diagonal run then
// diagonalises F); sub-codes without a run stop after the weights; atom
// blocks that do not divide into shells stop the Jacobi localisation with
// a message.
#include "analysis/mbf_rotations/mbfx_pair_localization.hpp"

#include "blockden_test_support.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_pair_localization_test {
namespace {

using dvec = std::vector<double>;
using test::pk;

const double kPenalty[5] = {0.5, 1.0, 1.0, 0.0, 0.0};

dvec eigenvalues(const dvec& F, int n) {
  dvec A(n * n);
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v) A[u + v * n] = F[pk(u, v)];
  return test::jacobi_eigenvalues(A, n);
}

TEST(MbfxPairLocalization, RadiusAndSubCodeSelectWhatIsPrinted) {
  const std::vector<int> offs = {0, 4, 5, 6};
  const int n = 6, No = 3;
  const dvec F = test::random_symmetric(n, 101);
  const dvec R = {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.5, 1.7, 0.0};
  const dvec w = eigenvalues(F, n);
  struct Case {
    int sub;
    double r0;
    bool z_printed, runs;
  };
  for (const Case c : {Case{7, 2.0, true, false}, Case{3, 0.0, false, true}}) {
    const double distance[2] = {c.r0, 0.5};
    test::init_runtime(16, 1);
    const std::string out = test::capture_stdout([&] {
      mbfx_pair_localization_driver(F.data(), R.data(), offs.data(), kPenalty, distance, No, 3,
                                    c.sub);
    });
    char head[128];
    std::snprintf(head, sizeof head, "\n\n No = 3  N = 6\n w = %12.6lf\n r = %10.6lf,%9.6lf\ne:\n",
                  0.5, c.r0, 0.5);
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    const dvec e = test::numbers_after(out, "\ne:\n", n);
    ASSERT_EQ(e.size(), 6u);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], w[k], 2e-8) << k;
    EXPECT_NEAR(test::numbers_after(out, " E0 =", 1).at(0), w[0] + w[1] + w[2], 2e-8);
    EXPECT_EQ(out.find("\nz:\n") != std::string::npos, c.z_printed) << out;
    EXPECT_EQ(out.find("It=") != std::string::npos, c.runs) << out;
    if (c.runs) {
      // Without penalty the off-diagonal run ends at the eigenvalues.
      dvec e2 = test::numbers_after(out, "\ne:\n", n, out.find("It="));
      std::sort(e2.begin(), e2.end());
      for (int k = 0; k < n; ++k) EXPECT_NEAR(e2[k], w[k], 2e-8) << k;
    }
  }
}

// Called directly with every orbital occupied (the entry refuses such
// counts): no virtual run, and the energy run starts at the minimum.
TEST(MbfxPairLocalization, AllOrbitalsOccupiedLeaveNoVirtualRun) {
  const std::vector<int> offs = {0, 4, 5, 6};
  const dvec F = test::random_symmetric(6, 121);
  const dvec R = {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.5, 1.7, 0.0};
  const double distance[2] = {0.0, 0.5};
  test::init_runtime(16, 1);
  const std::string out = test::capture_stdout([&] {
    mbfx_pair_localization_driver(F.data(), R.data(), offs.data(), kPenalty, distance, 6, 3, 2);
  });
  EXPECT_NE(out.find("\neo:\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nev:\n"), std::string::npos) << out;
  const auto at = out.rfind("It=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::atoi(out.c_str() + at + 3), 0) << out;
  double trace = 0.0;
  for (int u = 0; u < 6; ++u) trace += F[pk(u, u)];
  EXPECT_NEAR(std::strtod(out.c_str() + out.find("f=", at) + 2, nullptr), trace, 2e-12);
}

TEST(MbfxPairLocalization, BlocksWithoutShellsStopTheJacobiLocalisation) {
  const std::vector<int> offs = {0, 2, 4};
  const dvec F = test::random_symmetric(4, 111);
  const dvec R = {0.0, 0.0, 0.0, 1.5, 0.0, 0.0};
  const double distance[2] = {25.0, 1.0};
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(16, 1);
    mbfx_pair_localization_driver(F.data(), R.data(), offs.data(), kPenalty, distance, 2, 2, 0);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("localization sum"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pair-penalty localisation: an atom block size is not a square number"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\nm:\n"), std::string::npos) << r.out;
}

} // namespace
} // namespace mbfx_pair_localization_test
} // namespace talvero
