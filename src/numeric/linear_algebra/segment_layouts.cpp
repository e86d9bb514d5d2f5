/*
 * Moves matrices between dense or packed storage and arrays blocked by index segment, and sums
 * absolute values per block. The two offset routines come first: their tables are read by the copy
 * and gather routines, which must get the same seg and n or they address the wrong blocks. No
 * state is kept between calls, and the caller owns and sizes every array. The block sums are added
 * to their table, while the column sums overwrite theirs.
 */
#include "numeric/linear_algebra/segment_layouts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Start of row p in packed storage: row 3 begins at 6. The 64-bit argument keeps the product from
// overflowing an int.
inline i64 tri_segment_layouts(i64 p) { return p * (p + 1) / 2; }

// Tile edge of the transpose copy.
constexpr i64 kTileSegmentLayouts = 32;

} // namespace

// Running sum of the block sizes with q fastest. For seg = {0, 2, 5} the lengths 2 and 3 give
// starts 0, 4, 10, 16 and the end 25 = 5*5, so boff needs n*n + 1 entries.
void mat_block_pair_offsets(i64* boff, int* len, const int* seg, int n) {
  boff[0] = 0;
  if (n <= 0) return;
  for (int p = 0; p < n; ++p) len[p] = seg[p + 1] - seg[p];
  i64 o = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      boff[static_cast<i64>(p) * n + q] = o;
      o += static_cast<i64>(len[p]) * len[q];
    }
  boff[static_cast<i64>(n) * n] = o;
}

// For the packed codes the two directions are not inverses. An off-diagonal 3 is gathered as 3 and
// sigma*3, and scattering these gives 3 + sigma*sigma*3 = 6, while diagonal elements come back
// unchanged.
void mat_block_layout_copy(double* M, double* X, const int* seg, const i64* boff, int a, int b,
                           int c, int d, int n, int code, int dir) {
  if (n <= 0 || (code != 0 && code != 1 && code != 2)) return;
  const i64 N = seg[n];
  const i64 B = b;
  // Start of block (p, q) in X (element units, before the stride b).
  auto block = [&](int p, int q) {
    const i64 lp = seg[p + 1] - seg[p], lq = seg[q + 1] - seg[q];
    // Each pair has room for d blocks and c picks one. With lengths 2 and 3, d = 2 and c = 1,
    // block (0, 1) starts at 2*4 + 1*6 = 14.
    return d * boff[static_cast<i64>(p) * n + q] + c * lp * lq;
  };

  if (code == 1) {
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        const i64 sp = seg[p], lp = seg[p + 1] - sp, sq = seg[q], lq = seg[q + 1] - sq;
        double* xb = X + a + B * block(p, q);
        for (i64 s = 0; s < lp; ++s) {
          double* m = M + sq + (sp + s) * N; // column sp + s, rows of segment q
          double* x = xb + B * s * lq;
          // With stride 1 a column's part in one segment is contiguous on both sides, so it can be
          // copied whole.
          if (B == 1) {
            if (dir != 0)
              std::memcpy(x, m, static_cast<std::size_t>(lq) * sizeof(double));
            else
              std::memcpy(m, x, static_cast<std::size_t>(lq) * sizeof(double));
          } else if (dir != 0) {
            for (i64 r = 0; r < lq; ++r) x[r * B] = m[r];
          } else {
            for (i64 r = 0; r < lq; ++r) m[r] = x[r * B];
          }
        }
      }
    return;
  }

  const double sigma = code == 0 ? 1.0 : -1.0;
  double* S = M;
  if (dir != 0) {
    // Gather: every element of every block once; the upper triangle (r <= s)
    // is a contiguous run of packed column s, the mirrored part walks rows.
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        const i64 sp = seg[p], lp = seg[p + 1] - sp, sq = seg[q], lq = seg[q + 1] - sq;
        double* xb = X + a + B * block(p, q);
        for (i64 s = sp; s < sp + lp; ++s) {
          double* x = xb + B * (s - sp) * lq; // x[B*(r - sq)] is element (r, s)
          // First row below the diagonal, clamped to the segment. For s = 3 and rows 2..5 it is 4:
          // rows 2 and 3 come from packed column s, rows 4 and 5 from the mirrored elements. Row r
          // = s falls in the first part, so the diagonal never takes sigma.
          const i64 rmid = std::clamp(s + 1, sq, sq + lq);
          const double* col = S + tri_segment_layouts(s);
          for (i64 r = sq; r < rmid; ++r) x[B * (r - sq)] = col[r];
          for (i64 r = rmid; r < sq + lq; ++r) x[B * (r - sq)] = sigma * S[tri_segment_layouts(r) + s];
        }
      }
    return;
  }
  // Scatter: S(r, s) = X(r, s) + sigma*X(s, r) for r < s, S(s, s) = X(s, s);
  // X(s, r) sits in block (q, p).
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const i64 sp = seg[p], lp = seg[p + 1] - sp, sq = seg[q], lq = seg[q + 1] - sq;
      const double* xb = X + a + B * block(p, q);
      const double* xm = X + a + B * block(q, p);
      for (i64 s = sp; s < sp + lp; ++s) {
        double* col = S + tri_segment_layouts(s);
        const double* x = xb + B * (s - sp) * lq; // X(r, s) at x[B*(r - sq)]
        // Block (q, p) has its rows in segment p, so stepping r there moves by a whole column of
        // lp values.
        const double* y = xm + B * (s - sp);      // X(s, r) at y[B*(r - sq)*lp]
        const i64 rend = std::min(sq + lq, s + 1);
        for (i64 r = sq; r < rend; ++r) {
          col[r] = x[B * (r - sq)];
          // The diagonal is left out, otherwise it would count X(s, s) twice.
          if (r < s) col[r] += sigma * y[B * (r - sq) * lp];
        }
      }
    }
}

void mat_block_abs_sums(const double* M, double* T, const int* seg, int n, int full) {
  if (n <= 0) return;
  const i64 N = seg[n];
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double sum = 0.0;
      if (full != 0) {
        // For p == q this visits both (x, y) and (y, x), so every element of a diagonal block is
        // counted twice.
        for (i64 x = seg[p]; x < seg[p + 1]; ++x)
          for (i64 y = seg[q]; y < seg[q + 1]; ++y)
            sum += std::fabs(M[x * N + y]) + std::fabs(M[y * N + x]);
      } else {
        for (i64 x = seg[p]; x < seg[p + 1]; ++x) {
          const double* row = M + tri_segment_layouts(x);
          // The cap matters only for p == q; for q < p the whole segment lies left of the
          // diagonal.
          const i64 yend = std::min<i64>(seg[q + 1], x + 1);
          for (i64 y = seg[q]; y < yend; ++y) sum += std::fabs(row[y]);
        }
      }
      // T is added to and never cleared here, so the caller sets its starting values.
      T[tri_segment_layouts(p) + q] += sum;
    }
}

void mat_block_triple_offsets(i64* toff, int* len, const int* seg, int n) {
  toff[0] = 0;
  if (n <= 0) return;
  for (int p = 0; p < n; ++p) len[p] = seg[p + 1] - seg[p];
  i64 o = 0, k = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int t = 0; t < n; ++t) {
        // The loop order makes k equal to P*n + t. For seg = {0, 2, 5} the starts are 0, 8, 20,
        // 32, 50, 68 and the end is 95.
        toff[k++] = o;
        o += static_cast<i64>(len[p]) * len[q] * len[t];
      }
  toff[k] = o;
}

void mat_block3_gather(double* S, double* X, const int* seg, const i64* toff, int z, i64 e,
                       int n, i64 f, int dir) {
  if (n <= 0 || z < 0 || z >= seg[n]) return;
  // The range check above guarantees that this search ends; empty segments are stepped over.
  int t = 0;
  while (z >= seg[t + 1]) ++t;
  const i64 lt = seg[t + 1] - seg[t], zt = z - seg[t];
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const i64 sp = seg[p], lp = seg[p + 1] - sp, sq = seg[q], lq = seg[q + 1] - sq;
      double* xb = X + e + f * (toff[(tri_segment_layouts(p) + q) * n + t] + zt);
      // Used by the scatter only, and for all elements of a diagonal pair, those with x == y
      // included.
      const double w = p == q ? 2.0 : 1.0;
      for (i64 i = 0; i < lp; ++i) {
        const i64 x = sp + i;
        double* xr = xb + f * i * lq * lt; // xr[f*j*lt] is (x, sq + j, z)
        const i64 jend = p == q ? (dir != 0 ? lq : i + 1) : lq;
        for (i64 j = 0; j < jend; ++j) {
          const i64 y = sq + j;
          // y > x occurs only when gathering a diagonal pair, where the mirrored packed element
          // fills the other half.
          const i64 pos = y <= x ? tri_segment_layouts(x) + y : tri_segment_layouts(y) + x;
          if (dir != 0)
            xr[f * j * lt] = S[pos];
          else
            S[pos] = w * xr[f * j * lt];
        }
      }
    }
}

void mat_block3_copy(const double* C, double* T, const int* seg, const i64* boff, i64 a, int n,
                     i64 c, int K, int dir) {
  if (n <= 0 || K <= 0) return;
  const i64 N = seg[n];
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      const i64 sp = seg[p], lp = seg[p + 1] - sp, sq = seg[q], lq = seg[q + 1] - sq;
      const i64 b0 = boff[static_cast<i64>(p) * n + q];
      for (i64 i = 0; i < lp; ++i) {
        const double* cx = C + sp + i; // C(x, h) at cx[h*N]
        for (i64 j = 0; j < lq; ++j) {
          const double* cy = C + sq + j;
          // One triangle takes K(K+1)/2 values, so a smaller spacing c would let neighbouring
          // triangles overwrite each other.
          double* tp = T + a + c * (b0 + i * lq + j);
          for (i64 h = 0; h < K; ++h) {
            const double cxh = cx[h * N], cyh = cy[h * N];
            double* row = tp + tri_segment_layouts(h);
            if (dir != 0) {
              for (i64 l = 0; l <= h; ++l) row[l] = cy[l * N] * cxh;
            } else {
              // Averages the products with h and l exchanged. For cy = (2, 3), cx = (5, 7), h = 1,
              // l = 0 the other branch gives 2*7 = 14, this one (14 + 3*5)/2 = 14.5.
              for (i64 l = 0; l <= h; ++l) row[l] = 0.5 * (cy[l * N] * cxh + cyh * cx[l * N]);
            }
          }
        }
      }
    }
}

void mat_seg_transpose_copy(double* C, double* Y, const int* seg, int n, int K, int dir) {
  if (n <= 0 || K <= 0) return;
  const i64 N = seg[n], k = K;
  // Works in tiles because one side is always walked with a long stride; segment borders play no
  // part, only N = seg[n] is used.
  for (i64 x0 = 0; x0 < N; x0 += kTileSegmentLayouts) {
    const i64 x1 = std::min(N, x0 + kTileSegmentLayouts);
    for (i64 h0 = 0; h0 < k; h0 += kTileSegmentLayouts) {
      const i64 h1 = std::min(k, h0 + kTileSegmentLayouts);
      for (i64 h = h0; h < h1; ++h)
        for (i64 x = x0; x < x1; ++x) {
          if (dir != 0)
            Y[x * k + h] = C[x + h * N];
          else
            C[x + h * N] = Y[x * k + h];
        }
    }
  }
}

void mat_seg_col_abs_sums(const double* C, double* out, const int* seg, int n, int K) {
  if (n < 1 || K <= 0) return;
  const i64 N = seg[n];
  for (i64 h = 0; h < K; ++h) {
    const double* col = C + h * N;
    for (int p = 0; p < n; ++p) {
      double s = 0.0;
      for (i64 x = seg[p]; x < seg[p + 1]; ++x) s += std::fabs(col[x]);
      // Stored with the segment as the outer index, unlike the column-major C; an empty segment
      // gives 0.
      out[p * static_cast<i64>(K) + h] = s;
    }
  }
}

} // namespace talvero
