// Rank-one decomposition diagnostic: matrices diagonal in one common basis
// are reproduced at once; the first iteration's residuals match a reference
// built with a test-side Jacobi solver; a set that grows to span all
// symmetric matrices reconstructs them; the stopping rules.
#include "numeric/linear_algebra/rank_one_decomposition.hpp"
#include "../jacobi_reference.hpp"
#include "../record_test_reference.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace rank_one_decomposition_test {
namespace {

using ref::Mat;

struct Outcome {
  std::vector<double> ff;
  int iterations = 0;
};

Outcome decompose(const Mat& R, int K, int n, int Lmax, double eps) {
  ref::put(rec::ri_Rnnm, R);
  Outcome r;
  const std::string out =
      test::capture_stdout([&] { mat_rank_one_fit_decomp(rec::ri_Rnnm, K, n, Lmax, eps); });
  rec_free(rec::ri_Rnnm);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("ff=", 0) == 0) r.ff.push_back(std::stod(line.substr(3)));
    if (line.rfind("iter=", 0) == 0) ++r.iterations;
  }
  return r;
}

double packed_sumsq(const double* p, std::size_t len) {
  double s = 0;
  for (std::size_t i = 0; i < len; ++i) s += p[i] * p[i];
  return s;
}

class RankOneDecomp : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(RankOneDecomp, CommonEigenbasisIsReproducedAtOnce) {
  const int K = 3, n = 4, len = n * (n + 1) / 2;
  const Mat Q = ref::orthonormalize(ref::random_values(n * n, 3), {}, n, n);
  const double d[K][n] = {{1, 2, 3, 4}, {-0.5, 0.7, 0.1, 2.2}, {3, -1, 0.4, 0.9}};
  Mat R;
  for (int j = 0; j < K; ++j) {
    Mat D(n * n, 0.0);
    for (int i = 0; i < n; ++i) D[i * (n + 1)] = d[j][i];
    const Mat A = ref::mul(Q, ref::mul(D, Q, n, n, n, false, true), n, n, n);
    const Mat p = ref::pack(A, n);
    R.insert(R.end(), p.begin(), p.end());
  }
  const Outcome r = decompose(R, K, n, 16, 1e-6);
  EXPECT_EQ(r.iterations, 1);
  ASSERT_EQ(r.ff.size(), static_cast<std::size_t>(K));
  for (double f : r.ff) EXPECT_LT(f, 1e-24);
  (void)len;
}

TEST_F(RankOneDecomp, FirstIterationMatchesReferenceAndLmaxEqualNStops) {
  const int K = 3, n = 5, len = n * (n + 1) / 2;
  const Mat R = ref::random_values(static_cast<std::size_t>(K) * len, 17);
  // Reference: dominant eigenvector of the Gram matrix, P, its eigenvectors
  // (orthonormal, so the least-squares weights are u^T R u).
  Mat G(K * K);
  for (int i = 0; i < K; ++i)
    for (int j = 0; j < K; ++j) {
      double s = 0;
      for (int e = 0; e < len; ++e) s += R[i * len + e] * R[j * len + e];
      G[i + j * K] = s;
    }
  Mat w, V;
  ref::jacobi_eigen(G, K, w, V);
  int top = 0;
  for (int i = 1; i < K; ++i)
    if (std::fabs(w[i]) > std::fabs(w[top])) top = i;
  Mat P(len, 0.0);
  for (int j = 0; j < K; ++j)
    for (int e = 0; e < len; ++e) P[e] += V[j + top * K] * R[j * len + e];
  Mat f, U;
  ref::jacobi_eigen(ref::unpack(P, n), n, f, U);
  std::vector<double> ff_ref;
  for (int j = 0; j < K; ++j) {
    Mat A = ref::unpack(Mat(R.begin() + j * len, R.begin() + (j + 1) * len), n);
    const Mat Rd = A;
    for (int k = 0; k < n; ++k) {
      double e = 0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) e += U[a + k * n] * Rd[a + b * n] * U[b + k * n];
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) A[a + b * n] -= e * U[a + k * n] * U[b + k * n];
    }
    const Mat p = ref::pack(A, n);
    ff_ref.push_back(packed_sumsq(p.data(), p.size()));
  }
  const Outcome r = decompose(R, K, n, n, 1e-6);
  EXPECT_EQ(r.iterations, 1);
  ASSERT_EQ(r.ff.size(), static_cast<std::size_t>(K));
  for (int j = 0; j < K; ++j) EXPECT_NEAR(r.ff[j], ff_ref[j], 1e-10 * ff_ref[j]);
}

TEST_F(RankOneDecomp, GrowingSetReconstructsTheMatrices) {
  // n = 3: the six-dimensional space of symmetric matrices is spanned once
  // enough batches are added (each orthonormal batch sums to I, so two
  // batches give only five independent terms).
  const int K = 4, n = 3, len = n * (n + 1) / 2;
  const Mat R = ref::random_values(static_cast<std::size_t>(K) * len, 23);
  const Outcome r = decompose(R, K, n, 12, 1e-8);
  ASSERT_GE(r.iterations, 2);
  ASSERT_EQ(r.ff.size(), static_cast<std::size_t>(K) * r.iterations);
  EXPECT_GT(r.ff[0], 1e-6); // three vectors do not suffice
  for (int j = 0; j < K; ++j) EXPECT_LT(r.ff[r.ff.size() - K + j], 1e-20);
}

TEST_F(RankOneDecomp, LargeThresholdAddsNothing) {
  // eps above every eigenvalue: no weights (the pseudo-inverse is empty),
  // the residuals are the matrices themselves and no vector is added.
  const int K = 2, n = 4, len = n * (n + 1) / 2;
  const Mat R = ref::random_values(static_cast<std::size_t>(K) * len, 31);
  const Outcome r = decompose(R, K, n, 20, 1e3);
  EXPECT_EQ(r.iterations, 1);
  ASSERT_EQ(r.ff.size(), static_cast<std::size_t>(K));
  for (int j = 0; j < K; ++j) EXPECT_NEAR(r.ff[j], packed_sumsq(R.data() + j * len, len), 1e-13);
}

} // namespace
}  // namespace rank_one_decomposition_test
} // namespace talvero
