// Far-density suppression: the density response against central
// differences of the exact density, and the suppression loop leaving no
// density on the far elements.
#include "analysis/mbf_density/sparse_orb_far_density.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "sparse_orb_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace talvero {
namespace sparse_orb_far_density_test {

using test::packed_at;

void to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// Six functions in blocks {0, 1}, {2}, {3, 4, 5}; the pair of blocks 2 and
// 0 lies beyond the cut-off (six far elements).
struct FarCase {
  int n = 6, nblk = 3;
  std::vector<int> off{0, 2, 3, 6};
  std::vector<double> F, mask;
  FarCase() : F(test::random_symmetric(6, 201)), mask(21, 1.0) {
    for (int i = 3; i < 6; ++i)
      for (int j = 0; j < 2; ++j) mask[packed_at(i, j)] = 0.0;
    // Weak far couplings and a spread diagonal.
    for (int i = 0; i < 6; ++i) {
      F[packed_at(i, i)] += 0.4 * i;
      for (int j = 0; j < i; ++j)
        if (mask[packed_at(i, j)] <= 0) F[packed_at(i, j)] *= 0.2;
    }
  }
};

int count_lines_starting(const std::string& out, const char* prefix) {
  int c = 0;
  for (std::size_t p = 0; (p = out.find(prefix, p)) != std::string::npos; ++p)
    if (p == 0 || out[p - 1] == '\n') ++c;
  return c;
}

TEST(SparseOrbFarDensity, ResponseMatrixIsTheDerivativeOfTheFarDensity) {
  const int n = 5, No = 2;
  std::vector<double> F = test::random_symmetric(n, 211);
  for (int i = 0; i < n; ++i) F[packed_at(i, i)] += 0.5 * i;
  const std::vector<int> far{1, 3, 7, 13}; // (1,0) (2,0) (3,1) (4,3)
  const int L = 4;
  std::vector<double> w, V;
  test::jacobi_eigen(test::packed_to_dense(F, n), n, w, &V);
  std::vector<double> H(L * (L + 1) / 2, -7.0);
  oos_density_response_matrix(H.data(), V.data(), w.data(), far.data(), L, n, No);
  for (int k2 = 0; k2 < L; ++k2)
    for (int k1 = 0; k1 < L; ++k1) {
      const double fd = test::central_difference(
          [&](double t) {
            std::vector<double> Ft = F;
            Ft[far[k2]] += t;
            return test::lowest_density(Ft, n, No)[far[k1]];
          },
          0.0, 1e-3);
      EXPECT_NEAR(H[packed_at(k1, k2)], fd, 1e-8) << k1 << " " << k2;
    }
}

TEST(SparseOrbFarDensity, ResponseIsZeroWithoutBothSpacesOrFarElements) {
  const int n = 3;
  const std::vector<double> V = test::dense_identity(n), e{-1.0, 0.0, 1.0};
  const std::vector<int> far{1, 3};
  for (int No : {0, 3}) {
    std::vector<double> H(3, 5.0);
    oos_density_response_matrix(H.data(), V.data(), e.data(), far.data(), 2, n, No);
    for (double h : H) EXPECT_EQ(h, 0.0) << No;
  }
  std::vector<double> H(3, 5.0);
  oos_density_response_matrix(H.data(), V.data(), e.data(), far.data(), 0, n, 1);
  const std::vector<int> bad{1, 6}; // 6 is beyond the packed 3 x 3 matrix
  EXPECT_EXIT(to_stderr();
              oos_density_response_matrix(H.data(), V.data(), e.data(), bad.data(), 2, n, 1),
              testing::ExitedWithCode(1), "i>j");
}

TEST(SparseOrbFarDensity, SuppressionLeavesNoFarDensity) {
  test::init_runtime();
  const FarCase fc;
  const int n = fc.n, No = 3;
  std::vector<double> V(n * n), e(n), D(21);
  testing::internal::CaptureStdout();
  oos_far_density_suppress(V.data(), e.data(), D.data(), fc.F.data(), fc.mask.data(),
                           fc.off.data(), 1e-8, n, No, fc.nblk);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("NN=    21\nL =     6\n"), std::string::npos);
  const int passes = count_lines_starting(out, "it=");
  EXPECT_LT(passes, 64) << out;
  for (int k = 0; k < 21; ++k)
    if (fc.mask[k] <= 0) { EXPECT_LT(std::fabs(D[k]), 1e-8) << k; }
  // The localised V is orthonormal and its occupied vectors still carry D.
  const test::DenseMat S = test::dense_mul(V, V, n, n, n, true);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(S[i + j * n], i == j ? 1.0 : 0.0, 1e-12);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double d = 0.0;
      for (int o = 0; o < No; ++o) d += V[o * n + i] * V[o * n + j];
      EXPECT_NEAR(D[packed_at(i, j)], d, 1e-12);
    }
  // The density differs from that of F itself: the correction did work.
  const std::vector<double> D0 = test::lowest_density(fc.F, n, No);
  EXPECT_GT(std::fabs(D0[packed_at(3, 0)]) + std::fabs(D0[packed_at(4, 1)]), 1e-4);
}

TEST(SparseOrbFarDensity, NoFarElementsOrNoVirtualsStopAfterTwoPasses) {
  test::init_runtime();
  FarCase fc;
  const int n = fc.n;
  struct Case {
    bool all_near;
    int No;
  };
  for (const Case cs : {Case{true, 2}, Case{false, 6}}) {
    std::vector<double> mask = cs.all_near ? std::vector<double>(21, 1.0) : fc.mask;
    std::vector<double> V(n * n), e(n), D(21);
    testing::internal::CaptureStdout();
    oos_far_density_suppress(V.data(), e.data(), D.data(), fc.F.data(), mask.data(),
                             fc.off.data(), 1e-8, n, cs.No, fc.nblk);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_lines_starting(out, "it="), 2) << cs.No;
    const std::vector<double> ref = test::lowest_density(fc.F, n, cs.No);
    for (int k = 0; k < 21; ++k) EXPECT_NEAR(D[k], ref[k], 1e-12) << cs.No << " " << k;
  }
}

TEST(SparseOrbFarDensity, OccupiedOrbitalKeptAcrossAnEnergyCrossing) {
  // Functions 0 and 2 (atoms beyond the cut-off) mix into the occupied
  // orbital at about -0.08, below the uncoupled function 1 at -0.05. As the
  // correction removes the mixing the occupied energy rises to 0, above
  // function 1; the maximum-overlap assignment keeps it occupied.
  test::init_runtime();
  const int n = 3, No = 1;
  const std::vector<int> off{0, 1, 2, 3};
  std::vector<double> F(6, 0.0), mask(6, 1.0);
  F[packed_at(0, 0)] = 0.0;
  F[packed_at(1, 1)] = -0.05;
  F[packed_at(2, 2)] = 1.0;
  F[packed_at(2, 0)] = 0.3;
  mask[packed_at(2, 0)] = 0.0;
  std::vector<double> V(n * n), e(n), D(6);
  testing::internal::CaptureStdout();
  oos_far_density_suppress(V.data(), e.data(), D.data(), F.data(), mask.data(), off.data(), 1e-8,
                           n, No, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(count_lines_starting(out, "it="), 64);
  EXPECT_LT(std::fabs(D[packed_at(2, 0)]), 1e-8);
  EXPECT_NEAR(D[packed_at(0, 0)], 1.0, 1e-8);
  EXPECT_NEAR(D[packed_at(1, 1)], 0.0, 1e-12);
  EXPECT_GT(e[0], e[1]); // the occupied orbital lies above a virtual one
  EXPECT_NEAR(e[0], 0.0, 1e-8);
}

} // namespace sparse_orb_far_density_test
} // namespace talvero
