#include "numeric/linear_algebra/matrix_multiply.hpp"

#include "numeric/kernels/cpu_features.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/two_lane.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

constexpr int TILE = 64;      // tile width in all three directions
constexpr int GROUP = 8;      // rows of the A panel reused while y runs
constexpr int GROUP_V4 = 32;  // the same for the four-lane kernel (16 KiB of A)
constexpr int SLAB_MAX = 512; // longest summation slab of one pass of mat_mult
constexpr int A_PANELS = 4;   // summation tiles whose A panels are kept at once
constexpr int B_TILES = 16;   // column tiles whose B panels are kept at once
constexpr int THIN = TILE;    // extents up to which operands are read in place

// Process-wide work buffers: A panels, the B panels of B_TILES column tiles
// (A_PANELS summation tiles each), C tile.
alignas(64) double panel_a[A_PANELS * TILE * TILE];
alignas(64) double panel_b[B_TILES * A_PANELS * TILE * TILE];
alignas(64) double tile_c_matrix_multiply[TILE * TILE];

inline i64 tri_matrix_multiply(i64 j) { return j * (j + 1) / 2; }
inline i64 stri_matrix_multiply(i64 j) { return j * (j - 1) / 2; }

bool triangular_code(int code) {
  return code == 0 || code == 2 || code == -2 || code == 3 || code == -3;
}

// Number of values C occupies for its storage code.
i64 stored_length(int m, int n, int code) {
  if (code == 0 || code == 2 || code == -2) return n > 0 ? tri_matrix_multiply(n) : 0;
  if (code == 3 || code == -3) return n > 1 ? stri_matrix_multiply(n) : 0;
  return m > 0 && n > 0 ? i64{m} * n : 0;
}

// ----------------------------------------------------------------------------
// Tile kernel. Every C element receives one dot product of an A-panel row
// with a B-panel row, summed in four lanes over s mod 4 and combined as
// (S0 + S2) + (S1 + S3), exactly as vec_dot_pad4 sums. Two builds of the same
// arithmetic: a portable one on two-lane vectors, and one on four-lane
// vectors for processors with 256-bit registers (chosen once at start-up).
// Both perform the same IEEE operations in the same order per lane, so the
// results are identical bit for bit.

// A four-lane partial sum (S0, S1, S2, S3) is held as
// lo = (S0, S1), hi = (S2, S3).
inline double combine(v2d lo, v2d hi) { return (lo[0] + hi[0]) + (lo[1] + hi[1]); }

// RX x RY register block (RX, RY <= 2) of dot products over kp4 values (a
// multiple of 4), added into c. The accumulators are named variables so
// that they stay in the sixteen two-lane registers.
template <int RX, int RY>
inline void block_v2(const double* a, const double* b, i64 lda, i64 ldb, i64 kp4, double* c,
                     i64 ldc) {
  const v2d zero = {0.0, 0.0};
  v2d l00 = zero, h00 = zero, l01 = zero, h01 = zero;
  v2d l10 = zero, h10 = zero, l11 = zero, h11 = zero;
  const double* a1 = a + (RX > 1 ? lda : 0);
  const double* b1 = b + (RY > 1 ? ldb : 0);
  for (i64 s = 0; s < kp4; s += 4) {
    const v2d al0 = load2(a + s), ah0 = load2(a + s + 2);
    const v2d bl0 = load2(b + s), bh0 = load2(b + s + 2);
    l00 += al0 * bl0;
    h00 += ah0 * bh0;
    if constexpr (RY > 1) {
      const v2d bl1 = load2(b1 + s), bh1 = load2(b1 + s + 2);
      l01 += al0 * bl1;
      h01 += ah0 * bh1;
      if constexpr (RX > 1) {
        const v2d al1 = load2(a1 + s), ah1 = load2(a1 + s + 2);
        l10 += al1 * bl0;
        h10 += ah1 * bh0;
        l11 += al1 * bl1;
        h11 += ah1 * bh1;
      }
    } else if constexpr (RX > 1) {
      const v2d al1 = load2(a1 + s), ah1 = load2(a1 + s + 2);
      l10 += al1 * bl0;
      h10 += ah1 * bh0;
    }
  }
  c[0] += combine(l00, h00);
  if constexpr (RX > 1) c[1] += combine(l10, h10);
  if constexpr (RY > 1) c[ldc] += combine(l01, h01);
  if constexpr (RX > 1 && RY > 1) c[1 + ldc] += combine(l11, h11);
}

// x in groups of 8 rows; inside a group y runs over the B panel in pairs and
// x over the group in pairs. Rows of the A and B panels start lda and ldb
// values apart.
void tile_kernel_v2(const double* Ap, const double* Bp, double* Ct, i64 ldc, i64 xt, i64 lda,
                    i64 ldb, i64 kp4, i64 yt) {
  for (i64 b = 0; b < xt; b += GROUP) {
    const i64 be = std::min<i64>(b + GROUP, xt);
    i64 y = 0;
    for (; y + 2 <= yt; y += 2) {
      i64 x = b;
      for (; x + 2 <= be; x += 2)
        block_v2<2, 2>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc);
      if (x < be) block_v2<1, 2>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc);
    }
    if (y < yt) {
      i64 x = b;
      for (; x + 2 <= be; x += 2)
        block_v2<2, 1>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc);
      if (x < be) block_v2<1, 1>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TALVERO_TILE_V4 1

// Four-lane vector: one register holds (S0, S1, S2, S3) of one dot product.
typedef double v4d_matrix_multiply __attribute__((vector_size(32)));

// RX x RY register block (RX <= 4, RY <= 3) on four-lane vectors; only ever
// inlined into the 256-bit kernel below.
template <int RX, int RY>
[[gnu::always_inline]] inline void block_v4(const double* a, const double* b, i64 lda, i64 ldb,
                                            i64 kp4, double* c, i64 ldc) {
  v4d_matrix_multiply acc[RX][RY];
#pragma GCC unroll 4
  for (int x = 0; x < RX; ++x)
#pragma GCC unroll 4
    for (int y = 0; y < RY; ++y) acc[x][y] = v4d_matrix_multiply{0.0, 0.0, 0.0, 0.0};
  for (i64 s = 0; s < kp4; s += 4) {
    v4d_matrix_multiply av[RX];
#pragma GCC unroll 4
    for (int x = 0; x < RX; ++x) std::memcpy(&av[x], a + x * lda + s, sizeof(v4d_matrix_multiply));
#pragma GCC unroll 4
    for (int y = 0; y < RY; ++y) {
      v4d_matrix_multiply bv;
      std::memcpy(&bv, b + y * ldb + s, sizeof bv);
#pragma GCC unroll 4
      for (int x = 0; x < RX; ++x) acc[x][y] += av[x] * bv;
    }
  }
  if constexpr (RX == 4) {
    // Four rows at once: a transpose in two steps gives, per lane x,
    // (S0 + S2) + (S1 + S3) of row x, added to the four contiguous c values
    // of the column.
    typedef long long v4i_matrix_multiply __attribute__((vector_size(32)));
    constexpr v4i_matrix_multiply low_halves = {0, 1, 4, 5}, high_halves = {2, 3, 6, 7};
    constexpr v4i_matrix_multiply even = {0, 4, 2, 6}, odd = {1, 5, 3, 7};
#pragma GCC unroll 4
    for (int y = 0; y < RY; ++y) {
      // u02 = (S0 + S2, S1 + S3) of rows 0 and 2; u13 of rows 1 and 3.
      const v4d_matrix_multiply u02 = __builtin_shuffle(acc[0][y], acc[2][y], low_halves) +
                                      __builtin_shuffle(acc[0][y], acc[2][y], high_halves);
      const v4d_matrix_multiply u13 = __builtin_shuffle(acc[1][y], acc[3][y], low_halves) +
                                      __builtin_shuffle(acc[1][y], acc[3][y], high_halves);
      const v4d_matrix_multiply r =
          __builtin_shuffle(u02, u13, even) + __builtin_shuffle(u02, u13, odd);
      v4d_matrix_multiply cv;
      std::memcpy(&cv, c + y * ldc, sizeof cv);
      cv += r;
      std::memcpy(c + y * ldc, &cv, sizeof cv);
    }
  } else {
#pragma GCC unroll 4
    for (int y = 0; y < RY; ++y)
#pragma GCC unroll 4
      for (int x = 0; x < RX; ++x) {
        const v4d_matrix_multiply& v = acc[x][y];
        c[x + y * ldc] += (v[0] + v[2]) + (v[1] + v[3]);
      }
  }
}

// Rows of a group in blocks of 4 (then the rest), y in blocks of 3.
template <int RY>
[[gnu::always_inline]] inline void rows_v4(const double* Ap, const double* Bp, double* Ct, i64 b,
                                           i64 be, i64 y, i64 ldc, i64 lda, i64 ldb, i64 kp4) {
  i64 x = b;
  for (; x + 4 <= be; x += 4)
    block_v4<4, RY>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc);
  switch (be - x) {
  case 3: block_v4<3, RY>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc); break;
  case 2: block_v4<2, RY>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc); break;
  case 1: block_v4<1, RY>(Ap + x * lda, Bp + y * ldb, lda, ldb, kp4, Ct + x + y * ldc, ldc); break;
  default: break;
  }
}

// x in groups of GROUP_V4 rows, which stay in L1 while the B panel streams
// past them once per group.
[[gnu::target("avx")]] void tile_kernel_v4(const double* Ap, const double* Bp, double* Ct,
                                           i64 ldc, i64 xt, i64 lda, i64 ldb, i64 kp4, i64 yt) {
  for (i64 b = 0; b < xt; b += GROUP_V4) {
    const i64 be = std::min<i64>(b + GROUP_V4, xt);
    i64 y = 0;
    for (; y + 3 <= yt; y += 3) rows_v4<3>(Ap, Bp, Ct, b, be, y, ldc, lda, ldb, kp4);
    if (yt - y == 2) rows_v4<2>(Ap, Bp, Ct, b, be, y, ldc, lda, ldb, kp4);
    if (yt - y == 1) rows_v4<1>(Ap, Bp, Ct, b, be, y, ldc, lda, ldb, kp4);
  }
}

bool use_v4_kernel() { return cpu_has_avx(); }
#else
bool use_v4_kernel() { return false; }
#endif

const bool tile_v4 = use_v4_kernel();

// dst[0..n) = src[0..n); short runs (the thin products' panels) are moved
// in line rather than through a library call.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] inline void copy_run(double* dst,
                                                                           const double* src,
                                                                           i64 n) {
  if (n >= 32) {
    std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(double));
    return;
  }
  i64 s = 0;
  for (; s + 2 <= n; s += 2) store2(dst + s, load2(src + s));
  if (s < n) dst[s] = src[s];
}

// Panel of the K x X matrix Mc that (M, code) stands for: row r of the
// panel is column x0 + r of Mc over rows k0 .. k0 + kt - 1, padded to kp.
void pack_panel(const double* M, double* panel, i64 K, i64 X, int code, i64 k0, i64 x0, i64 kt,
                i64 xt, i64 kp) {
  if (xt <= 0) return;
  const i64 k1 = k0 + kt, x1 = x0 + xt;
  switch (code) {
  case 1: // Mc(i, j) = M[i + j*K]: contiguous columns
    for (i64 r = 0; r < xt; ++r) copy_run(panel + r * kp, M + k0 + (x0 + r) * K, kt);
    break;
  case -1: { // Mc(i, j) = M[j + i*X]: a row of M per summation index
    // Two rows of M at a time, transposed two by two.
    i64 s = 0;
    for (; s + 2 <= kt; s += 2) {
      const double* src0 = M + x0 + (k0 + s) * X;
      const double* src1 = src0 + X;
      i64 r = 0;
      for (; r + 2 <= xt; r += 2) {
        const v2d a = load2(src0 + r), b = load2(src1 + r);
        store2(panel + r * kp + s, v2d{a[0], b[0]});
        store2(panel + (r + 1) * kp + s, v2d{a[1], b[1]});
      }
      for (; r < xt; ++r) {
        panel[r * kp + s] = src0[r];
        panel[r * kp + s + 1] = src1[r];
      }
    }
    for (; s < kt; ++s) {
      const double* src = M + x0 + (k0 + s) * X;
      for (i64 r = 0; r < xt; ++r) panel[r * kp + s] = src[r];
    }
    break;
  }
  case 0:
  case 2:
  case -2:
  case 3:
  case -3: {
    // Column j of the packed matrix: rows i < j (i <= j for code 0) are a
    // contiguous run of packed column j; rows i > j are row i of the packed
    // triangle, which is walked contiguously over the panel's columns.
    const bool strict = code == 3 || code == -3;
    const bool anti = code != 0;
    const bool neg_upper = code == -2 || code == -3;
    const bool neg_lower = code == 2 || code == 3;
    for (i64 j = x0; j < x1; ++j) {
      double* row = panel + (j - x0) * kp;
      const i64 end = std::min(k1, anti ? j : j + 1);
      const double* col = M + (strict ? stri_matrix_multiply(j) : tri_matrix_multiply(j));
      if (neg_upper)
        for (i64 i = k0; i < end; ++i) row[i - k0] = -col[i];
      else
        for (i64 i = k0; i < end; ++i) row[i - k0] = col[i];
      if (anti && j >= k0 && j < k1) row[j - k0] = 0.0;
    }
    for (i64 i = std::max(k0, x0 + 1); i < k1; ++i) {
      const double* src = M + (strict ? stri_matrix_multiply(i) : tri_matrix_multiply(i));
      const i64 end = std::min(x1, i);
      double* dst = panel + (i - k0);
      if (neg_lower)
        for (i64 j = x0; j < end; ++j) dst[(j - x0) * kp] = -src[j];
      else
        for (i64 j = x0; j < end; ++j) dst[(j - x0) * kp] = src[j];
    }
    break;
  }
  default: // not a storage code: an all-zero operand
    for (i64 r = 0; r < xt; ++r)
      std::memset(panel + r * kp, 0, static_cast<std::size_t>(kt) * sizeof(double));
    break;
  }
  if (kp > kt)
    for (i64 r = 0; r < xt; ++r)
      std::memset(panel + r * kp + kt, 0, static_cast<std::size_t>(kp - kt) * sizeof(double));
}

// Sends, receives or sum-reduces a long run of doubles in pieces that fit
// the message layer's 32-bit counts (one message when it fits).
void message_doubles(double* buf, i64 count, int peer, int op) {
  constexpr i64 piece = i64{1} << 30;
  if (count <= 0) {
    message(buf, 0, MSG_DOUBLE, peer, op);
    return;
  }
  for (i64 off = 0; off < count; off += piece)
    message(buf + off, static_cast<int>(std::min(piece, count - off)), MSG_DOUBLE, peer, op);
}

// A product of a few elements with plain C and plain or transposed A and B:
// each element as the tile kernel forms it (four lanes over s mod 4 from
// zero, the alpha-scaled A value times the B value, combined as
// (S0 + S2) + (S1 + S3) and added to the beta-scaled C), without packing
// panels that would cost more than the arithmetic. The panels' zero padding
// only adds zeros to lanes that never hold -0, so leaving it out changes
// nothing.
constexpr i64 SMALL_PRODUCT = 512; // largest m k n taken this way

bool small_product(int m, int k, int n, int codeA, int codeB, int codeC) {
  return codeC == 1 && (codeA == 1 || codeA == -1) && (codeB == 1 || codeB == -1) &&
         k <= TILE && i64{m} * k * n <= SMALL_PRODUCT;
}

void multiply_small(const double* A, const double* B, double* C, int m, int k, int n,
                    double alpha, int codeA, int codeB) {
  // Strides of op(A)(x, s) and op(B)(s, y) over x, s and s, y.
  const i64 ax = codeA == 1 ? 1 : k, as = codeA == 1 ? m : 1;
  const i64 bs = codeB == 1 ? 1 : n, by = codeB == 1 ? k : 1;
  const bool scale = alpha != 1.0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < m; ++x) {
      double S[4] = {0.0, 0.0, 0.0, 0.0};
      const double* a = A + x * ax;
      const double* b = B + y * by;
      for (int s = 0; s < k; ++s) {
        const double av = scale ? a[s * as] * alpha : a[s * as];
        S[s & 3] += av * b[s * bs];
      }
      C[x + i64{y} * m] += (S[0] + S[2]) + (S[1] + S[3]);
    }
}

} // namespace

void mat_pack_panel(const double* M, double* panel, int K, int X, int code, int k0, int x0, int kt,
                    int xt, int kp) {
  pack_panel(M, panel, K, X, code, k0, x0, kt, xt, kp);
}

namespace {

// The tile kernel on a C tile with leading dimension ldc; panel rows of kp
// values (read in whole groups of four, as vec_dot_pad4 reads them) start
// lda and ldb values apart.
void tile_product(const double* Ap, const double* Bp, double* Ct, i64 ldc, int xt, int kp,
                  int yt, i64 lda, i64 ldb) {
  if (xt <= 0 || yt <= 0) return;
  const i64 kp4 = kp > 0 ? (i64{kp} + 3) & ~i64{3} : 0;
#ifdef TALVERO_TILE_V4
  if (tile_v4) {
    tile_kernel_v4(Ap, Bp, Ct, ldc, xt, lda, ldb, kp4, yt);
    return;
  }
#endif
  tile_kernel_v2(Ap, Bp, Ct, ldc, xt, lda, ldb, kp4, yt);
}

} // namespace

void mat_mult_tile_kernel(const double* Ap, const double* Bp, double* Ct, int xt, int kp, int yt) {
  tile_product(Ap, Bp, Ct, xt, xt, kp, yt, kp, kp);
}

namespace detail {
// Test hook: the portable build of the tile kernel, whatever the processor.
void mat_mult_tile_kernel_portable(const double* Ap, const double* Bp, double* Ct, int xt, int kp,
                                   int yt) {
  if (xt <= 0 || yt <= 0) return;
  tile_kernel_v2(Ap, Bp, Ct, xt, xt, kp, kp, kp > 0 ? (i64{kp} + 3) & ~i64{3} : 0, yt);
}
} // namespace detail

void mat_mult_blocked(const double* A, const double* B, double* C, int m, int k, int n,
                      double alpha, double beta, int codeA, int codeB, int codeC) {
  vec_scale(C, stored_length(m, n, codeC), beta);
  if (alpha == 0.0) return;
  if (m <= 0 || n <= 0 || k <= 0) return;
  if (small_product(m, k, n, codeA, codeB, codeC)) {
    multiply_small(A, B, C, m, k, n, alpha, codeA, codeB);
    return;
  }
  const bool triangular = triangular_code(codeC);
  // The A panels of up to A_PANELS summation tiles are packed (and scaled by
  // alpha) once and reused for every column tile. Each C tile is gathered,
  // receives its products in increasing k0 and is scattered back, so the
  // chunking of k leaves every stored element's arithmetic as in one sweep.
  // The B panels of up to B_TILES column tiles are likewise packed once per
  // summation chunk and reused for every row tile; the panels are the same
  // as when packed per tile, so the products are too.
  constexpr int chunk = A_PANELS * TILE;
  constexpr int span = B_TILES * TILE;
  auto b_panel = [](int k0, int kc, int y0, int yb) {
    return panel_b + (i64{(y0 - yb) / TILE} * A_PANELS + (k0 - kc) / TILE) * TILE * TILE;
  };
  // In a thin product a panel would serve one tile only. Where the operand
  // already holds the panel rows contiguously (and no padding or scaling is
  // due) the kernel reads them in place: the same values, so the same sums.
  const bool in_place_b = codeB == 1 && m <= THIN;
  const bool in_place_a = codeA == -1 && alpha == 1.0 && n <= THIN;
  for (int kc = 0; kc < k; kc += chunk) {
    const int kce = std::min(k - kc, chunk) + kc;
    for (int yb = 0; yb < n; yb += span) {
      const int ybe = std::min(n - yb, span) + yb;
      for (int y0 = yb; y0 < ybe; y0 += TILE) {
        const int yt = std::min(TILE, n - y0);
        for (int k0 = kc; k0 < kce; k0 += TILE) {
          const int kt = std::min(TILE, k - k0);
          if (in_place_b && (kt & 3) == 0) continue;
          pack_panel(B, b_panel(k0, kc, y0, yb), k, n, codeB, k0, y0, kt, yt, (kt + 3) & ~3);
        }
      }
      // Only tiles on and above the diagonal (x0 <= y0) for a triangular C.
      for (int x0 = 0; x0 < (triangular ? std::min(m, ybe) : m); x0 += TILE) {
        const int xt = std::min(TILE, m - x0);
        for (int k0 = kc; k0 < kce; k0 += TILE) {
          const int kt = std::min(TILE, k - k0);
          const int kp = (kt + 3) & ~3;
          if (in_place_a && kt == kp) continue;
          double* pa = panel_a + (k0 - kc) * TILE;
          pack_panel(A, pa, k, m, -codeA, k0, x0, kt, xt, kp);
          if (alpha != 1.0) vec_scale(pa, i64{xt} * kp, alpha); // x*1 == x: skipping is exact
        }
        for (int y0 = triangular ? std::max(x0, yb) : yb; y0 < ybe; y0 += TILE) {
          const int yt = std::min(TILE, n - y0);
          // A plain C receives its products in place (the same additions in
          // the same order as through the gathered tile).
          const bool direct = codeC == 1;
          double* ct = direct ? C + x0 + i64{y0} * m : tile_c_matrix_multiply;
          const i64 ldc = direct ? m : xt;
          if (!direct) mat_block_copy(C, tile_c_matrix_multiply, m, n, codeC, x0, y0, xt, yt, 1);
          for (int k0 = kc; k0 < kce; k0 += TILE) {
            const int kt = std::min(TILE, k - k0);
            const int kp = (kt + 3) & ~3;
            const bool a_here = in_place_a && kt == kp, b_here = in_place_b && kt == kp;
            tile_product(a_here ? A + k0 + i64{x0} * k : panel_a + (k0 - kc) * TILE,
                         b_here ? B + k0 + i64{y0} * k : b_panel(k0, kc, y0, yb), ct, ldc, xt, kp,
                         yt, a_here ? k : kp, b_here ? k : kp);
          }
          if (!direct) mat_block_copy(C, tile_c_matrix_multiply, m, n, codeC, x0, y0, xt, yt, 0);
        }
      }
    }
  }
}

void mat_mult(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
              double beta, int codeA, int codeB, int codeC) {
  const bool master = run_state.master != 0;
  const int P = run_state.nproc;
  const i64 len = stored_length(m, n, codeC);
  if (k <= 0) {
    if (master) vec_scale(C, len, beta);
    return;
  }
  if (m <= 0 || n <= 0) return;
  timer_op("Matrix Multiply", '-');
  if (alpha == 0.0) {
    if (master) vec_scale(C, len, beta);
  } else if (k < i64{32} * P) {
    if (master) mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, codeC);
  } else {
    // Split path: slabs of the summation index dealt to the processes.
    const i64 s = (k + P - 1) / P;
    const i64 c = (s + SLAB_MAX - 1) / SLAB_MAX;
    const i64 t = (s + c - 1) / c;
    const i64 tile_len = i64{TILE} * TILE;
    auto* slab_a =
        static_cast<double*>(mem_stack(nullptr, (t * (i64{m} + n) + 2 * tile_len) * 8, 1));
    double* slab_b = slab_a + t * m;
    double* tile = slab_b + t * n;
    double* saved = tile + tile_len; // the master's gathered C tile
    const bool triangular = triangular_code(codeC);
    auto* Aw = const_cast<double*>(A); // gathered only, never written
    auto* Bw = const_cast<double*>(B);
    const auto copy_slabs = [&](i64 u, i64 h) {
      mat_block_copy(Aw, slab_a, k, m, -codeA, static_cast<int>(u), 0, static_cast<int>(h), m, 1);
      mat_block_copy(Bw, slab_b, k, n, codeB, static_cast<int>(u), 0, static_cast<int>(h), n, 1);
    };
    double beta_pass = beta;
    i64 u = 0;
    while (u < k) {
      i64 h = 0; // this process's chunk length in this pass
      for (int p = 1; p < P; ++p) {
        const i64 cp = std::max<i64>(0, std::min(t, k - u));
        if (master) {
          copy_slabs(u, cp);
          message_doubles(slab_a, m * cp, p, 's');
          message_doubles(slab_b, n * cp, p, 's');
        } else if (run_state.rank == p) {
          message_doubles(slab_a, m * cp, 0, 'r');
          message_doubles(slab_b, n * cp, 0, 'r');
          h = cp;
        }
        u += cp;
      }
      const i64 hm = std::max<i64>(0, std::min(t, k - u));
      if (master) {
        copy_slabs(u, hm);
        h = hm;
      }
      for (int w = 0; w < n; w += TILE) {
        const int nt = std::min(TILE, n - w);
        for (int x0 = 0; x0 < m; x0 += TILE) {
          const int mt = std::min(TILE, m - x0);
          const i64 cnt = i64{mt} * nt;
          // The master starts from C scaled by beta/alpha (1/alpha after the
          // first pass) so that the reduced tile needs one scaling by alpha.
          // When that scaling overflows or underflows (alpha tiny or huge),
          // it combines beta*C + alpha*sum directly instead; for ordinary
          // alpha both give the same values.
          bool direct = false;
          if (master && beta_pass != 0.0) {
            mat_block_copy(C, saved, m, n, codeC, x0, w, mt, nt, 1);
            const double f = beta_pass / alpha;
            direct = !std::isfinite(f) || f == 0.0;
            for (i64 i = 0; i < cnt && !direct; ++i) {
              tile[i] = saved[i] * f;
              const bool lost =
                  !std::isfinite(tile[i]) || (saved[i] != 0.0 && std::fabs(tile[i]) < DBL_MIN);
              if (lost && std::isfinite(saved[i])) direct = true;
            }
            if (direct) vec_fill(tile, cnt, 0.0);
          } else {
            vec_fill(tile, cnt, 0.0);
          }
          mat_mult_blocked(slab_a + h * x0, slab_b + h * w, tile, mt, static_cast<int>(h), nt, 1.0,
                           1.0, -1, 1, 1);
          message_doubles(tile, cnt, 0, '+');
          if (master) {
            if (direct)
              for (i64 i = 0; i < cnt; ++i) tile[i] = beta_pass * saved[i] + alpha * tile[i];
            else
              vec_scale(tile, cnt, alpha);
            mat_block_copy(C, tile, m, n, codeC, x0, w, mt, nt, 0);
          }
          if (triangular && x0 == w) break;
        }
      }
      u += hm;
      beta_pass = 1.0;
    }
    mem_stack(slab_a, 0, -1);
  }
  timer_op("Matrix Multiply", '+');
}

} // namespace talvero
