#include "numeric/linear_algebra/matrix_multiply.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "storage_code_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvero::detail {
// The portable build of the tile kernel (defined next to the fast one).
void mat_mult_tile_kernel_portable(const double* Ap, const double* Bp, double* Ct, int xt, int kp,
                                   int yt);
} // namespace talvero::detail

namespace talvero {
namespace matrix_multiply_test {
namespace {

using test::bits;
using test::element;
using test::random_values;
using test::stored_length;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kTile = 64;
const int kAllCodes[] = {1, -1, 0, 2, -2, 3, -3};
const int kDenseCodes[] = {1, -1};

bool packed(int code) { return code != 1 && code != -1; }

// op(M) as a dense matrix: element (r, c) at r*cols + c (row-major).
std::vector<double> dense_op(const std::vector<double>& M, int code, int rows, int cols) {
  std::vector<double> D(std::size_t(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      D[std::size_t(r) * cols + c] = element(M.data(), code, rows, cols, r, c);
  return D;
}

// beta*C + alpha*op(A)*op(B) element by element, summed in the kernel's
// prescribed order: C scaled by beta (0 writes 0), then per summation tile
// of 64 (increasing) one dot product of the alpha-scaled, zero-padded A row
// with the padded B column in four lanes over s mod 4, combined as
// (S0 + S2) + (S1 + S3) and added with one addition.
struct OrderedProduct {
  int m, k, n;
  double alpha, beta;
  std::vector<double> a; // alpha*op(A), row-major m x k (alpha = 1 leaves it)
  std::vector<double> b; // op(B) transposed: column j at j*k

  OrderedProduct(const std::vector<double>& opA, const std::vector<double>& opB, int m_, int k_,
                 int n_, double alpha_, double beta_)
      : m(m_), k(k_), n(n_), alpha(alpha_), beta(beta_), a(opA), b(std::size_t(k_) * n_) {
    for (double& x : a) x = x * alpha;
    for (int s = 0; s < k; ++s)
      for (int j = 0; j < n; ++j) b[std::size_t(j) * k + s] = opB[std::size_t(s) * n + j];
  }

  double operator()(int i, int j, double c_old) const {
    double c = beta == 0.0 ? 0.0 : c_old * beta;
    if (alpha == 0.0) return c;
    const double pad = 0.0 * alpha; // the padding is scaled with the panel
    for (int k0 = 0; k0 < k; k0 += kTile) {
      const int kt = std::min(kTile, k - k0), kp = (kt + 3) / 4 * 4;
      double S[4] = {0.0, 0.0, 0.0, 0.0};
      for (int s = 0; s < kp; ++s) {
        const double av = s < kt ? a[std::size_t(i) * k + k0 + s] : (alpha == 1.0 ? 0.0 : pad);
        const double bv = s < kt ? b[std::size_t(j) * k + k0 + s] : 0.0;
        S[s % 4] += av * bv;
      }
      c += (S[0] + S[2]) + (S[1] + S[3]);
    }
    return c;
  }
};

// The array that C of code codeC holds after the product. Packed C: tiles on
// and above the diagonal are formed; in a diagonal tile the element below the
// diagonal is the one stored.
std::vector<double> expected_result(const OrderedProduct& P, const std::vector<double>& C,
                                    int codeC) {
  const int m = P.m, n = P.n;
  std::vector<double> out(C.size());
  if (!packed(codeC)) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        const double v = P(i, j, element(C.data(), codeC, m, n, i, j));
        out[codeC == 1 ? i + std::size_t(j) * m : j + std::size_t(i) * n] = v;
      }
    return out;
  }
  const bool strict = codeC == 3 || codeC == -3;
  const double sign = codeC < 0 ? -1.0 : 1.0;
  for (int q = 0; q < n; ++q)
    for (int p = 0; p <= q; ++p) {
      if (p == q) {
        if (codeC == 0) out[test::packed_slot(p, p)] = P(p, p, element(C.data(), 0, n, n, p, p));
        if (codeC == 2 || codeC == -2) out[test::packed_slot(p, p)] = 0.0;
        continue;
      }
      const std::int64_t slot = strict ? test::strict_slot(p, q) : test::packed_slot(p, q);
      if (p / kTile != q / kTile) {
        const double v = P(p, q, element(C.data(), codeC, n, n, p, q));
        out[slot] = codeC == 0 ? v : sign * v;
      } else {
        const double v = P(q, p, element(C.data(), codeC, n, n, q, p));
        out[slot] = codeC == 0 ? v : -sign * v;
      }
    }
  return out;
}

std::string case_label(int m, int k, int n, int a, int b, int c) {
  return "m,k,n=" + std::to_string(m) + "," + std::to_string(k) + "," + std::to_string(n) +
         " codes " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
}

// Every code combination on every shape with m, k, n from the size list:
// bit for bit equal to the prescribed summation order, and (for a dense C)
// within rounding of a long double product.
class MatMultBlockedShapes : public ::testing::TestWithParam<int> {};

TEST_P(MatMultBlockedShapes, EveryCodeCombinationMatchesTheReference) {
  const int sizes[] = {1, 3, 63, 64, 65, 129};
  const int m = GetParam();
  const double alpha = -0.7, beta = 1.3;
  for (int k : sizes)
    for (int n : sizes) {
      for (int codeA : (m == k ? std::vector<int>(std::begin(kAllCodes), std::end(kAllCodes))
                               : std::vector<int>(std::begin(kDenseCodes), std::end(kDenseCodes))))
        for (int codeB :
             (k == n ? std::vector<int>(std::begin(kAllCodes), std::end(kAllCodes))
                     : std::vector<int>(std::begin(kDenseCodes), std::end(kDenseCodes)))) {
          const std::vector<double> A =
              random_values(stored_length(codeA, m, k), 1000 + 7 * m + codeA);
          const std::vector<double> B =
              random_values(stored_length(codeB, k, n), 2000 + 5 * n + codeB);
          const std::vector<double> opA = dense_op(A, codeA, m, k), opB = dense_op(B, codeB, k, n);
          const OrderedProduct P(opA, opB, m, k, n, alpha, beta);
          for (int codeC :
               (m == n ? std::vector<int>(std::begin(kAllCodes), std::end(kAllCodes))
                       : std::vector<int>(std::begin(kDenseCodes), std::end(kDenseCodes)))) {
            SCOPED_TRACE(case_label(m, k, n, codeA, codeB, codeC));
            const std::vector<double> C0 = random_values(stored_length(codeC, m, n), 3000 + codeC);
            std::vector<double> C = C0;
            mat_mult_blocked(A.data(), B.data(), C.data(), m, k, n, alpha, beta, codeA, codeB,
                             codeC);
            const std::vector<double> expect = expected_result(P, C0, codeC);
            for (std::size_t t = 0; t < C.size(); ++t)
              ASSERT_EQ(bits(C[t]), bits(expect[t])) << "slot " << t;
            if (codeC != 1) continue;
            // The ordered sum is a product: compare with long double sums.
            for (int j = 0; j < n; ++j)
              for (int i = 0; i < m; ++i) {
                long double s = 0.0L, mag = 0.0L;
                for (int x = 0; x < k; ++x) {
                  const long double p =
                      (long double)opA[std::size_t(i) * k + x] * opB[std::size_t(x) * n + j];
                  s += p;
                  mag += std::fabs((double)p);
                }
                const long double want = (long double)beta * C0[i + std::size_t(j) * m] + alpha * s;
                const double tol =
                    1e-15 * (k + 8) * double(std::fabs(alpha) * mag + std::fabs(beta) + 1.0);
                ASSERT_NEAR(C[i + std::size_t(j) * m], double(want), tol)
                    << "(" << i << "," << j << ")";
              }
          }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RowCounts, MatMultBlockedShapes, ::testing::Values(1, 3, 63, 64, 65, 129));

// Thin products read a plain B (one row tile) and a transposed A with
// alpha = 1 (one column tile) in place wherever a summation tile needs no
// padding; tiles that do are packed. Thresholds, padded last tiles and
// both operands in place at once, against the prescribed order.
TEST(MatMultBlocked, ThinProductsReadingOperandsInPlace) {
  struct Case {
    int m, k, n, codeA, codeB, codeC;
    double alpha;
  };
  const Case cases[] = {{10, 380, 380, 1, 1, 1, 1.0},  {380, 380, 10, -1, -1, 1, 1.0},
                        {10, 132, 10, -1, 1, 1, 1.0},  {64, 65, 64, -1, 1, -1, 1.0},
                        {65, 68, 65, -1, 1, 1, 1.0},   {7, 12, 100, -1, 1, 1, 0.5},
                        {20, 70, 9, -1, -1, 1, 1.0},   {3, 64, 5, 1, 1, 1, -2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(case_label(c.m, c.k, c.n, c.codeA, c.codeB, c.codeC));
    const std::vector<double> A = random_values(std::size_t(c.m) * c.k, 51 + c.m);
    const std::vector<double> B = random_values(std::size_t(c.k) * c.n, 61 + c.n);
    const OrderedProduct P(dense_op(A, c.codeA, c.m, c.k), dense_op(B, c.codeB, c.k, c.n), c.m,
                           c.k, c.n, c.alpha, 0.75);
    const std::vector<double> C0 = random_values(std::size_t(c.m) * c.n, 71);
    std::vector<double> C = C0;
    mat_mult_blocked(A.data(), B.data(), C.data(), c.m, c.k, c.n, c.alpha, 0.75, c.codeA, c.codeB,
                     c.codeC);
    const std::vector<double> expect = expected_result(P, C0, c.codeC);
    for (std::size_t t = 0; t < C.size(); ++t)
      ASSERT_EQ(bits(C[t]), bits(expect[t])) << "slot " << t;
  }
}

// Products of a few elements (the pair blocks of the NDDO integrals, 2 x 2
// and up) skip the panels: the same bits as the prescribed order for every
// dense code combination, with and without scaling, and just above the
// size where the panels take over.
TEST(MatMultBlocked, SmallProductsKeepTheKernelsOrder) {
  struct Case {
    int m, k, n;
    double alpha, beta;
  };
  const Case cases[] = {{2, 2, 2, 1.0, 0.0}, {2, 2, 2, -1.0, 1.0}, {1, 5, 2, 0.5, 0.75},
                        {4, 7, 3, 1.0, 1.0}, {8, 8, 8, -2.0, 0.0}, {3, 64, 2, 1.0, -0.5},
                        {8, 9, 8, 1.0, 0.75}, {5, 4, 5, -1.0, 0.0}};
  for (const Case& c : cases)
    for (int codeA : kDenseCodes)
      for (int codeB : kDenseCodes) {
        SCOPED_TRACE(case_label(c.m, c.k, c.n, codeA, codeB, 1));
        const std::vector<double> A = random_values(std::size_t(c.m) * c.k, 81 + c.k);
        const std::vector<double> B = random_values(std::size_t(c.k) * c.n, 91 + c.m);
        const OrderedProduct P(dense_op(A, codeA, c.m, c.k), dense_op(B, codeB, c.k, c.n), c.m,
                               c.k, c.n, c.alpha, c.beta);
        const std::vector<double> C0 = random_values(std::size_t(c.m) * c.n, 97);
        std::vector<double> C = C0;
        mat_mult_blocked(A.data(), B.data(), C.data(), c.m, c.k, c.n, c.alpha, c.beta, codeA,
                         codeB, 1);
        const std::vector<double> expect = expected_result(P, C0, 1);
        for (std::size_t t = 0; t < C.size(); ++t)
          ASSERT_EQ(bits(C[t]), bits(expect[t])) << "slot " << t;
      }
}

// Summation indices beyond one batch of cached A panels: each C tile is
// gathered and scattered once per batch, which must not change any stored
// value (diagonal tiles of packed codes included).
TEST(MatMultBlocked, LongSummationKeepsTheOrderForEveryCCode) {
  const int m = 70, k = 300, n = 70;
  const std::vector<double> A = random_values(m * k, 41), B = random_values(k * n, 42);
  const OrderedProduct P(dense_op(A, 1, m, k), dense_op(B, -1, k, n), m, k, n, 1.0, -0.5);
  for (int codeC : kAllCodes) {
    SCOPED_TRACE("codeC " + std::to_string(codeC));
    const std::vector<double> C0 = random_values(stored_length(codeC, m, n), 43 + codeC);
    std::vector<double> C = C0;
    mat_mult_blocked(A.data(), B.data(), C.data(), m, k, n, 1.0, -0.5, 1, -1, codeC);
    const std::vector<double> expect = expected_result(P, C0, codeC);
    for (std::size_t t = 0; t < C.size(); ++t)
      ASSERT_EQ(bits(C[t]), bits(expect[t])) << "slot " << t;
  }
}

TEST(MatMultBlocked, BetaZeroReplacesNaN) {
  const int m = 70, k = 9, n = 70;
  const std::vector<double> A = random_values(m * k, 5), B = random_values(k * n, 6);
  for (int codeC : {1, -1, 0, 2, 3}) {
    SCOPED_TRACE("codeC " + std::to_string(codeC));
    std::vector<double> C(stored_length(codeC, m, n), kNaN), Z(C.size(), 0.0);
    mat_mult_blocked(A.data(), B.data(), C.data(), m, k, n, 0.5, 0.0, 1, 1, codeC);
    mat_mult_blocked(A.data(), B.data(), Z.data(), m, k, n, 0.5, 0.0, 1, 1, codeC);
    for (std::size_t t = 0; t < C.size(); ++t) {
      ASSERT_FALSE(std::isnan(C[t]));
      ASSERT_EQ(bits(C[t]), bits(Z[t]));
    }
  }
}

TEST(MatMultBlocked, AlphaZeroOnlyScalesAndReadsNoOperand) {
  const int m = 5, k = 7, n = 6;
  const std::vector<double> C0 = random_values(m * n, 8);
  std::vector<double> C = C0;
  mat_mult_blocked(nullptr, nullptr, C.data(), m, k, n, 0.0, 2.5, 1, 1, 1);
  for (int t = 0; t < m * n; ++t) EXPECT_EQ(bits(C[t]), bits(C0[t] * 2.5));
  std::vector<double> P(n * (n + 1) / 2, kNaN);
  mat_mult_blocked(nullptr, nullptr, P.data(), n, k, n, -0.0, 0.0, 0, 0, 0);
  for (double x : P) EXPECT_EQ(bits(x), bits(0.0));
}

TEST(MatMultBlocked, EmptyShapesOnlyScale) {
  // k = 0: C = beta*C, operands never read.
  std::vector<double> C = {1.0, 2.0, 3.0, 4.0};
  mat_mult_blocked(nullptr, nullptr, C.data(), 2, 0, 2, 1.0, 3.0, 1, 1, 1);
  EXPECT_EQ(C, (std::vector<double>{3.0, 6.0, 9.0, 12.0}));
  // m = 0 or n = 0 with a dense C: nothing to scale, nothing touched.
  mat_mult_blocked(nullptr, nullptr, C.data(), 0, 4, 2, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(nullptr, nullptr, C.data(), 2, 4, 0, 1.0, 0.0, 1, -1, -1);
  EXPECT_EQ(C, (std::vector<double>{3.0, 6.0, 9.0, 12.0}));
  // A packed C of order n is scaled over its stored length even with m = 0.
  std::vector<double> P = {1.0, 2.0, 3.0, 99.0};
  mat_mult_blocked(nullptr, nullptr, P.data(), 0, 4, 2, 1.0, 2.0, 1, 1, 0);
  EXPECT_EQ(P, (std::vector<double>{2.0, 4.0, 6.0, 99.0}));
}

// X*X^T into a packed C equals the packed dense product bit for bit: tiles
// above the diagonal hold (p, q), diagonal tiles the mirror (q, p), and both
// are the same dot product.
TEST(MatMultBlocked, GramMatrixIntoPackedStorage) {
  const int m = 130, k = 70;
  const std::vector<double> X = random_values(m * k, 12);
  std::vector<double> D(m * m), S(m * (m + 1) / 2, kNaN);
  mat_mult_blocked(X.data(), X.data(), D.data(), m, k, m, 1.0, 0.0, 1, -1, 1);
  mat_mult_blocked(X.data(), X.data(), S.data(), m, k, m, 1.0, 0.0, 1, -1, 0);
  for (int q = 0; q < m; ++q)
    for (int p = 0; p <= q; ++p) {
      ASSERT_EQ(bits(S[test::packed_slot(p, q)]), bits(D[p + std::size_t(q) * m])) << p << "," << q;
      ASSERT_EQ(bits(D[p + std::size_t(q) * m]), bits(D[q + std::size_t(p) * m]));
    }
}

TEST(MatMultBlocked, TransposedTimesPlainGivesSymmetricAtA) {
  const int k = 67, m = 66;
  const std::vector<double> A = random_values(k * m, 13); // stored k x m
  std::vector<double> C(m * m);
  mat_mult_blocked(A.data(), A.data(), C.data(), m, k, m, 1.0, 0.0, -1, 1, 1);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      double want = 0.0;
      for (int s = 0; s < k; ++s) want += A[s + std::size_t(i) * k] * A[s + std::size_t(j) * k];
      ASSERT_NEAR(C[i + std::size_t(j) * m], want, 1e-12);
      ASSERT_EQ(bits(C[i + std::size_t(j) * m]), bits(C[j + std::size_t(i) * m]));
    }
}

TEST(MatMultBlocked, PackedAntisymmetricOperandEqualsItsUnpackedForm) {
  const int n = 75, cols = 40;
  const std::vector<double> K = random_values(n * (n + 1) / 2, 14), B = random_values(n * cols, 15);
  std::vector<double> full(n * n);
  mat_block_copy(const_cast<double*>(K.data()), full.data(), n, n, 2, 0, 0, n, n, 1);
  std::vector<double> C1(n * cols), C2(n * cols);
  mat_mult_blocked(K.data(), B.data(), C1.data(), n, n, cols, 0.3, 0.0, 2, 1, 1);
  mat_mult_blocked(full.data(), B.data(), C2.data(), n, n, cols, 0.3, 0.0, 1, 1, 1);
  for (std::size_t t = 0; t < C1.size(); ++t) ASSERT_EQ(bits(C1[t]), bits(C2[t]));
}

TEST(MatMultBlocked, RepeatsBitForBit) {
  const int m = 200, k = 300, n = 150;
  const std::vector<double> A = random_values(m * k, 16), B = random_values(k * n, 17);
  const std::vector<double> C0 = random_values(m * n, 18);
  std::vector<double> C1 = C0, C2 = C0;
  mat_mult_blocked(A.data(), B.data(), C1.data(), m, k, n, 1.1, 0.9, 1, 1, 1);
  mat_mult_blocked(A.data(), B.data(), C2.data(), m, k, n, 1.1, 0.9, 1, 1, 1);
  for (std::size_t t = 0; t < C1.size(); ++t) ASSERT_EQ(bits(C1[t]), bits(C2[t]));
}

// The tile kernel adds one vec_dot_pad4 per element, in both of its builds.
TEST(MatMultTileKernel, EachElementIsOneFourLaneDotProduct) {
  struct Case {
    int xt, kp, yt;
  };
  const Case cases[] = {{64, 64, 64}, {13, 20, 7}, {1, 4, 1},    {9, 5, 10},
                        {8, 3, 3},    {5, 1, 2},   {64, 36, 61}, {0, 8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.xt) + "x" + std::to_string(c.kp) + "x" + std::to_string(c.yt));
    // Rows start kp apart; a row whose length is not a multiple of 4 is read
    // on into the next group of four, as vec_dot_pad4 reads it.
    const std::vector<double> Ap = random_values(std::max(1, c.xt) * c.kp + 4, 21);
    const std::vector<double> Bp = random_values(c.yt * c.kp + 4, 22);
    const std::vector<double> C0 = random_values(std::max(1, c.xt * c.yt), 23);
    std::vector<double> fast = C0, portable = C0, want = C0;
    mat_mult_tile_kernel(Ap.data(), Bp.data(), fast.data(), c.xt, c.kp, c.yt);
    detail::mat_mult_tile_kernel_portable(Ap.data(), Bp.data(), portable.data(), c.xt, c.kp, c.yt);
    for (int y = 0; y < c.yt; ++y)
      for (int x = 0; x < c.xt; ++x)
        want[x + y * c.xt] += vec_dot_pad4(Ap.data() + x * c.kp, Bp.data() + y * c.kp, c.kp);
    for (std::size_t t = 0; t < want.size(); ++t) {
      ASSERT_EQ(bits(fast[t]), bits(want[t])) << t;
      ASSERT_EQ(bits(portable[t]), bits(want[t])) << t;
    }
  }
}

TEST(MatPackPanel, PanelRowsAreColumnsOfTheOperand) {
  struct Case {
    int code, K, X, k0, x0, kt, xt, kp;
  };
  const Case cases[] = {{1, 70, 50, 3, 5, 61, 40, 64},   {-1, 70, 50, 64, 0, 6, 50, 8},
                        {0, 90, 90, 10, 60, 13, 30, 16}, {2, 90, 90, 64, 0, 26, 64, 28},
                        {-2, 90, 90, 0, 64, 64, 26, 64}, {3, 90, 90, 20, 20, 9, 9, 12},
                        {-3, 90, 90, 5, 40, 1, 7, 4},    {0, 90, 90, 0, 0, 90, 1, 92},
                        {1, 70, 50, 3, 5, 7, 9, 8},      {-1, 70, 50, 3, 1, 7, 9, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    const std::vector<double> M = random_values(stored_length(c.code, c.K, c.X), 31 + c.code);
    std::vector<double> panel(c.xt * c.kp, kNaN);
    mat_pack_panel(M.data(), panel.data(), c.K, c.X, c.code, c.k0, c.x0, c.kt, c.xt, c.kp);
    for (int r = 0; r < c.xt; ++r)
      for (int s = 0; s < c.kp; ++s) {
        const double want =
            s < c.kt ? element(M.data(), c.code, c.K, c.X, c.k0 + s, c.x0 + r) : 0.0;
        ASSERT_EQ(bits(panel[r * c.kp + s]), bits(want)) << r << "," << s;
      }
  }
}

} // namespace
}  // namespace matrix_multiply_test
} // namespace talvero
