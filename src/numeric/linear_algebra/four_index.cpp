/*
 * Two independent contraction kernels written as plain nested loops over 64-bit offsets. The first
 * adds to whatever its output already holds, so the caller must initialise it; the second clears
 * its output and then scatters each packed integral to the elements its index symmetry reaches.
 */
#include "numeric/linear_algebra/four_index.hpp"

#include "numeric/kernels/vector_kernels.hpp"

#include <cstdint>

namespace talvero {

namespace {
using i64 = std::int64_t;
inline i64 tri_four_index(i64 p) { return p * (p + 1) / 2; }
} // namespace

void mat_contract4(double* out, const double* B2, const double* B1, const double* B3,
                   const double* B4, const double* A1, const double* A2, const double* A3,
                   const double* A4, int L, int K, int N, int M, int R) {
  if (N <= 0 || M <= 0 || K <= 0 || L <= 0) return;
  // A negative R counts as zero, which leaves out unchanged.
  const i64 r = R > 0 ? R : 0;
  for (i64 i = 0; i < M; ++i) {
    const double* b4 = B4 + i * r;
    for (i64 j = 0; j < N; ++j) {
      const double* b3 = B3 + j * r;
      for (i64 k = 0; k < K; ++k) {
        const double* b1 = B1 + k * r;
        const double* a2 = A2 + ((i * N + j) * K + k) * r;
        double* o = out + ((i * N + j) * K + k) * L;
        for (i64 l = 0; l < L; ++l) {
          const double* b2 = B2 + l * r;
          const double* a1 = A1 + ((i * N + j) * L + l) * r;
          const double* a3 = A3 + ((k * L + l) * N + j) * r;
          const double* a4 = A4 + ((k * L + l) * M + i) * r;
          double v = o[l];
          for (i64 m = 0; m < r; ++m) {
            v += a1[m] * b1[m];
            v += a2[m] * b2[m];
            v += a3[m] * b4[m];
            v += a4[m] * b3[m];
          }
          o[l] = v;
        }
      }
    }
  }
}

void mat_pair_products(double* out, const double* x, const double* G, int N, int nv) {
  if (N <= 0 || nv <= 0) return;
  const i64 n = N, P = tri_four_index(n), NP = n * P;
  vec_fill(out, nv * NP, 0.0);
  const double* g = G;
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q <= p; ++q) {
      const i64 pq = tri_four_index(p) + q;
      for (i64 r = 0; r <= p; ++r) {
        // Stopping s at q when r equals p keeps rs <= pq, so g steps through the packed array
        // without gaps: for p=2, q=0 (pq=3), rs runs 0 to 3.
        const i64 send = r < p ? r : q;
        for (i64 s = 0; s <= send; ++s) {
          const double v = *g++;
          const i64 rs = tri_four_index(r) + s;
          // With r == s both w2 updates hit the same element, so each carries half.
          const double w2 = r == s ? 0.5 * v : v;
          // The w1 updates add the mirrored (rs|pq); on the diagonal pq == rs the w2 updates
          // already cover it, hence zero.
          const double w1 = pq == rs ? 0.0 : (p == q ? 0.5 * v : v);
          double* o = out;
          const double* xv = x;
          for (int k = 0; k < nv; ++k, o += NP, xv += n) {
            o[s * P + pq] += w2 * xv[r];
            o[r * P + pq] += w2 * xv[s];
            o[q * P + rs] += w1 * xv[p];
            o[p * P + rs] += w1 * xv[q];
          }
        }
      }
    }
}

} // namespace talvero
