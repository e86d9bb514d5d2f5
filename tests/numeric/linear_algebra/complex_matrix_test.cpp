#include "numeric/linear_algebra/complex_matrix.hpp"

#include "numeric/kernels/complex_vector.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace talvero::detail {
// The build of the tile kernel for processors without AVX.
void mat_cmult_tile_kernel_portable(const double* At, const double* Bt, double* Ct, int t, int u,
                                    int o);
} // namespace talvero::detail

namespace talvero {
namespace complex_matrix_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;
using test::random_cvec;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }
const double* raw(const cvec& v) { return reinterpret_cast<const double*>(v.data()); }

std::int64_t packed_slot(std::int64_t i, std::int64_t j) { return j * (j + 1) / 2 + i; } // i <= j

// Complex elements an operand of the given code holds for rows x cols.
std::int64_t stored_count(int code, int rows, int cols) {
  return code == 0 ? std::int64_t{rows} * (rows + 1) / 2 : std::int64_t{rows} * cols;
}

// Element (i, j) of op(M) for an operand of rows x cols, written from the
// storage code table.
cd op_element(const cvec& M, int code, int rows, int cols, int i, int j) {
  switch (code) {
  case 1:
    return M[i + std::int64_t{j} * rows];
  case -1:
    return std::conj(M[j + std::int64_t{i} * cols]);
  default:
    return i <= j ? M[packed_slot(i, j)] : std::conj(M[packed_slot(j, i)]);
  }
}

// A random operand; packed ones are Hermitian (real diagonal).
cvec operand(std::mt19937_64& rng, int code, int rows, int cols) {
  cvec M = random_cvec(rng, stored_count(code, rows, cols));
  if (code == 0)
    for (int i = 0; i < rows; ++i) M[packed_slot(i, i)] = M[packed_slot(i, i)].real();
  return M;
}

void expect_close(cd got, cd want, double tol, const std::string& what) {
  if (!(std::abs(got - want) <= tol * (1 + std::abs(want))))
    ADD_FAILURE() << what << ": " << got << " expected " << want;
}

// Blocked product against the naive triple loop for every combination of the
// codes 1, -1, 0 of A, B and C, over sizes with full and partial tiles.
TEST(ComplexMatrix, BlockedProductMatchesTripleLoop) {
  std::mt19937_64 rng(31);
  struct Size {
    int m, k, n;
  };
  const Size sizes[] = {{33, 33, 33}, {1, 1, 1},    {64, 64, 64}, {65, 65, 65},
                        {17, 45, 29}, {45, 17, 45}, {31, 70, 31}};
  const int codes[] = {1, -1, 0};
  const int sentinel = 5;
  for (const auto& s : sizes)
    for (int ca : codes)
      for (int cb : codes)
        for (int cc : codes) {
          if ((ca == 0 && s.m != s.k) || (cb == 0 && s.k != s.n) || (cc == 0 && s.m != s.n))
            continue;
          const std::string tag = "m=" + std::to_string(s.m) + " k=" + std::to_string(s.k) +
                                  " n=" + std::to_string(s.n) + " codes " + std::to_string(ca) +
                                  "," + std::to_string(cb) + "," + std::to_string(cc);
          const cvec A = operand(rng, ca, s.m, s.k);
          const cvec B = operand(rng, cb, s.k, s.n);
          const std::int64_t nc = stored_count(cc, s.m, s.n);
          cvec C = random_cvec(rng, nc + sentinel);
          for (int q = 0; q < sentinel; ++q) C[nc + q] = {-7.0, 7.0};
          const cvec C0 = C;
          const cd alpha(0.7, -0.3);
          // Code -1 of C conjugates the stored array: a real beta keeps the
          // meaning beta*op(C).
          const cd beta = cc == -1 ? cd(0.4, 0) : cd(0.2, 0.5);
          mat_cmult_blocked(raw(A), raw(B), raw(C), s.m, s.k, s.n, alpha.real(), alpha.imag(),
                            beta.real(), beta.imag(), ca, cb, cc);
          for (int i = 0; i < s.m; ++i)
            for (int j = (cc == 0 ? i : 0); j < s.n; ++j) {
              cd sum = 0;
              for (int l = 0; l < s.k; ++l)
                sum += op_element(A, ca, s.m, s.k, i, l) * op_element(B, cb, s.k, s.n, l, j);
              const cd want = beta * op_element(C0, cc, s.m, s.n, i, j) + alpha * sum;
              const cd got = op_element(C, cc, s.m, s.n, i, j);
              if (!(std::abs(got - want) <= 1e-13 * (1 + std::abs(want)))) {
                ADD_FAILURE() << tag << " element (" << i << "," << j << "): " << got
                              << " expected " << want;
                i = s.m;
                break;
              }
            }
          for (int q = 0; q < sentinel; ++q) EXPECT_EQ(C[nc + q], cd(-7.0, 7.0)) << tag;
        }
}

TEST(ComplexMatrix, BlockedProductScalingCases) {
  std::mt19937_64 rng(32);
  const int n = 33;
  const cvec A = random_cvec(rng, n * n), B = random_cvec(rng, n * n);
  // beta = 0 clears a C full of NaN first.
  cvec C(n * n, cd(kNaN, kNaN));
  mat_cmult_blocked(raw(A), raw(B), raw(C), n, n, n, 1, 0, 0, 0, 1, 1, 1);
  for (int i = 0; i < n; ++i) {
    cd want = 0;
    for (int l = 0; l < n; ++l) want += A[i + l * n] * B[l + 5 * n];
    expect_close(C[i + 5 * n], want, 1e-13, "beta 0");
  }
  // alpha = 0, beta = 2 only doubles C; A and B are not read.
  const cvec poison(n * n, cd(kNaN, kInf));
  cvec D = random_cvec(rng, n * n);
  const cvec D0 = D;
  mat_cmult_blocked(raw(poison), raw(poison), raw(D), n, n, n, 0, 0, 2, 0, 1, 1, 1);
  for (int q = 0; q < n * n; ++q) ASSERT_EQ(D[q], 2.0 * D0[q]);
  // k = 0: C = beta*C.
  mat_cmult_blocked(raw(poison), raw(poison), raw(D), n, 0, n, 1, 0, 0.5, 0, 1, 1, 1);
  for (int q = 0; q < n * n; ++q) ASSERT_EQ(D[q], D0[q]);
}

// The tile kernel forms every sum exactly as vec_cdotc does.
TEST(ComplexMatrix, TileKernelEqualsDotProducts) {
  std::mt19937_64 rng(33);
  struct Size {
    int t, u, o;
  };
  const Size sizes[] = {{32, 32, 32}, {17, 5, 3},   {1, 1, 1},
                        {16, 7, 2},   {31, 30, 29}, {40, 35, 33}};
  for (const auto& s : sizes) {
    cvec At = random_cvec(rng, s.u * s.t), Bt = random_cvec(rng, s.u * s.o);
    if (s.t > 2 && s.o > 1) At[2 * s.u + 1] = {kInf, 0}; // a NaN sum in one 2 x 2 block
    const cvec C0 = random_cvec(rng, s.t * s.o);
    cvec Ct = C0, Cp = C0, want = C0;
    mat_cmult_tile_kernel(raw(At), raw(Bt), raw(Ct), s.t, s.u, s.o);
    const bool small = s.t <= 32 && s.u <= 32 && s.o <= 32;
    if (small) detail::mat_cmult_tile_kernel_portable(raw(At), raw(Bt), raw(Cp), s.t, s.u, s.o);
    for (int b = 0; b < s.o; ++b)
      for (int a = 0; a < s.t; ++a) {
        const cd d = vec_cdotc(raw(At) + 2 * a * s.u, raw(Bt) + 2 * b * s.u, s.u);
        want[a + b * s.t] = {want[a + b * s.t].real() + d.real(),
                             want[a + b * s.t].imag() + d.imag()};
      }
    EXPECT_EQ(std::memcmp(Ct.data(), want.data(), Ct.size() * sizeof(cd)), 0)
        << "t=" << s.t << " u=" << s.u << " o=" << s.o;
    if (small) {
      EXPECT_EQ(std::memcmp(Cp.data(), want.data(), Cp.size() * sizeof(cd)), 0)
          << "portable t=" << s.t << " u=" << s.u << " o=" << s.o;
    }
  }
}

TEST(ComplexMatrix, BlockCopyAddressing) {
  std::mt19937_64 rng(34);
  const int rows = 6, cols = 7;
  struct Block {
    int i0, j0, ni, nj;
  };
  for (int code : {1, -1, 0}) {
    const int c = code == 0 ? rows : cols;
    cvec M = random_cvec(rng, stored_count(code, rows, c));
    // No block holds both elements of a mirror pair, except the square
    // diagonal tiles of the packed code.
    const Block blocks[] = {{0, 0, rows, c}, {0, 3, 3, 3}, {2, 2, 3, 3}, {3, 0, 3, 2}};
    for (const auto& bl : blocks) {
      cvec buf(bl.ni * bl.nj);
      mat_cblock_copy(raw(M), raw(buf), rows, c, code, bl.i0, bl.j0, bl.ni, bl.nj, 1);
      for (int b = 0; b < bl.nj; ++b)
        for (int a = 0; a < bl.ni; ++a)
          EXPECT_EQ(buf[a + b * bl.ni], op_element(M, code, rows, c, bl.i0 + a, bl.j0 + b))
              << "code " << code;
      // Writing back what was read leaves M unchanged.
      const cvec M0 = M;
      mat_cblock_copy(raw(M), raw(buf), rows, c, code, bl.i0, bl.j0, bl.ni, bl.nj, 0);
      EXPECT_EQ(M, M0) << "code " << code << " block " << bl.i0 << "," << bl.j0;
      // Writing new values: every element of the block reads back, except
      // that a square diagonal packed tile stores its upper triangle only.
      const cvec nb = random_cvec(rng, bl.ni * bl.nj);
      cvec w = nb;
      mat_cblock_copy(raw(M), raw(w), rows, c, code, bl.i0, bl.j0, bl.ni, bl.nj, 0);
      const bool diag_tile = code == 0 && bl.i0 == bl.j0 && bl.ni == bl.nj;
      for (int b = 0; b < bl.nj; ++b)
        for (int a = 0; a < bl.ni; ++a) {
          const int i = bl.i0 + a, j = bl.j0 + b;
          const cd want = diag_tile && i > j ? std::conj(nb[(j - bl.j0) + (i - bl.i0) * bl.ni])
                                             : nb[a + b * bl.ni];
          EXPECT_EQ(op_element(M, code, rows, c, i, j), want) << "code " << code;
        }
    }
  }
  // An unknown code copies nothing.
  cvec M = random_cvec(rng, 9), buf = random_cvec(rng, 4);
  const cvec M0 = M, buf0 = buf;
  mat_cblock_copy(raw(M), raw(buf), 3, 3, 2, 0, 0, 2, 2, 1);
  mat_cblock_copy(raw(M), raw(buf), 3, 3, 2, 0, 0, 2, 2, 0);
  EXPECT_EQ(M, M0);
  EXPECT_EQ(buf, buf0);
}

TEST(ComplexMatrix, MatrixVectorModes) {
  std::mt19937_64 rng(35);
  const int m = 7, n = 5;
  const cd alpha(0.6, 1.1);
  for (int mode : {1, -1, 0})
    for (double beta : {0.0, 1.0, -0.5}) {
      const int cols = mode == 0 ? m : n;
      // Column-major m x n, stored n x m for mode -1, packed for mode 0.
      const int code = mode > 0 ? 1 : mode < 0 ? -1 : 0;
      const cvec A = random_cvec(rng, stored_count(code, m, cols));
      const cvec x = random_cvec(rng, cols);
      cvec y = beta == 0 ? cvec(m, cd(kNaN, kNaN)) : random_cvec(rng, m);
      const cvec y0 = y;
      mat_cvec_mult(raw(A), raw(x), raw(y), m, n, mode, alpha.real(), alpha.imag(), beta);
      for (int i = 0; i < m; ++i) {
        cd s = 0;
        for (int l = 0; l < cols; ++l) s += op_element(A, code, m, cols, i, l) * x[l];
        const cd want = (beta == 0 ? cd(0) : beta * y0[i]) + alpha * s;
        expect_close(y[i], want, 1e-14, "mode " + std::to_string(mode));
      }
    }
  // Packed identity: beta*y + alpha*x.
  cvec I(m * (m + 1) / 2, cd(0, 0));
  for (int i = 0; i < m; ++i) I[packed_slot(i, i)] = 1.0;
  const cvec x = random_cvec(rng, m), y0 = random_cvec(rng, m);
  cvec y = y0;
  mat_cvec_mult(raw(I), raw(x), raw(y), m, 0, 0, alpha.real(), alpha.imag(), 0.25);
  for (int i = 0; i < m; ++i) expect_close(y[i], 0.25 * y0[i] + alpha * x[i], 1e-15, "identity");
}

TEST(ComplexMatrix, RankUpdates) {
  std::mt19937_64 rng(36);
  const int m = 6, n = 4;
  const cd alpha(-0.4, 0.9);
  for (double beta : {1.0, 0.0, 0.3}) {
    // mode 1: A (m x n) = beta*A + alpha*x*y^H
    cvec A = random_cvec(rng, m * n), A0 = A;
    const cvec x = random_cvec(rng, m), y = random_cvec(rng, n);
    mat_crank_update(raw(A), raw(x), raw(y), m, n, 1, alpha.real(), alpha.imag(), beta);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j)
        expect_close(A[i + j * m], beta * A0[i + j * m] + alpha * x[i] * std::conj(y[j]), 1e-15,
                     "mode 1");
    // mode -1: m columns of n elements, column i += (alpha*conj(x_i))*y
    cvec B = random_cvec(rng, m * n), B0 = B;
    mat_crank_update(raw(B), raw(x), raw(y), m, n, -1, alpha.real(), alpha.imag(), beta);
    for (int i = 0; i < m; ++i)
      for (int l = 0; l < n; ++l)
        expect_close(B[l + i * n], beta * B0[l + i * n] + alpha * std::conj(x[i]) * y[l], 1e-15,
                     "mode -1");
    // mode 0: packed, A = beta*A + (alpha/2)(x y^H + y x^H) on the upper triangle
    cvec P = random_cvec(rng, m * (m + 1) / 2), P0 = P;
    const cvec u = random_cvec(rng, m), v = random_cvec(rng, m);
    mat_crank_update(raw(P), raw(u), raw(v), m, 0, 0, alpha.real(), alpha.imag(), beta);
    for (int j = 0; j < m; ++j)
      for (int i = 0; i <= j; ++i)
        expect_close(P[packed_slot(i, j)],
                     beta * P0[packed_slot(i, j)] +
                         0.5 * alpha * (u[i] * std::conj(v[j]) + v[i] * std::conj(u[j])),
                     1e-15, "mode 0");
  }
  // Any other mode does nothing.
  cvec A = random_cvec(rng, 4), x = random_cvec(rng, 2);
  const cvec A0 = A;
  mat_crank_update(raw(A), raw(x), raw(x), 2, 2, 3, 1, 0, 0);
  EXPECT_EQ(A, A0);
}

TEST(ComplexMatrix, AddAdjoint) {
  std::mt19937_64 rng(37);
  const int n = 5;
  // In place with a = 0, b = 1: A becomes A^H.
  cvec A = random_cvec(rng, n * n);
  const cvec A0 = A;
  mat_cadd_adjoint(raw(A), raw(A), n, 0.0, 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(A[i + j * n], std::conj(A0[j + i * n]));
  // General a, b with a separate B.
  const cvec B = random_cvec(rng, n * n);
  cvec C = random_cvec(rng, n * n);
  const cvec C0 = C;
  mat_cadd_adjoint(raw(C), raw(B), n, 0.5, -2.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      expect_close(C[i + j * n], 0.5 * C0[i + j * n] - 2.0 * std::conj(B[j + i * n]), 1e-15, "a,b");
  // a = 0 does not read the old A.
  cvec D(n * n, cd(kNaN, kNaN));
  mat_cadd_adjoint(raw(D), raw(B), n, 0.0, 3.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      expect_close(D[i + j * n], 3.0 * std::conj(B[j + i * n]), 1e-15, "a=0");
}

TEST(ComplexMatrix, PackedTraceProduct) {
  std::mt19937_64 rng(38);
  for (int n : {0, 1, 2, 9}) {
    cvec A = random_cvec(rng, n * (n + 1) / 2), B = random_cvec(rng, n * (n + 1) / 2);
    for (int i = 0; i < n; ++i) {
      A[packed_slot(i, i)] = A[packed_slot(i, i)].real();
      B[packed_slot(i, i)] = B[packed_slot(i, i)].real();
    }
    cd tr = 0;
    for (int i = 0; i < n; ++i)
      for (int l = 0; l < n; ++l) tr += op_element(A, 0, n, n, i, l) * op_element(B, 0, n, n, l, i);
    EXPECT_NEAR(mat_cpacked_trace_product(raw(A), raw(B), n), tr.real(), 1e-14) << n;
  }
}

TEST(ComplexMatrix, RowScalingByInverseRoots) {
  const cvec M0{{1, 2}, {3, -4}, {5, 6}, {-1, 1}, {2, 2}, {0.5, 8}};
  const double e[] = {4.0, 16.0};
  for (int mode : {1, 0}) {
    cvec M = M0;
    mat_cscale_rows_pow(raw(M), e, 3, 2, mode);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(M[3 * r + c], std::pow(e[r], mode == 1 ? -0.5 : -0.25) * M0[3 * r + c]);
  }
  cvec M{{1, 1}};
  const double neg = -1.0;
  mat_cscale_rows_pow(raw(M), &neg, 1, 1, 1);
  EXPECT_TRUE(std::isnan(M[0].real()));
}

TEST(ComplexMatrix, PrintFormats) {
  const cvec one{{1.5, 0.5}};
  EXPECT_EQ(test::capture_stdout([&] { mat_cprint(raw(one), 1, 0, 8); }),
            " ( 1.50000000,-0.50000000)\n");
  // Precision drops with the decimal exponent of the modulus; zero keeps d.
  const cvec two{{123.456, -1}, {0, 0}};
  EXPECT_EQ(test::capture_stdout([&] { mat_cprint(raw(two), 1, 2, 6); }),
            " ( 123.4560,  -1.0000) ( 0.000000, 0.000000)\n");
  // Dense column-major (ncol > 0) and consecutive rows (ncol < 0).
  const cvec four{{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(test::capture_stdout([&] { mat_cprint(raw(four), 2, 2, 1); }),
            " ( 1.0, 0.0) ( 3.0, 0.0)\n ( 2.0, 0.0) ( 4.0, 0.0)\n");
  EXPECT_EQ(test::capture_stdout([&] { mat_cprint(raw(four), 2, -2, 1); }),
            " ( 1.0, 0.0) ( 2.0, 0.0)\n ( 3.0, 0.0) ( 4.0, 0.0)\n");
  // Packed: the lower triangle, each element the conjugate of the stored one.
  const cvec packed{{1, 0}, {2, 3}, {4, 0}};
  EXPECT_EQ(test::capture_stdout([&] { mat_cprint(raw(packed), 2, 0, 0); }),
            " ( 1.00000000,-0.00000000)\n ( 2.00000000,-3.00000000) ( 4.00000000,-0.00000000)\n");
}

} // namespace
}  // namespace complex_matrix_test
} // namespace talvero
