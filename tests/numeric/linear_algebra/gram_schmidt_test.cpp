// Gram-Schmidt orthonormalisation: the collective form on one process, its
// record wrappers, and the serial forms that drop dependent vectors.
#include "../record_test_reference.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace talvero {
namespace gram_schmidt_test {
namespace {

using ref::Mat;

class GramSchmidt : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Largest deviation of V^T S V from the identity (S dense, empty: Euclidean).
double orthonormality_error(const Mat& V, const Mat& S, int len, int n) {
  const Mat SV = S.empty() ? V : ref::mul(S, V, len, len, n);
  return ref::max_diff(ref::mul(V, SV, n, len, n, true), ref::identity(n));
}

// A set near an S-orthonormal one (orbitals after a geometry step or a
// rotation), the situation the collective form serves.
Mat near_orthonormal(const Mat& S, int len, int n, unsigned seed, double shift) {
  Mat V = ref::orthonormalize(ref::random_values(static_cast<std::size_t>(len) * n, seed), S, len, n);
  const Mat d = ref::random_values(V.size(), seed + 1);
  for (std::size_t i = 0; i < V.size(); ++i) V[i] += shift * d[i];
  return V;
}

TEST_F(GramSchmidt, CollectiveFormOrthonormalisesInTheMetric) {
  struct Case {
    int len, n;
    bool random; // a general random set instead of a nearly orthonormal one
  };
  for (const Case c : {Case{1, 1, true}, Case{7, 1, true}, Case{7, 5, true}, Case{70, 70, false},
                       Case{130, 65, false}, Case{40, 40, true}}) {
    const Mat S = ref::unpack(ref::random_spd_packed(c.len, 7u + c.len), c.len);
    const Mat V0 = c.random ? ref::random_values(static_cast<std::size_t>(c.len) * c.n, 8u + c.n)
                            : near_orthonormal(S, c.len, c.n, 8u + c.n, 0.05);
    const Mat W = ref::mul(S, V0, c.len, c.len, c.n);
    Mat V = V0;
    orth_gram_schmidt_mpi(V.data(), W.data(), c.len, c.n);
    EXPECT_LT(orthonormality_error(V, S, c.len, c.n), 1e-13) << c.len << " " << c.n;
    // Gram-Schmidt keeps the nested spans: old vector j lies in the span of
    // new vectors 0..j, so V_new^T S V_old is upper triangular.
    const Mat T = ref::mul(V, W, c.n, c.len, c.n, true);
    for (int j = 0; j < c.n; ++j)
      for (int i = j + 1; i < c.n; ++i) EXPECT_NEAR(T[i + j * c.n], 0.0, 1e-13);
    if (c.n == 1) {
      // A single vector is only normalised.
      const double s = std::sqrt(ref::mul(V0, W, 1, c.len, 1, true)[0]);
      for (int p = 0; p < c.len; ++p) EXPECT_NEAR(V[p], V0[p] / s, 1e-15);
    }
  }
}

TEST_F(GramSchmidt, OrthonormalSetComesBackUnchanged) {
  const int len = 9, n = 6;
  const Mat S = ref::unpack(ref::random_spd_packed(len, 17), len);
  const Mat V0 = ref::orthonormalize(ref::random_values(len * n, 18), S, len, n);
  const Mat W = ref::mul(S, V0, len, len, n);
  Mat V = V0;
  orth_gram_schmidt_mpi(V.data(), W.data(), len, n);
  EXPECT_LT(ref::max_diff(V, V0), 1e-14);
  EXPECT_EQ(std::memcmp(W.data(), ref::mul(S, V0, len, len, n).data(), W.size() * 8), 0);
}

TEST_F(GramSchmidt, DependentOrInvalidVectorsStopTheRun) {
  // Two equal vectors: the second has nothing left after projection.
  auto r = test::run_in_child([] {
    Mat V{1.0, 0.0, 1.0, 0.0}, W = V;
    orth_gram_schmidt_mpi(V.data(), W.data(), 2, 2);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " orthogonalize? s(1)= 0.000000000000000\n");
  // A general duplicate leaves a rounding-size remainder of either sign.
  r = test::run_in_child([] {
    const int len = 5;
    Mat V = ref::random_values(len, 3);
    V.insert(V.end(), V.begin(), V.end());
    const Mat S = ref::unpack(ref::random_spd_packed(len, 4), len);
    const Mat W = ref::mul(S, V, len, len, 2);
    orth_gram_schmidt_mpi(V.data(), W.data(), len, 2);
    // Reached only when the remainder came out positive: make it fail.
    std::printf(" orthogonalize? s(1)= 0.000000000000000\n");
    std::exit(1);
  });
  EXPECT_EQ(r.status, 1);
  double value = 1;
  ASSERT_EQ(std::sscanf(r.out.c_str(), " orthogonalize? s(1)=%lf", &value), 1) << r.out;
  EXPECT_LT(std::fabs(value), 1e-12);
  // A zero first vector and a NaN vector.
  r = test::run_in_child([] {
    Mat V{0.0, 0.0, 1.0, 0.0}, W = V;
    orth_gram_schmidt_mpi(V.data(), W.data(), 2, 2);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " orthogonalize? s(0)= 0.000000000000000\n");
  r = test::run_in_child([] {
    Mat V{1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), 1.0}, W = V;
    orth_gram_schmidt_mpi(V.data(), W.data(), 2, 2);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" orthogonalize? s(1)="), std::string::npos) << r.out;
}

TEST_F(GramSchmidt, RecordWrappers) {
  const int len = 8;
  const Mat Sp = ref::overlap_like_packed(len, 1.2), S = ref::unpack(Sp, len);
  const Mat V0 = near_orthonormal(S, len, len, 21, 0.05);
  ref::put(rec::S, Sp);
  ref::put(rec::test::V, V0);
  orth_rec_orthogonalize(rec::S, rec::test::V, len);
  const Mat V = ref::get(rec::test::V, len * len);
  EXPECT_LT(orthonormality_error(V, S, len, len), 1e-12);
  // The result equals the in-memory routine on the same set.
  Mat Vm = V0;
  const Mat W = ref::mul(S, V0, len, len, len);
  orth_gram_schmidt_mpi(Vm.data(), W.data(), len, len);
  EXPECT_LT(ref::max_diff(V, Vm), 1e-13);

  // Merge: the first b vectors from src, the rest from dst's own places.
  const int b = 3;
  const Mat src = near_orthonormal(S, len, len, 22, 0.05), dst = near_orthonormal(S, len, len, 24, 0.05);
  ref::put(rec::test::src, src);
  ref::put(rec::test::dst, dst);
  orth_rec_orthogonalize_merge(rec::S, rec::test::src, rec::test::dst, len, b);
  Mat set(src.begin(), src.begin() + b * len);
  set.insert(set.end(), dst.begin() + b * len, dst.end());
  const Mat Ws = ref::mul(S, set, len, len, len);
  orth_gram_schmidt_mpi(set.data(), Ws.data(), len, len);
  EXPECT_LT(ref::max_diff(ref::get(rec::test::dst, len * len), set), 1e-13);
  EXPECT_EQ(ref::get(rec::test::src, len * len), src);

  // b = len: src copied into dst, orthonormalised; dst is not read (here it
  // does not exist yet and is created by the write).
  orth_rec_orthogonalize_merge(rec::S, rec::test::src, rec::test::fresh, len, len);
  EXPECT_EQ(ref::get(rec::test::src, len * len), src);
  Mat all = src;
  const Mat Wa = ref::mul(S, all, len, len, len);
  orth_gram_schmidt_mpi(all.data(), Wa.data(), len, len);
  EXPECT_LT(ref::max_diff(ref::get(rec::test::fresh, len * len), all), 1e-13);
}

TEST_F(GramSchmidt, DropFormKeepsTheIndependentVectors) {
  // The worked example: (1,0), (2,0), (0,3) with thr = 0.
  Mat V{1, 0, 2, 0, 0, 3};
  EXPECT_EQ(orth_gram_schmidt_drop(nullptr, V.data(), 2, 3, 0.0), 2);
  EXPECT_EQ(Mat(V.begin(), V.begin() + 4), (Mat{1, 0, 0, 1}));

  // In a metric: a random set with duplicates and a combination of others.
  const int len = 6;
  const Mat Sp = ref::random_spd_packed(len, 31), S = ref::unpack(Sp, len);
  Mat U = ref::random_values(len * 3, 32);
  Mat set(U.begin(), U.begin() + len);                  // v0
  set.insert(set.end(), U.begin(), U.begin() + len);    // v0 again
  set.insert(set.end(), U.begin() + len, U.end());      // v1, v2
  for (int p = 0; p < len; ++p) set.push_back(U[p] - 2 * U[len + p]); // v0 - 2 v1
  const int kept = orth_gram_schmidt_drop(Sp.data(), set.data(), len, 5, 1e-8);
  EXPECT_EQ(kept, 3);
  EXPECT_LT(orthonormality_error(Mat(set.begin(), set.begin() + kept * len), S, len, kept), 1e-13);
}

TEST_F(GramSchmidt, NearlyDependentSurvivorsStayOrthonormal) {
  // Vectors that differ by 1e-7 of their length: a single classical sweep
  // leaves them far from orthogonal (errors of order 1e-2 here); the result
  // must be orthonormal to rounding.
  const int len = 12, n = 4;
  const Mat Sp = ref::random_spd_packed(len, 41), S = ref::unpack(Sp, len);
  const Mat base = ref::random_values(len, 42), noise = ref::random_values(len * n, 43);
  Mat V;
  for (int j = 0; j < n; ++j)
    for (int p = 0; p < len; ++p) V.push_back(base[p] + 1e-7 * noise[j * len + p]);
  // The collective form on the same set. It has only S*V as passed in, so
  // S times a projected vector carries a relative error of about
  // rounding / 1e-7: orthonormal to about 1e-9.
  Mat Vc = V;
  const Mat W = ref::mul(S, V, len, len, n);
  orth_gram_schmidt_mpi(Vc.data(), W.data(), len, n);
  EXPECT_LT(orthonormality_error(Vc, S, len, n), 1e-8);
  Mat Vd = V;
  const int kd = orth_gram_schmidt_drop(Sp.data(), Vd.data(), len, n, 1e-12);
  EXPECT_EQ(kd, n);
  EXPECT_LT(orthonormality_error(Mat(Vd.begin(), Vd.begin() + kd * len), S, len, kd), 1e-12);
  Mat Vu = V;
  const int ku = orth_gram_schmidt_unit(Vu.data(), len, n, 1e-12);
  EXPECT_EQ(ku, n);
  EXPECT_LT(orthonormality_error(Mat(Vu.begin(), Vu.begin() + ku * len), {}, len, ku), 1e-12);
}

TEST_F(GramSchmidt, UnitFormDropsAndPacks) {
  // The worked example: (1,0), (1,0), (0,2).
  Mat V{1, 0, 1, 0, 0, 2};
  EXPECT_EQ(orth_gram_schmidt_unit(V.data(), 2, 3, 1e-10), 2);
  EXPECT_EQ(Mat(V.begin(), V.begin() + 4), (Mat{1, 0, 0, 1}));
  // A short first vector is dropped by the input-norm bound; the next one
  // takes slot 0.
  Mat W{1e-12, 0, 0, 3, 4, 0};
  EXPECT_EQ(orth_gram_schmidt_unit(W.data(), 2, 3, 1e-6), 2);
  EXPECT_EQ(Mat(W.begin(), W.begin() + 4), (Mat{0, 1, 1, 0}));
  // thr bounds the fraction left of the unit vector: (1, 0.01) keeps 1% of
  // its length against (1, 0).
  Mat X{1, 0, 1, 0.01};
  EXPECT_EQ(orth_gram_schmidt_unit(X.data(), 2, 2, 0.02), 1);
  Mat Y{1, 0, 1, 0.01};
  EXPECT_EQ(orth_gram_schmidt_unit(Y.data(), 2, 2, 0.005), 2);
  EXPECT_NEAR(Y[2], 0.0, 1e-15);
  EXPECT_NEAR(Y[3], 1.0, 1e-15);
}

} // namespace
}  // namespace gram_schmidt_test
} // namespace talvero
