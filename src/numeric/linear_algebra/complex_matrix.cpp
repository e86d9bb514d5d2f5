// Complex matrix kernels: blocked product over dense, conjugate-transposed
// and packed Hermitian operands, matrix-vector products, rank updates, the
// sum with an adjoint, a packed trace, a row scaling and a printer.
#include "numeric/linear_algebra/complex_matrix.hpp"

#include "numeric/kernels/cpu_features.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/linear_algebra/complex_small_blocks.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// A full tile is 2 * 32 * 32 doubles, 16 KiB. The edge must stay a multiple of the eight lanes of
// the tile kernel, which rounds a tile's column count up to such a multiple and sizes its stack
// copies from this constant.
constexpr int kTileComplexMatrix = 32;

// Tile buffers of the blocked product (A, B and C tiles).
alignas(64) double tile_a[2 * kTileComplexMatrix * kTileComplexMatrix];
alignas(64) double tile_b[2 * kTileComplexMatrix * kTileComplexMatrix];
alignas(64) double tile_c_complex_matrix[2 * kTileComplexMatrix * kTileComplexMatrix];

// Start of packed column i, in complex elements, so callers double it to index doubles: column 3
// starts at element 6. With i = n it is also the element count of a packed matrix of order n. The
// product is formed in 64 bits, since i = 65536 would already overflow an int.
inline i64 packed_pos_complex_matrix(i64 i) { return i * (i + 1) / 2; }

// vec_cscale over a 64-bit count.
void cscale_long(double* z, i64 count, double ar, double ai) {
  // The count handed on is an int; half of INT_MAX leaves room for twice the count, the number of
  // doubles, to fit an int as well.
  constexpr i64 chunk = INT_MAX / 2;
  for (i64 s = 0; s < count; s += chunk)
    vec_cscale(z + 2 * s, static_cast<int>(std::min(chunk, count - s)), ar, ai);
}

// Tile kernel body. The vector lanes hold columns b of the B tile, eight at
// a time, read from a transposed copy split into real and imaginary parts
// (padded with zeros to a multiple of 8 columns). Every lane performs
// exactly the operations of vec_cdotc for its own sum (n mod 4 leading terms one by one, then groups
// of four as ((t0 + t1) + (t2 + t3))), so the sums agree with vec_cdotc bit
// for bit; a sum that holds a NaN is redone through vec_cdotc.
using v4d = double __attribute__((vector_size(32)));

inline void add_dot(double* c, const double* x, const double* y, int n);

// Forced inlining compiles this one body separately inside each wrapper, so the same source
// becomes AVX code in one and baseline code in the other.
[[gnu::always_inline]] inline void tile_kernel_body(const double* At, const double* Bt, double* Ct,
                                                    int t, int u, int o) {
  constexpr int kLanes = 8;
  alignas(32) double br[kTileComplexMatrix * kTileComplexMatrix], bi[kTileComplexMatrix * kTileComplexMatrix];
  const int ob = (o + kLanes - 1) / kLanes * kLanes;
  for (int c = 0; c < u; ++c)
    for (int b = 0; b < ob; ++b) {
      // Columns o..ob-1 are padding (o = 27 gives ob = 32): they keep the loads of full lanes
      // inside initialised memory.
      const bool in = b < o;
      br[c * ob + b] = in ? Bt[2 * (c + i64{b} * u)] : 0.0;
      bi[c * ob + b] = in ? Bt[2 * (c + i64{b} * u) + 1] : 0.0;
    }
  // With u = 7, terms 0..2 go one by one and 3..6 form one group. Since u - r is a multiple of 4,
  // the grouped loop ends exactly at u.
  const int r = u & 3;
  // Sixteen rows of the A tile are at most 8 KiB and are reused across the column panels of B.
  // Each element of Ct receives a single sum, so this blocking has no effect on the result.
  for (int a0 = 0; a0 < t; a0 += 16) {
    const int a1 = std::min(a0 + 16, t);
    for (int b0 = 0; b0 < o; b0 += kLanes) {
      for (int a = a0; a < a1; ++a) {
        const double* x = At + 2 * i64{a} * u;
        v4d sr0{}, si0{}, sr1{}, si1{};
        auto term = [&](int c, v4d& tr0, v4d& ti0, v4d& tr1, v4d& ti1) {
          const double xr_ = x[2 * c], xi_ = x[2 * c + 1];
          const v4d xr = {xr_, xr_, xr_, xr_}, xi = {xi_, xi_, xi_, xi_};
          const double* pr = br + c * ob + b0;
          const double* pi = bi + c * ob + b0;
          v4d yr0, yr1, yi0, yi1;
          std::memcpy(&yr0, pr, 32);
          std::memcpy(&yr1, pr + 4, 32);
          std::memcpy(&yi0, pi, 32);
          std::memcpy(&yi1, pi + 4, 32);
          // conj(x) * y has real part xr*yr + xi*yi and imaginary part xr*yi - xi*yr. For x = 1+2i
          // and y = 3+4i that gives 11 and -2.
          tr0 = xr * yr0 + xi * yi0;
          ti0 = xr * yi0 - xi * yr0;
          tr1 = xr * yr1 + xi * yi1;
          ti1 = xr * yi1 - xi * yr1;
        };
        for (int c = 0; c < r; ++c) {
          v4d tr0, ti0, tr1, ti1;
          term(c, tr0, ti0, tr1, ti1);
          sr0 += tr0, si0 += ti0, sr1 += tr1, si1 += ti1;
        }
        for (int c = r; c < u; c += 4) {
          v4d ar0, ai0, ar1, ai1, qr0, qi0, qr1, qi1;
          term(c, ar0, ai0, ar1, ai1);
          term(c + 1, qr0, qi0, qr1, qi1);
          const v4d pr0 = ar0 + qr0, pi0 = ai0 + qi0, pr1 = ar1 + qr1, pi1 = ai1 + qi1;
          term(c + 2, ar0, ai0, ar1, ai1);
          term(c + 3, qr0, qi0, qr1, qi1);
          sr0 += pr0 + (ar0 + qr0);
          si0 += pi0 + (ai0 + qi0);
          sr1 += pr1 + (ar1 + qr1);
          si1 += pi1 + (ai1 + qi1);
        }
        alignas(32) double sr[kLanes], si[kLanes];
        std::memcpy(sr, &sr0, 32);
        std::memcpy(sr + 4, &sr1, 32);
        std::memcpy(si, &si0, 32);
        std::memcpy(si + 4, &si1, 32);
        // The last panel may be partly padding; its extra lanes must not be stored, as Ct has just
        // o columns.
        const int nl = std::min(kLanes, o - b0);
        for (int l = 0; l < nl; ++l) {
          double* c = Ct + 2 * (a + i64{b0 + l} * t);
          // Nothing has been added to c for this lane yet, so the repeated sum enters it once.
          if (std::isnan(sr[l]) || std::isnan(si[l])) [[unlikely]] {
            add_dot(c, x, Bt + 2 * i64{b0 + l} * u, u);
          } else {
            c[0] += sr[l];
            c[1] += si[l];
          }
        }
      }
    }
  }
}

} // namespace

namespace detail {
// The build of the tile kernel for processors without AVX (tiles of at most
// 32 x 32).
void mat_cmult_tile_kernel_portable(const double* At, const double* Bt, double* Ct, int t, int u,
                                    int o) {
  tile_kernel_body(At, Bt, Ct, t, u, o);
}
} // namespace detail

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Running this on a processor without AVX would raise an illegal instruction, so calls must stay
// behind tile_avx. The avx target does not by itself enable fused multiply-add, whose single
// rounding could break the bitwise agreement with vec_cdotc.
[[gnu::target("avx")]] void tile_kernel_avx(const double* At, const double* Bt, double* Ct, int t,
                                            int u, int o) {
  tile_kernel_body(At, Bt, Ct, t, u, o);
}

bool use_avx() { return cpu_has_avx(); }
#else
// Present so that the dispatch below compiles on other architectures, where use_avx() returns
// false and the portable build is chosen.
void tile_kernel_avx(const double* At, const double* Bt, double* Ct, int t, int u, int o) {
  tile_kernel_body(At, Bt, Ct, t, u, o);
}
bool use_avx() { return false; }
#endif

// Set once during static initialisation. A call made before that reads false and takes the
// portable build, which performs the same operations.
const bool tile_avx = use_avx();

inline void add_dot(double* c, const double* x, const double* y, int n) {
  const auto s = vec_cdotc(x, y, n);
  c[0] += s.real();
  c[1] += s.imag();
}

} // namespace

// ld matters for code 1 and ld2 for code -1; packed storage uses neither. A dir other than 0 or 1
// changes nothing.
void mat_cblock_copy(double* M, double* buf, int ld, int ld2, int code, int i0, int j0, int ni,
                     int nj, int dir) {
  if (ni < 1 || nj < 1) return;
  if (code == 1) {
    for (i64 b = 0; b < nj; ++b) {
      double* m = M + 2 * (i0 + (j0 + b) * ld);
      double* p = buf + 2 * b * ni;
      if (dir == 1)
        for (i64 a = 0; a < 2 * i64{ni}; ++a) p[a] = m[a];
      else if (dir == 0)
        for (i64 a = 0; a < 2 * i64{ni}; ++a) m[a] = p[a];
    }
  } else if (code == -1) {
    for (i64 b = 0; b < nj; ++b) {
      double* p = buf + 2 * b * ni;
      for (i64 a = 0; a < ni; ++a) {
        // Row and column swap roles here: stepping down a column of buf moves along a row of M,
        // ld2 complex elements at a time. The sign flip is applied in both directions, so a copy
        // out and back restores M.
        double* m = M + 2 * ((j0 + b) + (i0 + a) * ld2);
        if (dir == 1) {
          p[2 * a] = m[0];
          p[2 * a + 1] = -m[1];
        } else if (dir == 0) {
          m[0] = p[2 * a];
          m[1] = -p[2 * a + 1];
        }
      }
    }
  } else if (code == 0) {
    // In such a block (i, j) and (j, i) share one packed slot: (1, 0) and (0, 1) both map to
    // element 1. Writing both would let one overwrite the other, so the i <= j half wins. In a
    // tile wholly off the diagonal each slot is hit once, and both sides can be stored.
    const bool diagonal_square = i0 == j0 && ni == nj;
    for (i64 b = 0; b < nj; ++b) {
      const i64 j = j0 + b;
      double* p = buf + 2 * b * ni;
      for (i64 a = 0; a < ni; ++a) {
        const i64 i = i0 + a;
        if (i <= j) {
          double* m = M + 2 * (packed_pos_complex_matrix(j) + i);
          if (dir == 1) {
            p[2 * a] = m[0];
            p[2 * a + 1] = m[1];
          } else if (dir == 0) {
            m[0] = p[2 * a];
            m[1] = p[2 * a + 1];
          }
        } else {
          double* m = M + 2 * (packed_pos_complex_matrix(i) + j);
          if (dir == 1) {
            p[2 * a] = m[0];
            p[2 * a + 1] = -m[1];
          } else if (dir == 0 && !diagonal_square) {
            m[0] = p[2 * a];
            m[1] = -p[2 * a + 1];
          }
        }
      }
    }
  }
}

void mat_cmult_tile_kernel(const double* At, const double* Bt, double* Ct, int t, int u, int o) {
  if (t < 1 || u < 1 || o < 1) return;
  if (t > kTileComplexMatrix || u > kTileComplexMatrix || o > kTileComplexMatrix) {
    // Larger than the transposed copy holds: one sum at a time.
    for (int a0 = 0; a0 < t; a0 += 16)
      for (int b = 0; b < o; ++b)
        for (int a = a0; a < std::min(a0 + 16, t); ++a)
          add_dot(Ct + 2 * (a + i64{b} * t), At + 2 * i64{a} * u, Bt + 2 * i64{b} * u, u);
    return;
  }
  if (tile_avx)
    tile_kernel_avx(At, Bt, Ct, t, u, o);
  else
    detail::mat_cmult_tile_kernel_portable(At, Bt, Ct, t, u, o);
}

// Each tile of C is loaded, gathers the products of all blocks along k in the static C tile, and
// is then written back. A and B are read again while C is being updated, so C must not overlap
// them.
void mat_cmult_blocked(const double* A, const double* B, double* C, int m, int k, int n,
                       double alpha_re, double alpha_im, double beta_re, double beta_im, int codeA,
                       int codeB, int codeC) {
  const bool packed_c = codeC == 0 || codeC == 2;
  if (m > 0 && n > 0) {
    const i64 count = packed_c ? packed_pos_complex_matrix(n) : i64{m} * n;
    cscale_long(C, count, beta_re, beta_im);
  }
  if ((alpha_re == 0.0 && alpha_im == 0.0) || m < 1 || n < 1) return;
  // An operand code the block copy does not know would leave stale tiles.
  if (codeA < -1 || codeA > 1 || codeB < -1 || codeB > 1) return;
  // The A tile holds conj(op(A))^T times the factor, and the tile kernel
  // conjugates it back; scaling by conj(alpha) therefore applies alpha. A
  // real alpha is used as given.
  const double fr = alpha_re, fi = alpha_im == 0.0 ? alpha_im : -alpha_im;
  auto* Am = const_cast<double*>(A); // read only (dir 1)
  auto* Bm = const_cast<double*>(B);
  for (int j0 = 0; j0 < n; j0 += kTileComplexMatrix) {
    const int o = std::min(kTileComplexMatrix, n - j0);
    for (int i0 = 0; i0 < m; i0 += kTileComplexMatrix) {
      const int t = std::min(kTileComplexMatrix, m - i0);
      mat_cblock_copy(C, tile_c_complex_matrix, m, n, codeC, i0, j0, t, o, 1);
      for (int c0 = 0; c0 < k; c0 += kTileComplexMatrix) {
        const int u = std::min(kTileComplexMatrix, k - c0);
        // Negating the code asks for op(A)^H: a dense A is read as its conjugate transpose with
        // leading dimension m, a stored adjoint is read directly with leading dimension k, and
        // packed storage (code 0) is its own adjoint. Rows of op(A) thus become contiguous columns
        // of the tile.
        mat_cblock_copy(Am, tile_a, k, m, -codeA, c0, i0, u, t, 1);
        // The copy above refreshes the tile on each pass, so the factor is applied once per block
        // product and does not build up.
        vec_cscale(tile_a, u * t, fr, fi);
        mat_cblock_copy(Bm, tile_b, k, n, codeB, c0, j0, u, o, 1);
        mat_cmult_tile_kernel(tile_a, tile_b, tile_c_complex_matrix, t, u, o);
      }
      mat_cblock_copy(C, tile_c_complex_matrix, m, n, codeC, i0, j0, t, o, 0);
      // Tiles further down lie below the diagonal. With n = 70 the column block at 32 handles i0 =
      // 0 and 32 and skips 64. The break follows the write-back because the diagonal tile itself
      // is needed; the copy drops its lower half.
      if (packed_c && i0 == j0) break;
    }
  }
}

void mat_cvec_mult(const double* A, const double* x, double* y, int m, int n, int mode,
                   double alpha_re, double alpha_im, double beta) {
  if (m < 1) return;
  // y is scaled and updated while x is still being read, so the two must not overlap.
  vec_cscale(y, m, beta, 0.0);
  if (mode > 0) {
    for (i64 j = 0; j < n; ++j) {
      const auto h = cmul(alpha_re, alpha_im, x[2 * j], x[2 * j + 1]);
      vec_caxpy(y, A + 2 * j * m, m, h.real(), h.imag());
    }
  } else if (mode < 0) {
    for (i64 i = 0; i < m; ++i) {
      const auto s = vec_cdotc(A + 2 * i * n, x, n);
      const auto h = cmul(alpha_re, alpha_im, s.real(), s.imag());
      y[2 * i] += h.real();
      y[2 * i + 1] += h.imag();
    }
  } else {
    // Column i holds H(0..i, i): row i of H is its conjugate (off the
    // diagonal), and column i adds x_i * H(0..i-1, i) to y.
    for (i64 i = 0; i < m; ++i) {
      const double* col = A + 2 * packed_pos_complex_matrix(i);
      auto s = vec_cdotc(col, x, static_cast<int>(i));
      // The diagonal is left out of the dot product because that would conjugate it; here it
      // enters once, with its imaginary part as stored.
      s += cmul(col[2 * i], col[2 * i + 1], x[2 * i], x[2 * i + 1]);
      const auto h = cmul(alpha_re, alpha_im, s.real(), s.imag());
      y[2 * i] += h.real();
      y[2 * i + 1] += h.imag();
      // One pass over the stored column serves both triangles. For order 2, i = 1 gives y1 +=
      // alpha*(conj(H01)*x0 + H11*x1) and, through this step, y0 += alpha*H01*x1.
      const auto g = cmul(alpha_re, alpha_im, x[2 * i], x[2 * i + 1]);
      vec_caxpy(y, col, static_cast<int>(i), g.real(), g.imag());
    }
  }
}

void mat_crank_update(double* A, const double* x, const double* y, int m, int n, int mode,
                      double alpha_re, double alpha_im, double beta) {
  if (mode == 1) {
    for (i64 i = 0; i < n; ++i) {
      double* col = A + 2 * i * m;
      vec_cscale(col, m, beta, 0.0);
      const auto h = cmul(alpha_re, alpha_im, y[2 * i], -y[2 * i + 1]);
      vec_caxpy(col, x, m, h.real(), h.imag());
    }
  } else if (mode == -1) {
    for (i64 i = 0; i < m; ++i) {
      double* col = A + 2 * i * n;
      vec_cscale(col, n, beta, 0.0);
      const auto h = cmul(alpha_re, alpha_im, x[2 * i], -x[2 * i + 1]);
      vec_caxpy(col, y, n, h.real(), h.imag());
    }
  } else if (mode == 0) {
    // Both rank-one terms touch each stored element, so each carries half of alpha; with x == y
    // the halves add up to alpha*x*x^H. The order is m here, and n is not read.
    const double hr = 0.5 * alpha_re, hi = 0.5 * alpha_im;
    for (i64 i = 0; i < m; ++i) {
      double* col = A + 2 * packed_pos_complex_matrix(i);
      // Column i of the upper triangle ends at its diagonal, hence i + 1 elements.
      const int len = static_cast<int>(i + 1);
      if (beta != 1.0) vec_cscale(col, len, beta, 0.0);
      const auto h1 = cmul(hr, hi, y[2 * i], -y[2 * i + 1]);
      const auto h2 = cmul(hr, hi, x[2 * i], -x[2 * i + 1]);
      vec_caxpy(col, x, len, h1.real(), h1.imag());
      vec_caxpy(col, y, len, h2.real(), h2.imag());
    }
  }
}

void mat_cadd_adjoint(double* A, const double* B, int n, double a, double b) {
  for (i64 i = 0; i < n; ++i) {
    for (i64 j = 0; j <= i; ++j) {
      const i64 ij = 2 * (i + j * n), ji = 2 * (j + i * n);
      // Both mirror elements are read before either is written, which is what lets A be B. On the
      // diagonal ij == ji, and the two writes store the same value computed from these copies, so
      // the update is not applied twice.
      const double bij_r = B[ij], bij_i = B[ij + 1], bji_r = B[ji], bji_i = B[ji + 1];
      // A separate branch is needed because 0 * NaN is NaN: old contents of A would otherwise leak
      // into the result.
      if (a == 0.0) {
        A[ij] = b * bji_r;
        A[ij + 1] = b * -bji_i;
        A[ji] = b * bij_r;
        A[ji + 1] = b * -bij_i;
      } else {
        const double aij_r = A[ij], aij_i = A[ij + 1], aji_r = A[ji], aji_i = A[ji + 1];
        A[ij] = a * aij_r + b * bji_r;
        A[ij + 1] = a * aij_i + b * -bji_i;
        A[ji] = a * aji_r + b * bij_r;
        A[ji + 1] = a * aji_i + b * -bij_i;
      }
    }
  }
}

double mat_cpacked_trace_product(const double* A, const double* B, int n) {
  double s = 0.0;
  for (i64 i = 0; i < n; ++i) {
    const i64 p = 2 * packed_pos_complex_matrix(i);
    const double off = vec_cdot_real(A + p, B + p, static_cast<int>(i));
    const double diag = A[p + 2 * i] * B[p + 2 * i] + A[p + 2 * i + 1] * B[p + 2 * i + 1];
    // The terms (k, i) and (i, k) of the trace are conjugates, so together they give twice their
    // real part. With diagonals 1, 3 and 1, 2 and off-diagonals 2+i and 1-i, off is 2*1 + 1*(-1) =
    // 1 and the trace is 1 + 2*1 + 6 = 9.
    s += 2.0 * off + diag;
  }
  return s;
}

void mat_cscale_rows_pow(double* M, const double* e, int len, int n, int mode) {
  for (i64 r = 0; r < n; ++r) {
    // For e = 16 the factor is 0.25 in mode 1 and 0.5 otherwise. Entries of e must be positive:
    // zero gives an infinite factor and a negative value NaN.
    const double f = mode == 1 ? std::sqrt(1.0 / e[r]) : std::sqrt(std::sqrt(1.0 / e[r]));
    vec_cscale(M + 2 * r * len, len, f, 0.0);
  }
}

void mat_cprint(const double* M, int n, int ncol, int digits) {
  const int d = digits <= 0 ? 8 : digits;
  const int width = d + 3;
  auto print_element = [&](double re, double im) {
    const double a = std::hypot(re, im);
    int p = d;
    // Zero and non-finite magnitudes keep p = d, since their logarithm has no valid conversion to
    // int.
    if (a != 0.0 && std::isfinite(a)) {
      const int h = static_cast<int>(std::log10(a)); // truncated toward zero
      // Digits before the point are taken from those after it, to keep the columns aligned: with d
      // = 8, a magnitude of 1234.5 gives h = 3 and 5 decimals. Magnitudes below 1 keep all d, and
      // at least one decimal remains. Both parts share this precision.
      p = std::max(1, d - std::max(0, h));
    }
    std::printf(" (%*.*lf,%*.*lf)", width, p, re, width, p, im);
  };
  for (i64 r = 0; r < n; ++r) {
    if (ncol == 0) {
      // Packed column r holds H(c, r) for c <= r; flipping the imaginary sign turns it into row r
      // of the lower triangle.
      const double* row = M + 2 * packed_pos_complex_matrix(r);
      for (i64 c = 0; c <= r; ++c) print_element(row[2 * c], -row[2 * c + 1]);
    } else if (ncol > 0) {
      for (i64 c = 0; c < ncol; ++c) print_element(M[2 * (r + c * n)], M[2 * (r + c * n) + 1]);
    } else {
      const i64 w = -i64{ncol};
      for (i64 c = 0; c < w; ++c) print_element(M[2 * (r * w + c)], M[2 * (r * w + c) + 1]);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace talvero
