// Linear combination, dot product and largest magnitude of record ranges,
// checked against plain loops over the same data.
#include "../record_test_reference.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace talvero {
namespace record_vector_ops_test {
namespace {

using ref::Mat;
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class RecordVectorOps : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 8); }
};

// Same value, or both NaN; zeros compared with their sign.
bool same(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// Operands with special values at fixed places.
Mat operand(int n, unsigned seed) {
  Mat a = ref::random_values(n, seed, -4.0, 4.0);
  a[1] = kQuietNaN;
  a[3] = -0.0;
  a[5] = kInf;
  return a;
}

TEST_F(RecordVectorOps, AxpbyFollowsTheZeroAndNaNRules) {
  struct Case {
    double a, b;
  };
  const Case cases[] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0},  {1.0, 1.0},  {2.5, -0.75},
                        {-0.0, 3.0}, {kQuietNaN, 1.0}, {1.0, kQuietNaN}, {0.0, kQuietNaN}, {-2.0, -0.0}};
  const int n = 11;
  const Mat A = operand(n + 2, 1), B = operand(n + 3, 2);
  ref::put(rec::test::A, A);
  ref::put(rec::test::B, B);
  for (const Case& c : cases) {
    ref::put(rec::D, Mat(n + 1, 7.0));
    vec_rec_axpby(rec::D, rec::test::A, rec::test::B, 1, 2, 3, c.a, c.b, n);
    const Mat D = ref::get(rec::D, n + 1);
    EXPECT_EQ(D[0], 7.0);
    for (int i = 0; i < n; ++i) {
      // Plain form of the rule: A is not used when a == 0, B not when b == 0.
      double r = c.a == 0.0 ? 0.0 : A[2 + i] * c.a;
      if (c.b != 0.0) r = r + c.b * B[3 + i];
      EXPECT_TRUE(same(D[1 + i], r)) << c.a << " " << c.b << " i=" << i << ": " << D[1 + i]
                                     << " vs " << r;
    }
  }
}

TEST_F(RecordVectorOps, ZeroFactorsReadNothing) {
  // a = b = 0 with null names writes zeros into a new record.
  vec_rec_axpby(rec::test::Z, nullptr, nullptr, 0, 0, 0, 0.0, 0.0, 5);
  const Mat Z = ref::get(rec::test::Z, 5);
  for (double z : Z) EXPECT_TRUE(same(z, 0.0));
  // a = 0 with a record that does not exist.
  ref::put(rec::test::B, {1.0, 2.0, 3.0});
  vec_rec_axpby(rec::D, rec::test::missing, rec::test::B, 0, 0, 0, 0.0, 2.0, 3);
  EXPECT_EQ(ref::get(rec::D, 3), (Mat{2.0, 4.0, 6.0}));
  EXPECT_EQ(rec_exists(rec::test::missing), 0);
}

TEST_F(RecordVectorOps, InPlaceAndOverlappingRanges) {
  const int n = 9;
  const Mat X0 = ref::random_values(n + 2, 3);
  ref::put(rec::X, X0);
  vec_rec_axpby(rec::X, rec::X, rec::X, 0, 0, 0, 1.0, 1.0, n + 2); // doubles X
  Mat X = ref::get(rec::X, n + 2);
  for (int i = 0; i < n + 2; ++i) EXPECT_EQ(X[i], X0[i] + X0[i]);
  // dst overlapping both operands: every operand value is the old one.
  vec_rec_axpby(rec::X, rec::X, rec::X, 2, 0, 1, 1.0, -1.0, n);
  const Mat Y = ref::get(rec::X, n + 2);
  for (int i = 0; i < n; ++i) EXPECT_EQ(Y[2 + i], X[i] - X[1 + i]) << i;
  EXPECT_EQ(Y[0], X[0]);
  EXPECT_EQ(Y[1], X[1]);
}

TEST_F(RecordVectorOps, NegativeOffsetsStreamThroughRecords) {
  const Mat A = ref::random_values(12, 4);
  ref::put(rec::test::A, A);
  ref::put(rec::D, Mat(12, 0.0));
  // Scale A into D in three consecutive pieces of 4.
  vec_rec_axpby(rec::D, rec::test::A, nullptr, 0, 0, 0, 3.0, 0.0, 4);
  vec_rec_axpby(rec::D, rec::test::A, nullptr, -1, -1, 0, 3.0, 0.0, 4);
  vec_rec_axpby(rec::D, rec::test::A, nullptr, -1, -1, 0, 3.0, 0.0, 4);
  const Mat D = ref::get(rec::D, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(D[i], A[i] * 3.0) << i;
  double m1 = 0, m2 = 0;
  vec_rec_max_abs(rec::test::A, &m1, 0, 6);
  vec_rec_max_abs(rec::test::A, &m2, -1, 6);
  double r1 = 0, r2 = 0;
  for (int i = 0; i < 6; ++i) r1 = std::max(r1, std::fabs(A[i]));
  for (int i = 6; i < 12; ++i) r2 = std::max(r2, std::fabs(A[i]));
  EXPECT_EQ(m1, r1);
  EXPECT_EQ(m2, r2);
}

TEST_F(RecordVectorOps, ComplexCombination) {
  const int n = 7;
  Mat A = ref::random_values(2 * (n + 1), 5, -3.0, 3.0);
  const Mat B = ref::random_values(2 * (n + 2), 6, -3.0, 3.0);
  A[4] = kQuietNaN; // real part of complex element 2
  ref::put(rec::test::A, A);
  ref::put(rec::test::B, B);
  // a = 1, b = 0: a bit-for-bit copy of the range (no multiplication).
  vec_rec_caxpby(rec::qm_C, rec::test::A, nullptr, 0, 1, 0, 1.0, 0.0, n);
  const Mat C = ref::get(rec::qm_C, 2 * n);
  EXPECT_EQ(std::memcmp(C.data(), A.data() + 2, C.size() * 8), 0);
  // a = 0 does not read A; general real factors combine both parts.
  vec_rec_caxpby(rec::qm_C, nullptr, rec::test::B, 0, 0, 2, 0.0, -1.5, n);
  Mat D = ref::get(rec::qm_C, 2 * n);
  for (int i = 0; i < 2 * n; ++i) EXPECT_EQ(D[i], -1.5 * B[4 + i]) << i;
  vec_rec_caxpby(rec::qm_C, rec::test::A, rec::test::B, 0, 1, 2, 2.0, 0.5, n);
  D = ref::get(rec::qm_C, 2 * n);
  for (int k = 0; k < n; ++k) {
    // Complex products with the real factors (f, 0), as plain formulas.
    const double ar = A[2 + 2 * k], ai = A[3 + 2 * k], br = B[4 + 2 * k], bi = B[5 + 2 * k];
    const double re = (2.0 * ar - 0.0 * ai) + (0.5 * br - 0.0 * bi);
    const double im = (2.0 * ai + 0.0 * ar) + (0.5 * bi + 0.0 * br);
    EXPECT_TRUE(same(D[2 * k], re)) << k << ": " << D[2 * k] << " vs " << re;
    EXPECT_TRUE(same(D[2 * k + 1], im)) << k << ": " << D[2 * k + 1] << " vs " << im;
  }
  // (0, 0) fill for a = 0 and b = 0.
  vec_rec_caxpby(rec::qm_C, nullptr, nullptr, 0, 0, 0, -0.0, 0.0, n);
  for (double z : ref::get(rec::qm_C, 2 * n)) EXPECT_TRUE(same(z, 0.0));
}

TEST_F(RecordVectorOps, DotAndMaxAbs) {
  for (const int n : {0, 1, 5, 33}) {
    const Mat A = ref::random_values(n + 1, 10u + n), B = ref::random_values(n + 2, 20u + n);
    ref::put(rec::test::A, A.empty() ? Mat{0.0} : A);
    ref::put(rec::test::B, B);
    double d = -1.0, m = -1.0;
    vec_rec_dot(rec::test::A, rec::test::B, &d, 1, 2, n);
    vec_rec_max_abs(rec::test::B, &m, 1, n);
    // The kernel's own value on the same ranges, and a plain loop.
    EXPECT_EQ(d, vec_dot(A.data() + 1, B.data() + 2, n));
    long double s = 0;
    double mx = 0;
    for (int i = 0; i < n; ++i) {
      s += static_cast<long double>(A[1 + i]) * B[2 + i];
      mx = std::max(mx, std::fabs(B[1 + i]));
    }
    EXPECT_NEAR(d, static_cast<double>(s), 1e-14);
    EXPECT_EQ(m, mx);
    rec_free(rec::test::B);
    rec_free(rec::test::A);
  }
}

TEST_F(RecordVectorOps, StoreAndMemoryFailuresStopTheRun) {
  auto r = test::run_in_child([] {
    ref::put(rec::test::B, {1.0});
    vec_rec_axpby(rec::D, rec::test::nothere, rec::test::B, 0, 0, 0, 1.0, 1.0, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("read 'nothere'"), std::string::npos) << r.out;
  r = test::run_in_child([] {
    ref::put(rec::test::A, Mat(4, 1.0));
    double d = 0;
    vec_rec_dot(rec::test::A, rec::test::A, &d, 0, 0, 5); // one element past the end
  });
  EXPECT_EQ(r.status, 1);
  r = test::run_in_child([] {
    double m = 0;
    vec_rec_max_abs(rec::test::A, &m, 0, 2 << 20); // 16 MiB of work space
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("we need"), std::string::npos) << r.out;
}

} // namespace
}  // namespace record_vector_ops_test
} // namespace talvero
