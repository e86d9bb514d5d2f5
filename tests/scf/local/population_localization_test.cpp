// Population localisation: the sweeps converge to the same sum of squared
// populations from several mixings of the input, keep the span, stop at
// once on vectors already localised, and the orthonormal variant counts
// its sweeps as documented.
#include "scf/local/population_localization.hpp"

#include "numeric/kernels/half_angle.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace population_localization_test {
namespace {

class PopulationLocalizationTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// n random orthonormal mixings (Gram-Schmidt of random columns).
std::vector<double> random_orthogonal(int n, unsigned seed) {
  std::vector<double> Q = test::random_vec(std::size_t(n) * n, seed);
  for (int j = 0; j < n; ++j) {
    double* qj = &Q[std::size_t(j) * n];
    for (int i = 0; i < j; ++i) {
      const double* qi = &Q[std::size_t(i) * n];
      double d = 0.0;
      for (int t = 0; t < n; ++t) d += qi[t] * qj[t];
      for (int t = 0; t < n; ++t) qj[t] -= d * qi[t];
    }
    double nn = 0.0;
    for (int t = 0; t < n; ++t) nn += qj[t] * qj[t];
    for (int t = 0; t < n; ++t) qj[t] /= std::sqrt(nn);
  }
  return Q;
}

// Sum over vectors of squared block populations (orthonormal basis).
double population_sum(const std::vector<double>& V, const std::vector<int>& blocks, int len, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (std::size_t A = 0; A + 1 < blocks.size(); ++A) {
      double p = 0.0;
      for (int mu = blocks[A]; mu < blocks[A + 1]; ++mu) p += V[mu + std::size_t(i) * len] * V[mu + std::size_t(i) * len];
      s += p * p;
    }
  return s;
}

// Three "bond" vectors, each spread over two neighbouring blocks of a
// chain, mixed by a random rotation: the localisation recovers the sum of
// the unmixed vectors from every start and keeps their projector.
TEST_F(PopulationLocalizationTest, SweepsConvergeToTheSameSumFromSeveralStarts) {
  const int len = 8, n = 3;
  const std::vector<int> blocks = {0, 2, 4, 6, 8};
  std::vector<double> B(std::size_t(len) * n, 0.0);
  const double c = std::sqrt(0.7), s = std::sqrt(0.3);
  for (int i = 0; i < n; ++i) {
    B[2 * i + std::size_t(i) * len] = c;
    B[2 * i + 3 + std::size_t(i) * len] = s;
  }
  const double target = population_sum(B, blocks, len, n);
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    const std::vector<double> Q = random_orthogonal(n, seed);
    std::vector<double> V(std::size_t(len) * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int mu = 0; mu < len; ++mu) V[mu + std::size_t(j) * len] += B[mu + std::size_t(i) * len] * Q[i + std::size_t(j) * n];
    std::vector<double> V0 = V;
    const std::string out = test::capture_stdout(
        [&] { lri_localize_jacobi_sweeps_blocks(V.data(), V.data(), blocks.data(), len, n, 4); });
    EXPECT_NEAR(population_sum(V, blocks, len, n), target, 1e-12) << "seed " << seed;
    EXPECT_NE(out.find("  localization sum = "), std::string::npos);
    for (int p = 0; p < len; ++p)
      for (int q = 0; q < len; ++q) {
        double a = 0.0, b = 0.0;
        for (int i = 0; i < n; ++i) {
          a += V0[p + std::size_t(i) * len] * V0[q + std::size_t(i) * len];
          b += V[p + std::size_t(i) * len] * V[q + std::size_t(i) * len];
        }
        ASSERT_NEAR(a, b, 1e-13);
      }
    // The orthonormal variant reaches the same maximum and carries U.
    std::vector<double> A = V0, U(std::size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i) U[i + std::size_t(i) * n] = 1.0;
    int sweeps = 0;
    test::capture_stdout([&] { sweeps = lri_jacobi_sweeps_smax(A.data(), U.data(), blocks.data(), 4, n, 64, 1e-12); });
    EXPECT_GT(sweeps, 0);
    EXPECT_NEAR(population_sum(A, blocks, len, n), target, 1e-12);
    for (int j = 0; j < n; ++j)
      for (int mu = 0; mu < len; ++mu) {
        double v = 0.0;
        for (int i = 0; i < n; ++i) v += V0[mu + std::size_t(i) * len] * U[i + std::size_t(j) * n];
        ASSERT_NEAR(v, A[mu + std::size_t(j) * len], 1e-13);
      }
  }
}

// A non-orthogonal metric: W = S V with S the overlap of a two-block basis;
// the Mulliken sweeps rotate W along with V, so W stays S V.
TEST_F(PopulationLocalizationTest, MullikenSweepsRotateBothSets) {
  const int len = 4, n = 2;
  const std::vector<int> blocks = {0, 2, 4};
  const double S[16] = {1, 0.2, 0.1, 0, 0.2, 1, 0, 0.1, 0.1, 0, 1, 0.3, 0, 0.1, 0.3, 1};
  std::vector<double> V = {0.6, 0.1, 0.5, -0.2, 0.4, -0.3, -0.5, 0.2}, W(8, 0.0);
  for (int i = 0; i < n; ++i)
    for (int p = 0; p < len; ++p)
      for (int q = 0; q < len; ++q) W[p + 4 * i] += S[p + 4 * q] * V[q + 4 * i];
  test::capture_stdout([&] { lri_localize_jacobi_sweeps_blocks(V.data(), W.data(), blocks.data(), len, n, 2); });
  for (int i = 0; i < n; ++i)
    for (int p = 0; p < len; ++p) {
      double w = 0.0;
      for (int q = 0; q < len; ++q) w += S[p + 4 * q] * V[q + 4 * i];
      EXPECT_NEAR(W[p + 4 * i], w, 1e-14);
    }
  // The result is a maximum: small rotations of the pair lower the sum.
  auto sum = [&](double t) {
    double total = 0.0;
    for (int i = 0; i < n; ++i)
      for (int A = 0; A < 2; ++A) {
        double pop = 0.0;
        for (int mu = blocks[A]; mu < blocks[A + 1]; ++mu) {
          const double c = std::cos(t), s = std::sin(t);
          const double v = i == 0 ? c * V[mu] + s * V[mu + 4] : c * V[mu + 4] - s * V[mu];
          const double w = i == 0 ? c * W[mu] + s * W[mu + 4] : c * W[mu + 4] - s * W[mu];
          pop += v * w;
        }
        total += pop * pop;
      }
    return total;
  };
  EXPECT_LE(sum(1e-3), sum(0.0));
  EXPECT_LE(sum(-1e-3), sum(0.0));
}

TEST_F(PopulationLocalizationTest, AlreadyLocalisedVectorsAndSweepCounts) {
  // Unit vectors on distinct blocks: nothing rotates.
  std::vector<double> V = {1, 0, 0, 0, 0, 0, 1, 0};
  const std::vector<int> blocks = {0, 2, 4};
  const std::string out = test::capture_stdout(
      [&] { lri_localize_jacobi_sweeps_blocks(V.data(), V.data(), blocks.data(), 4, 2, 2); });
  EXPECT_NE(out.find("  nt =      0, tmax = "), std::string::npos) << out;
  EXPECT_EQ(V, (std::vector<double>{1, 0, 0, 0, 0, 0, 1, 0}));
  int r = -1;
  test::capture_stdout([&] { r = lri_jacobi_sweeps_smax(V.data(), nullptr, nullptr, 4, 2, 8, 1e-12); });
  EXPECT_EQ(r, 0);
  test::capture_stdout([&] { r = lri_jacobi_sweeps_smax(V.data(), nullptr, nullptr, 4, 2, 0, 1e-12); });
  EXPECT_EQ(r, 0);
  // Two mixed vectors with one sweep allowed: every sweep rotated.
  const double h = std::sqrt(0.5);
  std::vector<double> M = {h, h, 0.0, h, -h, 0.0};
  test::capture_stdout([&] { r = lri_jacobi_sweeps_smax(M.data(), nullptr, nullptr, 3, 2, 1, 1e-12); });
  EXPECT_EQ(r, -1);
  test::capture_stdout([&] { r = lri_jacobi_sweeps_smax(M.data(), nullptr, nullptr, 3, 2, 8, 1e-12); });
  EXPECT_EQ(r, 0); // already separated by the first call
  EXPECT_NEAR(std::fabs(M[0]) + std::fabs(M[1]), 1.0, 1e-14);
  // Pair terms: zero without blocks; e, S of the documented sums.
  double e = 1.0, S = 1.0;
  const double p[2] = {0.6, 0.8}, q[2] = {0.8, -0.6};
  lri_pair_block_terms(&e, &S, p, q, nullptr, 0);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(S, 0.0);
  const int one[2] = {0, 2};
  lri_pair_block_terms(&e, &S, p, q, one, 1);
  EXPECT_NEAR(e, 0.0, 1e-15); // M' = 0 over the whole (orthonormal) space
  EXPECT_NEAR(S, 0.0, 1e-15);
}

TEST_F(PopulationLocalizationTest, HalfAngle) {
  for (double phi : {0.0, 0.3, -1.2, 2.9, -3.0, M_PI}) {
    double s = 0, c = 0;
    oos_half_angle_sincos(&s, &c, 2.5 * std::sin(phi), 2.5 * std::cos(phi));
    EXPECT_NEAR(s, std::sin(phi / 2), 1e-15) << phi;
    EXPECT_NEAR(c, std::cos(phi / 2), 1e-15) << phi;
  }
  double s = 1, c = 0;
  oos_half_angle_sincos(&s, &c, 0.0, 0.0);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(c, 1.0);
}

} // namespace
}  // namespace population_localization_test
} // namespace talvero
