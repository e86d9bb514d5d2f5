/*
 * Compares the trace and transpose routines with plain double loops on random matrices of several
 * sizes. Packed operands are expanded to dense column-major form first, so one naive sum serves as
 * reference for both storage forms. Hand-made cases then cover results known in closed form and
 * arguments that must give 0. The last test goes through the scratch store: it writes two series
 * of packed matrices as records, has one matrix traced against the other series, and needs the
 * runtime set up beforehand.
 */
#include "numeric/linear_algebra/traces.hpp"

#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace talvero {
namespace traces_test {
namespace {

using Vec = std::vector<double>;
using test::random_vec;

// Offset of row p in packed storage, and also the element count of a packed matrix of order p:
// tri(3) = 6 is both where row 3 starts and the size of a 3 x 3 matrix.
std::size_t tri(std::size_t p) { return p * (p + 1) / 2; }

// Dense column-major n x n matrix of a packed symmetric one.
Vec unpack(const Vec& P, int n) {
  Vec D(static_cast<std::size_t>(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) D[p + q * n] = D[q + p * n] = P[tri(p) + q];
  return D;
}

// Tr(A B) of dense column-major matrices, the plain double sum.
double naive_trace_product(const Vec& A, const Vec& B, int n) {
  // The second factor is read at (q, p), not (p, q), so the sum is also right for operands that
  // are not symmetric.
  double s = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) s += A[p + q * n] * B[q + p * n];
  return s;
}

TEST(MatTrace, DenseAndPackedMatchNaiveSums) {
  // With n = 0 both vectors are empty and the expected trace is 0.
  for (int n : {0, 1, 5, 70}) {
    const Vec D = random_vec(static_cast<std::size_t>(n) * n, 3 + n);
    const Vec P = random_vec(tri(n), 5 + n);
    double wd = 0.0, wp = 0.0;
    for (int p = 0; p < n; ++p) wd += D[p + p * n], wp += P[tri(p) + p];
    // The last argument selects the storage: 1 for dense, 0 for packed. Equality is exact, so the
    // routine's summation must round just as this ascending loop does.
    EXPECT_EQ(mat_trace(D.data(), n, 1), wd) << n;
    EXPECT_EQ(mat_trace(P.data(), n, 0), wp) << n;
  }
  // A negative order must return 0 before the null pointer is read.
  EXPECT_EQ(mat_trace(nullptr, -3, 1), 0.0);
}

TEST(MatTraceProduct, EveryCodePairMatchesNaiveSum) {
  struct Pair {
    int ca, cb;
  };
  // The pair (1, 0) is left out because it is unsupported; ClosedFormCases checks that it gives 0.
  for (Pair c : {Pair{0, 0}, Pair{0, 1}, Pair{1, 1}})
    for (int n : {1, 2, 7, 64, 65, 130}) {
      const unsigned seed = 100 * c.ca + 10 * c.cb + n;
      // Non-symmetric dense operands: the dense B of (0, 1) must be read
      // both ways.
      const Vec A = c.ca == 0 ? random_vec(tri(n), seed) : random_vec(std::size_t(n) * n, seed);
      const Vec B = c.cb == 0 ? random_vec(tri(n), seed + 7) : random_vec(std::size_t(n) * n, seed + 7);
      const Vec Ad = c.ca == 0 ? unpack(A, n) : A;
      const Vec Bd = c.cb == 0 ? unpack(B, n) : B;
      const double want = naive_trace_product(Ad, Bd, n);
      const double got = mat_trace_product(A.data(), B.data(), n, c.ca, c.cb);
      // The tolerance grows with the n * n terms of the sum; for n = 130 it is 1.69e-8.
      EXPECT_NEAR(got, want, 1e-12 * n * n) << c.ca << c.cb << " n=" << n;
    }
}

TEST(MatTraceProduct, ClosedFormCases) {
  // Packed identities: n.
  for (int n : {1, 3, 100}) {
    Vec I(tri(n), 0.0);
    for (int p = 0; p < n; ++p) I[tri(p) + p] = 1.0;
    EXPECT_EQ(mat_trace_product(I.data(), I.data(), n, 0, 0), n);
  }
  const double a = 1.5, b = -2.25;
  // At order 1 there is only a diagonal element, which must count once and not twice like an
  // off-diagonal one: the result is -3.375.
  EXPECT_EQ(mat_trace_product(&a, &b, 1, 0, 0), a * b);

  // Dense non-symmetric 2 x 2 (column-major): A = [1 2; 3 4], B = [5 6; 7 8].
  // Tr(AB) = 19 + 50 = 69; the element-wise sum would be 70.
  const Vec A{1, 3, 2, 4}, B{5, 7, 6, 8};
  EXPECT_EQ(mat_trace_product(A.data(), B.data(), 2, 1, 1), 69.0);

  // Packed symmetric with dense antisymmetric: exactly 0.
  const int n = 9;
  const Vec S = random_vec(tri(n), 11);
  Vec K = random_vec(std::size_t(n) * n, 12);
  // Each upper element becomes the exact negative of its mirror, so every pair K(p,q) + K(q,p)
  // cancels without rounding and the trace can be compared with 0 exactly.
  for (int p = 0; p < n; ++p) {
    K[p + p * n] = 0.0;
    for (int q = 0; q < p; ++q) K[q + p * n] = -K[p + q * n];
  }
  EXPECT_EQ(mat_trace_product(S.data(), K.data(), n, 0, 1), 0.0);

  // n <= 0 and unsupported code pairs give 0.
  EXPECT_EQ(mat_trace_product(nullptr, nullptr, 0, 1, 1), 0.0);
  // Both arrays have the full size for order 3 (9 dense, 6 packed), so the zeros below come from
  // the codes and not from the data.
  const Vec D = random_vec(9, 13), P = random_vec(6, 14);
  EXPECT_EQ(mat_trace_product(D.data(), P.data(), 3, 1, 0), 0.0);
  EXPECT_EQ(mat_trace_product(D.data(), D.data(), 3, -1, 1), 0.0);
}

TEST(MatTransposeCombine, MatchesReferenceSeparateAndInPlace) {
  struct Coef {
    double b, c;
  };
  for (Coef k : {Coef{0.5, 0.5}, Coef{0.5, -0.5}, Coef{1, 1}, Coef{0, 1}, Coef{2, -3}})
    for (int n : {1, 5, 33, 70}) {
      const Vec A0 = random_vec(std::size_t(n) * n, 20 + n);
      const Vec B0 = random_vec(std::size_t(n) * n, 40 + n);
      // Reference for A := b A + c B^T. For b = 0 the old A does not enter at all, not even
      // multiplied by zero.
      auto ref = [&](const Vec& A, const Vec& B) {
        Vec R(A.size());
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            R[i + j * n] = k.b != 0.0 ? k.b * A[i + j * n] + k.c * B[j + i * n] : k.c * B[j + i * n];
        return R;
      };
      Vec A = A0;
      mat_transpose_combine(A.data(), B0.data(), n, k.b, k.c);
      EXPECT_EQ(A, ref(A0, B0)) << "b=" << k.b << " c=" << k.c << " n=" << n;
      // With one buffer as both operands, elements (i, j) and (j, i) each need the other's old
      // value, so both must be read before either is written. The reference works from the
      // untouched A0.
      Vec S = A0;
      mat_transpose_combine(S.data(), S.data(), n, k.b, k.c);
      EXPECT_EQ(S, ref(A0, A0)) << "in place, b=" << k.b << " c=" << k.c << " n=" << n;
    }
}

TEST(MatTransposeCombine, SymmetrisesAndIgnoresOldAWhenBIsZero) {
  const int n = 37;
  Vec A = random_vec(std::size_t(n) * n, 7);
  mat_transpose_combine(A.data(), A.data(), n, 1.0, 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(A[i + j * n], A[j + i * n]);

  const Vec B = random_vec(std::size_t(n) * n, 8);
  // Zero times NaN or infinity is NaN, so a single read of the old contents that enters the result
  // would make the comparison fail.
  Vec N(std::size_t(n) * n, std::numeric_limits<double>::quiet_NaN());
  N[3] = std::numeric_limits<double>::infinity();
  mat_transpose_combine(N.data(), B.data(), n, 0.0, -2.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(N[i + j * n], -2.0 * B[j + i * n]);
}

class MatRecTraceProducts : public ::testing::Test {
 protected:
  // Runs before each TEST_F body, ahead of the record writes and the memory query there.
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(MatRecTraceProducts, TracesOfOneStoredMatrixWithASeries) {
  const int n = 11, na = 3, nb = 4;
  const std::size_t s = tri(n);
  const Vec A = random_vec(na * s, 1), B = random_vec(nb * s, 2);
  rec_write(rec::test::trA, 0, A.data(), static_cast<std::int64_t>(A.size() * 8));
  rec_write(rec::test::trB, 0, B.data(), static_cast<std::int64_t>(B.size() * 8));
  // Reads the free amount of the memory stack; equal values before and after the call show that
  // the routine gave back its work space.
  auto bytes_left = [] {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    return left;
  };
  const std::int64_t free_before = bytes_left();

  // The index counts from zero: matrix 2 is the last of three and starts at double 2 * 66 = 132 of
  // the record.
  const int k = 2;
  const Vec Ak = unpack(Vec(A.begin() + k * s, A.begin() + (k + 1) * s), n);
  // The extra last slot must keep -7, which catches a write past nb results.
  Vec out(nb + 1, -7.0);
  mat_rec_trace_products(rec::test::trA, rec::test::trB, out.data(), k, nb, n);
  for (int i = 0; i < nb; ++i) {
    const Vec Bi = unpack(Vec(B.begin() + i * s, B.begin() + (i + 1) * s), n);
    EXPECT_NEAR(out[i], naive_trace_product(Ak, Bi, n), 1e-13 * n * n) << i;
  }
  EXPECT_EQ(out[nb], -7.0);
  EXPECT_EQ(bytes_left(), free_before);

  // A worker process returns at once.
  Vec untouched(nb, -7.0);
  // The flag is global state, so it is set back right after the call, before the check and before
  // later tests can see it.
  run_state.master = 0;
  mat_rec_trace_products(rec::test::trA, rec::test::trB, untouched.data(), k, nb, n);
  run_state.master = 1;
  EXPECT_EQ(untouched, Vec(nb, -7.0));

  rec_free(rec::test::trB);
  rec_free(rec::test::trA);
}

} // namespace
}  // namespace traces_test
} // namespace talvero
