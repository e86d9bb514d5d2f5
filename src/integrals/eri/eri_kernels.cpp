#include "integrals/eri/eri_kernels.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/hermite/hermite_codes.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/cpu_features.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kInvTwoPi52Kernels = 1.0 / kTwoPi52; // 0.028582178201868143
constexpr int kSeqDoublesKernels = 48;                // Boys values, padded

// Work space of one kernel call: Boys values, the Hermite table, then the
// caller's vectors.
double* take_work_kernels(i64 extra) {
  return mem_take_doubles(kSeqDoublesKernels + HERMITE_TABLE_DOUBLES + extra);
}
void give_work(double* w) { mem(w, 0, -1); }

inline double quartet_bound(const prim_pair_rec& r1, const prim_pair_rec& r2, double& pf,
                            double& rho) {
  pf = r1.K * r2.K * kInvTwoPi52Kernels;
  rho = r1.p * r2.p / (r1.p + r2.p);
  return std::fabs(std::sqrt(rho) * pf);
}

// Boys values of order 0 ... n for the couple and the operator, then the
// Hermite table from sign (P1 - P2). With sign -1 the table is that of the
// reversed vector: R_tuv(-PQ) = (-1)^(t+u+v) R_tuv(PQ), so the list-2 sign
// of a gather moves onto the gathered (list-1) side.
// The Taylor table of gint_boys_taylor when it covers orders 0 ... n, else
// null.
inline const double* taylor_table_for(int n) {
  return n <= BOYS_TAYLOR_MAX_ORDER ? gint_boys_taylor_table() : nullptr;
}

// btab: the Taylor table of gint_boys_taylor, which then gives the 1/r
// values (op null, n <= BOYS_TAYLOR_MAX_ORDER), or null.
inline void couple_table_kernels(double* seq, double* table, const prim_pair_rec& r1,
                         const prim_pair_rec& r2, const double* op, double pf, double rho, int n,
                         double sign = 1.0, const double* btab = nullptr) {
  const double PQ[3] = {sign * (r1.P[0] - r2.P[0]), sign * (r1.P[1] - r2.P[1]),
                        sign * (r1.P[2] - r2.P[2])};
  const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
  if (btab != nullptr) {
    gint_boys_taylor(seq, n, R2, rho, std::sqrt(rho), pf, btab);
  } else if (op == nullptr) {
    gint_boys(seq, n, R2, rho, pf);
  } else if (op[1] != 0.0) {
    gint_boys_range_separated(seq, n, R2, rho, op[0], op[1] * pf, op[2] * pf);
  } else {
    gint_boys(seq, n, R2, rho * op[0] / (rho + op[0]), op[2] * pf);
  }
  irec_hermite_r(table, seq, PQ, n);
}

// Copy of a list-2 block with the odd orders negated.
inline void signed_copy_kernels(double* dst, const double* src, int n, int L) {
  std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(double));
  irec_negate_odd(dst, L);
}

// Largest dense copy of the table entries a couple's gather reads (doubles).
constexpr i64 kDenseGatherKernels = 65536;

inline bool dense_couple(i64 n1, i64 n2) { return n1 * n2 <= kDenseGatherKernels; }

// rows[o nin + k] = s(o) s(k) table[codes[o] + codes[k]], o < nout, k < nin;
// s(x) = -1 for a component of odd order on a side that is signed, else 1.
void dense_couple_table(double* rows, const double* table, const int* codes, int nout, int nin,
                        bool sign_out, bool sign_in) {
  for (int o = 0, lo = 0, next_o = 1; o < nout; ++o) {
    while (o >= next_o) {
      ++lo;
      next_o += (lo + 1) * (lo + 2) / 2;
    }
    const double so = sign_out && (lo & 1) ? -1.0 : 1.0;
    const double* t = table + codes[o];
    double* r = rows + static_cast<i64>(o) * nin;
    for (int k = 0, lk = 0, next_k = 1; k < nin; ++k) {
      while (k >= next_k) {
        ++lk;
        next_k += (lk + 1) * (lk + 2) / 2;
      }
      const double sk = sign_in && (lk & 1) ? -so : so;
      r[k] = sk * t[codes[k]];
    }
  }
}

// lane_group and lane_dots_in: the lane vector laneV holds kLaneDoubles
// columns; the file is compiled once for plain SSE2 and once for AVX2 (the
// build targets plain SSE2, where the compiler leaves fixed-size loops
// scalar; the lane vectors are element-wise, so the sums are those of the
// scalar loops).
constexpr int kLaneDoubles = 2;
#include "integrals/eri/lane_dots_body.inc"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
constexpr int kLaneDoubles = 4;
#include "integrals/eri/lane_dots_body.inc"
} // namespace wide
#pragma GCC pop_options

const bool lanes_wide_available = cpu_has_avx2();
bool lanes_wide = lanes_wide_available;

// The couple factors of one outer record ro with N inner records, in the
// forms of the scalar loop: pf = (K_k K_o) / (2 pi^(5/2)), rho = (p_k p_o) /
// (p_k + p_o), sr = sqrt(rho); with the inner centres (px, py, pz) also T =
// rho |P_k - P_o|^2 and the asymptotic Boys factors f = sqrt(pi / (4 T)), u =
// 1 / T. Lane by lane, the divisions and square roots correctly rounded: the
// values of the scalar loop bit for bit.
struct CoupleFactors {
  const double *ip, *iK, *px, *py, *pz; // inner records (px null: no T)
  double *pf, *rho, *sr, *T, *f, *u;     // per inner record
};

inline void couple_factors_scalar(const CoupleFactors& c, int k, int N, const prim_pair_rec& ro) {
  for (; k < N; ++k) {
    c.pf[k] = c.iK[k] * ro.K * kInvTwoPi52Kernels;
    c.rho[k] = c.ip[k] * ro.p / (c.ip[k] + ro.p);
    c.sr[k] = std::sqrt(c.rho[k]);
    if (c.px == nullptr) continue;
    const double dx = c.px[k] - ro.P[0], dy = c.py[k] - ro.P[1], dz = c.pz[k] - ro.P[2];
    const double T = c.rho[k] * (dx * dx + dy * dy + dz * dz);
    c.T[k] = T;
    c.f[k] = std::sqrt(3.141592653589793 / (4.0 * T));
    c.u[k] = 1.0 / T;
  }
}

#define TALVERO_COUPLE_FACTORS_BODY(W, V, SET, LD, ST, ADD, SUB, MUL, DIV, SQRT)                   \
  const V vpo = SET(ro.p), vKo = SET(ro.K), vc = SET(kInvTwoPi52Kernels);                       \
  const V ox = SET(ro.P[0]), oy = SET(ro.P[1]), oz = SET(ro.P[2]);                              \
  const V pi = SET(3.141592653589793), four = SET(4.0), one = SET(1.0);                         \
  int k = 0;                                                                                      \
  for (; k + W <= N; k += W) {                                                                    \
    const V p = LD(c.ip + k);                                                                     \
    const V r = DIV(MUL(p, vpo), ADD(p, vpo));                                                    \
    ST(c.pf + k, MUL(MUL(LD(c.iK + k), vKo), vc));                                                \
    ST(c.rho + k, r);                                                                             \
    ST(c.sr + k, SQRT(r));                                                                        \
    if (c.px == nullptr) continue;                                                                \
    const V dx = SUB(LD(c.px + k), ox), dy = SUB(LD(c.py + k), oy), dz = SUB(LD(c.pz + k), oz);   \
    const V T = MUL(r, ADD(ADD(MUL(dx, dx), MUL(dy, dy)), MUL(dz, dz)));                          \
    ST(c.T + k, T);                                                                               \
    ST(c.f + k, SQRT(DIV(pi, MUL(four, T))));                                                     \
    ST(c.u + k, DIV(one, T));                                                                     \
  }                                                                                               \
  couple_factors_scalar(c, k, N, ro);

void couple_factors_narrow(const CoupleFactors& c, int N, const prim_pair_rec& ro) {
  TALVERO_COUPLE_FACTORS_BODY(2, __m128d, _mm_set1_pd, _mm_loadu_pd, _mm_storeu_pd, _mm_add_pd,
                              _mm_sub_pd, _mm_mul_pd, _mm_div_pd, _mm_sqrt_pd)
}
__attribute__((target("avx2"))) void couple_factors_wide(const CoupleFactors& c, int N,
                                                          const prim_pair_rec& ro) {
  TALVERO_COUPLE_FACTORS_BODY(4, __m256d, _mm256_set1_pd, _mm256_loadu_pd, _mm256_storeu_pd,
                              _mm256_add_pd, _mm256_sub_pd, _mm256_mul_pd, _mm256_div_pd,
                              _mm256_sqrt_pd)
}
#undef TALVERO_COUPLE_FACTORS_BODY

inline void couple_factors(const CoupleFactors& c, int N, const prim_pair_rec& ro) {
  if (lanes_wide)
    couple_factors_wide(c, N, ro);
  else
    couple_factors_narrow(c, N, ro);
}

// out[c] = sum_{k < N} X[k ld + c] y[k], c = 0 ... cnt-1, each column one
// lane: the sum formed in increasing k from the k = 0 product, or, with
// Fixed, in the order of irec_dot_kernels for length N (the same values as
// the scalar dot of column c with y). The 256-bit form gives the same bits.
template <bool Fixed>
void lane_dots(double* out, const double* X, i64 ld, int cnt, const double* y, int N) {
  if (lanes_wide)
    wide::lane_dots_in<Fixed>(out, X, ld, cnt, y, N);
  else
    lane_dots_in<Fixed>(out, X, ld, cnt, y, N);
}

// lane_dots of y0 into out0 and of y1 into out1 (the same values), with
// each loaded element of X used for both.
template <bool Fixed>
void lane_dots2(double* out0, double* out1, const double* X, i64 ld, int cnt, const double* y0,
                const double* y1, int N) {
  if (lanes_wide)
    wide::lane_dots2_in<Fixed>(out0, out1, X, ld, cnt, y0, y1, N);
  else
    lane_dots2_in<Fixed>(out0, out1, X, ld, cnt, y0, y1, N);
}

// lane_dots of y[r] into out[r], r < 4 (the same values), with each loaded
// element of X used for all four.
template <bool Fixed>
void lane_dots4(double* const out[4], const double* X, i64 ld, int cnt, const double* const y[4],
                int N) {
  if (lanes_wide)
    wide::lane_dots4_in<Fixed>(out, X, ld, cnt, y, N);
  else
    lane_dots4_in<Fixed>(out, X, ld, cnt, y, N);
}

// g[o ld + p] = sum_{k<nk} rows[o n1 + k] X[k ld + p] for o < n2, p < cnt:
// the rows in fours, then pairs, then one.
void row_lane_dots(double* g, const double* X, i64 ld, int cnt, const double* rows, int n1,
                   int n2, int nk) {
  int o = 0;
  for (; o + 4 <= n2; o += 4) {
    double* const g4[4] = {g + o * ld, g + (o + 1) * ld, g + (o + 2) * ld, g + (o + 3) * ld};
    const double* const r4[4] = {rows + static_cast<i64>(o) * n1,
                                 rows + static_cast<i64>(o + 1) * n1,
                                 rows + static_cast<i64>(o + 2) * n1,
                                 rows + static_cast<i64>(o + 3) * n1};
    lane_dots4<false>(g4, X, ld, cnt, r4, nk);
  }
  for (; o + 2 <= n2; o += 2)
    lane_dots2<false>(g + o * ld, g + (o + 1) * ld, X, ld, cnt, rows + static_cast<i64>(o) * n1,
                      rows + static_cast<i64>(o + 1) * n1, nk);
  if (o < n2) lane_dots<false>(g + o * ld, X, ld, cnt, rows + static_cast<i64>(o) * n1, nk);
}

// T[k ld + i] = B[i stride + k], i < m, k < n.
inline void transpose_blocks(double* T, i64 ld, const double* B, i64 stride, int m, int n) {
  for (int i = 0; i < m; ++i) {
    const double* b = B + i * stride;
    for (int k = 0; k < n; ++k) T[k * ld + i] = b[k];
  }
}

// The two-sided contraction of one couple whose table is built: out[i2 m1 +
// i1] = (block i1 of r1 | block i2 of r2). stride1 / stride2: distance
// between consecutive blocks; only the terms of orders up to L1u / L2u of
// each block take part (all of them, or the product set of a two-set
// record). The side with the smaller gathered size is gathered. gath: room
// for couple_gather_doubles. A gathered entry is the sum over the other
// side's terms in increasing order and every dot follows irec_dot_kernels,
// whether the blocks go through a dense copy of the table (the odd-order
// signs folded in, which is exact) with the record-1 blocks as vector lanes,
// or through the codes one block at a time: both give the same values.
void couple_contract(double* out, const double* table, const double* b1, const double* b2, int m1,
                     int m2, int L1u, int L2u, i64 stride1, i64 stride2, double* gath) {
  const int* codes = gint_hermite_codes();
  const int n1 = gint_ncomp(L1u), n2 = gint_ncomp(L2u);
  const irec_dot_fn dot1 = irec_dot_kernels[L1u], dot2 = irec_dot_kernels[L2u];
  const bool dense = dense_couple(n1, n2);
  const i64 ld = m1 + (m1 & 1); // lanes of the transposed record-1 blocks
  if (static_cast<i64>(m1) * n2 < static_cast<i64>(m2) * n1) {
    // Gather the record-1 blocks into list-2 space, sign them, dot.
    if (dense) {
      double* rows = gath;                         // n2 x n1, signed by the list-2 order
      double* b1t = rows + static_cast<i64>(n1) * n2; // n1 x ld
      double* gt = b1t + static_cast<i64>(n1) * ld;   // n2 x ld
      dense_couple_table(rows, table, codes, n2, n1, true, false);
      transpose_blocks(b1t, ld, b1, stride1, m1, n1);
      row_lane_dots(gt, b1t, ld, m1, rows, n1, n2, n1);
      int i2 = 0;
      for (; i2 + 4 <= m2; i2 += 4) {
        double* const o4[4] = {out + static_cast<i64>(i2) * m1, out + static_cast<i64>(i2 + 1) * m1,
                               out + static_cast<i64>(i2 + 2) * m1,
                               out + static_cast<i64>(i2 + 3) * m1};
        const double* const b4[4] = {b2 + i2 * stride2, b2 + (i2 + 1) * stride2,
                                     b2 + (i2 + 2) * stride2, b2 + (i2 + 3) * stride2};
        lane_dots4<true>(o4, gt, ld, m1, b4, n2);
      }
      for (; i2 + 2 <= m2; i2 += 2)
        lane_dots2<true>(out + static_cast<i64>(i2) * m1, out + static_cast<i64>(i2 + 1) * m1, gt,
                         ld, m1, b2 + i2 * stride2, b2 + (i2 + 1) * stride2, n2);
      if (i2 < m2)
        lane_dots<true>(out + static_cast<i64>(i2) * m1, gt, ld, m1, b2 + i2 * stride2, n2);
      return;
    }
    for (int i1 = 0; i1 < m1; ++i1) {
      double* w = gath + static_cast<i64>(i1) * n2;
      std::fill(w, w + n2, 0.0);
      irec_gather_dot(w, table, b1 + i1 * stride1, codes, n2, n1);
      irec_negate_odd(w, L2u);
    }
    const irec_dot4_fn dot2x4 = irec_dot4_kernels[L2u];
    for (int i2 = 0; i2 < m2; ++i2) {
      const double* v2 = b2 + i2 * stride2;
      double* o = out + static_cast<i64>(i2) * m1;
      int i1 = 0;
      for (; i1 + 4 <= m1; i1 += 4) dot2x4(o + i1, gath + static_cast<i64>(i1) * n2, n2, v2);
      for (; i1 < m1; ++i1) o[i1] = dot2(gath + static_cast<i64>(i1) * n2, v2);
    }
  } else {
    if (dense) {
      double* w = gath;                               // 4 n1
      double* rows = w + 4 * n1;                      // n2 x n1, signed by the list-2 order
      double* b1t = rows + static_cast<i64>(n1) * n2; // n1 x ld
      dense_couple_table(rows, table, codes, n2, n1, true, false);
      transpose_blocks(b1t, ld, b1, stride1, m1, n1);
      // w[o] = sum_k rows[k n1 + o] b[k], in increasing k, for four (then
      // two) blocks of record 2 at a time (w, w + n1, ...).
      int i2 = 0;
      for (; i2 + 4 <= m2; i2 += 4) {
        double* const w4[4] = {w, w + n1, w + 2 * n1, w + 3 * n1};
        const double* const b4[4] = {b2 + i2 * stride2, b2 + (i2 + 1) * stride2,
                                     b2 + (i2 + 2) * stride2, b2 + (i2 + 3) * stride2};
        lane_dots4<false>(w4, rows, n1, n1, b4, n2);
        double* const o4[4] = {out + static_cast<i64>(i2) * m1, out + static_cast<i64>(i2 + 1) * m1,
                               out + static_cast<i64>(i2 + 2) * m1,
                               out + static_cast<i64>(i2 + 3) * m1};
        lane_dots4<true>(o4, b1t, ld, m1, w4, n1);
      }
      for (; i2 + 2 <= m2; i2 += 2) {
        lane_dots2<false>(w, w + n1, rows, n1, n1, b2 + i2 * stride2, b2 + (i2 + 1) * stride2, n2);
        lane_dots2<true>(out + static_cast<i64>(i2) * m1, out + static_cast<i64>(i2 + 1) * m1, b1t,
                         ld, m1, w, w + n1, n1);
      }
      if (i2 < m2) {
        lane_dots<false>(w, rows, n1, n1, b2 + i2 * stride2, n2);
        lane_dots<true>(out + static_cast<i64>(i2) * m1, b1t, ld, m1, w, n1);
      }
      return;
    }
    double* neg = gath;
    double* w = gath + n2;
    const irec_dot4_fn dot1x4 = irec_dot4_kernels[L1u];
    for (int i2 = 0; i2 < m2; ++i2) {
      signed_copy_kernels(neg, b2 + i2 * stride2, n2, L2u);
      std::fill(w, w + n1, 0.0);
      irec_gather_dot(w, table, neg, codes, n1, n2);
      double* o = out + static_cast<i64>(i2) * m1;
      int i1 = 0;
      for (; i1 + 4 <= m1; i1 += 4) dot1x4(o + i1, b1 + i1 * stride1, stride1, w);
      for (; i1 < m1; ++i1) o[i1] = dot1(b1 + i1 * stride1, w);
    }
  }
}

i64 couple_gather_doubles(int m1, int m2, int L1, int L2) {
  const i64 n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  // The dense form of a call with fewer terms (L1u <= L1, L2u <= L2) fits
  // too: table copy, transposed record-1 blocks and the gathered ones.
  const i64 dense = std::min(n1 * n2, kDenseGatherKernels) + (m1 + 1) * (n1 + n2) + 4 * n1;
  return std::max<i64>(std::max<i64>(m1 * n2, n1 + n2), dense);
}

// Contraction coefficients of the shells of L on one exponent row.
inline const double* coef_row_kernels(const double* matrix, const shell_set_rec* set, int e, int L) {
  return matrix + static_cast<i64>(e) * set->ns + set->l_first[L];
}

inline void axpy_kernels(double* y, const double* x, double a, i64 n) {
  i64 k = 0;
  for (; k + 4 <= n; k += 4) {
    y[k] += a * x[k];
    y[k + 1] += a * x[k + 1];
    y[k + 2] += a * x[k + 2];
    y[k + 3] += a * x[k + 3];
  }
  for (; k < n; ++k) y[k] += a * x[k];
}

} // namespace

void int2e_eri_pairlist_kernel(double* out, const prim_pair_rec* list1, const prim_pair_rec* list2,
                               int N1, int N2, int m1, double thr, int m2) {
  std::fill(out, out + static_cast<i64>(m1) * m2, 0.0);
  if (N1 <= 0 || N2 <= 0 || m1 <= 0 || m2 <= 0) return;
  const int L1 = list1[0].Lsum, L2 = list2[0].Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  const int n = L1 + L2;
  const int* codes = gint_hermite_codes();
  const irec_dot_fn dot1 = irec_dot_kernels[L1], dot2 = irec_dot_kernels[L2];
  const double* btab = taylor_table_for(n);

  if (N2 < N1) {
    // List 2 outside: gathered list-1 blocks in list-2 space, summed over
    // the list-1 records, then dotted once per list-2 record.
    double* work = take_work_kernels(static_cast<i64>(m1) * n2);
    double* seq = work;
    double* table = work + kSeqDoublesKernels;
    double* gath = table + HERMITE_TABLE_DOUBLES;
    for (int k2 = 0; k2 < N2; ++k2) {
      const prim_pair_rec& r2 = list2[k2];
      std::fill(gath, gath + static_cast<i64>(m1) * n2, 0.0);
      bool any = false;
      for (int k1 = 0; k1 < N1; ++k1) {
        const prim_pair_rec& r1 = list1[k1];
        double pf, rho;
        if (thr > quartet_bound(r1, r2, pf, rho)) continue;
        couple_table_kernels(seq, table, r1, r2, nullptr, pf, rho, n, 1.0, btab);
        for (int i1 = 0; i1 < m1; ++i1)
          irec_gather_dot(gath + static_cast<i64>(i1) * n2, table,
                          r1.buf + static_cast<i64>(i1) * n1, codes, n2, n1);
        any = true;
      }
      if (!any) continue;
      for (int i1 = 0; i1 < m1; ++i1) irec_negate_odd(gath + static_cast<i64>(i1) * n2, L2);
      for (int i2 = 0; i2 < m2; ++i2) {
        const double* v2 = r2.buf + static_cast<i64>(i2) * n2;
        double* o = out + static_cast<i64>(i2) * m1;
        for (int i1 = 0; i1 < m1; ++i1) o[i1] += dot2(gath + static_cast<i64>(i1) * n2, v2);
      }
    }
    give_work(work);
  } else {
    // List 1 outside: list-2 blocks gathered into list-1 space through the
    // table of the reversed vector, the sign applied to the sums.
    double* work = take_work_kernels(static_cast<i64>(m2) * n1);
    double* seq = work;
    double* table = work + kSeqDoublesKernels;
    double* gath = table + HERMITE_TABLE_DOUBLES;
    for (int k1 = 0; k1 < N1; ++k1) {
      const prim_pair_rec& r1 = list1[k1];
      std::fill(gath, gath + static_cast<i64>(m2) * n1, 0.0);
      bool any = false;
      for (int k2 = 0; k2 < N2; ++k2) {
        const prim_pair_rec& r2 = list2[k2];
        double pf, rho;
        if (thr > quartet_bound(r1, r2, pf, rho)) continue;
        couple_table_kernels(seq, table, r1, r2, nullptr, pf, rho, n, -1.0, btab);
        for (int i2 = 0; i2 < m2; ++i2)
          irec_gather_dot(gath + static_cast<i64>(i2) * n1, table,
                          r2.buf + static_cast<i64>(i2) * n2, codes, n1, n2);
        any = true;
      }
      if (!any) continue;
      for (int i2 = 0; i2 < m2; ++i2) irec_negate_odd(gath + static_cast<i64>(i2) * n1, L1);
      for (int i2 = 0; i2 < m2; ++i2) {
        const double* w = gath + static_cast<i64>(i2) * n1;
        double* o = out + static_cast<i64>(i2) * m1;
        for (int i1 = 0; i1 < m1; ++i1) o[i1] += dot1(r1.buf + static_cast<i64>(i1) * n1, w);
      }
    }
    give_work(work);
  }
}

bool int2e_wide_kernels(bool on) {
  lanes_wide = on && lanes_wide_available;
  return lanes_wide;
}

bool int2e_wide_kernels_in_use() { return lanes_wide; }

namespace {
__attribute__((target("avx2"))) void int2e_axpy_wide(double* y, const double* x, long long n, double a) {
  const __m256d av = _mm256_set1_pd(a);
  long long e = 0;
  for (; e + 4 <= n; e += 4)
    _mm256_storeu_pd(y + e, _mm256_add_pd(_mm256_loadu_pd(y + e), _mm256_mul_pd(av, _mm256_loadu_pd(x + e))));
  for (; e < n; ++e) y[e] += a * x[e];
}
} // namespace

namespace {
__attribute__((target("avx2"))) void int2e_axpy2_wide(double* y, const double* x1, double a1,
                                                      const double* x2, double a2, long long n) {
  const __m256d v1 = _mm256_set1_pd(a1), v2 = _mm256_set1_pd(a2);
  long long e = 0;
  for (; e + 4 <= n; e += 4)
    _mm256_storeu_pd(y + e, _mm256_add_pd(_mm256_loadu_pd(y + e),
                                          _mm256_add_pd(_mm256_mul_pd(v1, _mm256_loadu_pd(x1 + e)),
                                                        _mm256_mul_pd(v2, _mm256_loadu_pd(x2 + e)))));
  for (; e < n; ++e) y[e] += a1 * x1[e] + a2 * x2[e];
}
} // namespace

void int2e_axpy2(double* y, const double* x1, double a1, const double* x2, double a2,
                 long long n) {
  if (lanes_wide) {
    int2e_axpy2_wide(y, x1, a1, x2, a2, n);
    return;
  }
  for (long long e = 0; e < n; ++e) y[e] += a1 * x1[e] + a2 * x2[e];
}

void int2e_axpy(double* y, const double* x, long long n, double a) {
  if (lanes_wide)
    int2e_axpy_wide(y, x, n, a);
  else
    vec_axpy(y, x, n, a);
}

int int2e_eri_prim_kernel(double* out, const double* op, const prim_pair_rec* r1,
                          const prim_pair_rec* r2, int m1, int m2, double thr) {
  double pf, rho;
  if (thr >= quartet_bound(*r1, *r2, pf, rho)) return 1;
  const int L1 = r1->Lsum, L2 = r2->Lsum;
  double* work = take_work_kernels(couple_gather_doubles(m1, m2, L1, L2));
  double* table = work + kSeqDoublesKernels;
  couple_table_kernels(work, table, *r1, *r2, op, pf, rho, L1 + L2);
  couple_contract(out, table, r1->buf, r2->buf, m1, m2, L1, L2, gint_ncomp(L1), gint_ncomp(L2),
                  table + HERMITE_TABLE_DOUBLES);
  give_work(work);
  return 0;
}

namespace {

// The positions of a graded side in runs: positions go in fours, each four
// over the largest top order among them (a block's terms above its own top
// are zero, so the extra products add nothing), and consecutive fours of
// one order form a run; calls f(first position, count, top) per run. The
// fours are the same whatever the lane width, so the sums are too.
template <class F>
void for_each_grade(const couple_graded_side& s, int m, F&& f) {
  const auto four_top = [&](int p) {
    int t = s.top[p];
    for (int q = p + 1; q < std::min(p + 4, m); ++q) t = std::max(t, s.top[q]);
    return t;
  };
  for (int p = 0; p < m;) {
    const int t = four_top(p);
    int q = p + 4;
    while (q < m && four_top(q) == t) q += 4;
    q = std::min(q, m);
    f(p, q - p, t);
    p = q;
  }
}

// Record-1 blocks transposed in position order, b1t[k ld + p] (ld = m1
// rounded up to even), over the terms of the run that holds the position.
void graded_transpose(double* b1t, const prim_pair_rec& r1, int m1, const couple_graded_side& s1) {
  const int n1 = gint_ncomp(r1.Lsum);
  const i64 ld = m1 + (m1 & 1);
  for_each_grade(s1, m1, [&](int c0, int cnt, int top) {
    const int nk = gint_ncomp(top);
    for (int p = c0; p < c0 + cnt; ++p) {
      const double* b = r1.buf + static_cast<i64>(s1.order[p]) * n1;
      for (int k = 0; k < nk; ++k) b1t[k * ld + p] = b[k];
    }
  });
}

// couple_contract for graded sides when the dense table copy fits (the
// record-2 blocks of a grade four, then two, then one at a time); the
// record-1 blocks of a grade are the lane columns of one call. Every dot
// sums in increasing order of its terms (the same bits at either lane
// width).
void couple_contract_graded(double* out, const double* table, const prim_pair_rec& r1,
                            const prim_pair_rec& r2, int m1, int m2,
                            const couple_graded_side& s1, const couple_graded_side& s2,
                            double* gath, const double* r1t) {
  const int* codes = gint_hermite_codes();
  const int n1 = gint_ncomp(r1.Lsum), n2 = gint_ncomp(r2.Lsum);
  const i64 ld = m1 + (m1 & 1);
  // The transposed record-1 blocks: the caller's, or built in b1t.
  const auto transposed = [&](double* b1t) -> const double* {
    if (r1t != nullptr) return r1t;
    graded_transpose(b1t, r1, m1, s1);
    return b1t;
  };
  const auto block2 = [&](int p) { return r2.buf + static_cast<i64>(s2.order[p]) * n2; };
  const auto out_row = [&](int p) { return out + static_cast<i64>(p) * m1; };
  if (static_cast<i64>(m1) * n2 < static_cast<i64>(m2) * n1) {
    double* rows = gath;                            // n2 x n1, signed by the list-2 order
    double* b1t = rows + static_cast<i64>(n1) * n2; // n1 x ld
    double* gt = b1t + static_cast<i64>(n1) * ld;   // n2 x ld
    dense_couple_table(rows, table, codes, n2, n1, true, false);
    const double* B = transposed(b1t);
    // gt[o ld + p] = sum over the block's terms k of rows[o n1 + k] b1t[k ld + p].
    for_each_grade(s1, m1, [&](int c0, int cnt, int top) {
      const int nk = gint_ncomp(top);
      row_lane_dots(gt + c0, B + c0, ld, cnt, rows, n1, n2, nk);
    });
    for_each_grade(s2, m2, [&](int p0, int cnt, int top) {
      const int no = gint_ncomp(top), end = p0 + cnt;
      int p = p0;
      for (; p + 4 <= end; p += 4) {
        double* const o4[4] = {out_row(p), out_row(p + 1), out_row(p + 2), out_row(p + 3)};
        const double* const b4[4] = {block2(p), block2(p + 1), block2(p + 2), block2(p + 3)};
        lane_dots4<false>(o4, gt, ld, m1, b4, no);
      }
      for (; p + 2 <= end; p += 2)
        lane_dots2<false>(out_row(p), out_row(p + 1), gt, ld, m1, block2(p), block2(p + 1), no);
      if (p < end) lane_dots<false>(out_row(p), gt, ld, m1, block2(p), no);
    });
    return;
  }
  double* w = gath;                               // 4 n1
  double* rows = w + 4 * n1;                      // n2 x n1, signed by the list-2 order
  double* b1t = rows + static_cast<i64>(n1) * n2; // n1 x ld
  dense_couple_table(rows, table, codes, n2, n1, true, false);
  const double* B = transposed(b1t);
  // w[o] = sum over the record-2 block's terms k of rows[k n1 + o] b[k];
  // then each grade of record-1 columns against w over its own terms.
  const auto finish = [&](double* const* o, const double* const* wv, int nw) {
    for_each_grade(s1, m1, [&](int c0, int cnt, int top) {
      const int nk = gint_ncomp(top);
      if (nw == 4) {
        double* const o4[4] = {o[0] + c0, o[1] + c0, o[2] + c0, o[3] + c0};
        lane_dots4<false>(o4, B + c0, ld, cnt, wv, nk);
      } else if (nw == 2) {
        lane_dots2<false>(o[0] + c0, o[1] + c0, B + c0, ld, cnt, wv[0], wv[1], nk);
      } else {
        lane_dots<false>(o[0] + c0, B + c0, ld, cnt, wv[0], nk);
      }
    });
  };
  for_each_grade(s2, m2, [&](int p0, int cnt, int top) {
    const int nk = gint_ncomp(top), end = p0 + cnt;
    int p = p0;
    for (; p + 4 <= end; p += 4) {
      double* const w4[4] = {w, w + n1, w + 2 * n1, w + 3 * n1};
      const double* const b4[4] = {block2(p), block2(p + 1), block2(p + 2), block2(p + 3)};
      lane_dots4<false>(w4, rows, n1, n1, b4, nk);
      double* const o4[4] = {out_row(p), out_row(p + 1), out_row(p + 2), out_row(p + 3)};
      const double* const wv[4] = {w, w + n1, w + 2 * n1, w + 3 * n1};
      finish(o4, wv, 4);
    }
    for (; p + 2 <= end; p += 2) {
      lane_dots2<false>(w, w + n1, rows, n1, n1, block2(p), block2(p + 1), nk);
      double* const o2[2] = {out_row(p), out_row(p + 1)};
      const double* const wv[2] = {w, w + n1};
      finish(o2, wv, 2);
    }
    if (p < end) {
      lane_dots<false>(w, rows, n1, n1, block2(p), nk);
      double* const o1[1] = {out_row(p)};
      const double* const wv[1] = {w};
      finish(o1, wv, 1);
    }
  });
}

} // namespace

std::int64_t int2e_graded_transpose_doubles(int m1, int L1) {
  return static_cast<i64>(gint_ncomp(L1)) * (m1 + (m1 & 1));
}

void int2e_graded_transpose(double* r1t, const prim_pair_rec* r1, int m1,
                            const couple_graded_side& s1) {
  graded_transpose(r1t, *r1, m1, s1);
}

int int2e_eri_prim_kernel_graded(double* out, const prim_pair_rec* r1, const prim_pair_rec* r2,
                                 int m1, int m2, const couple_graded_side& s1,
                                 const couple_graded_side& s2, double thr, const double* r1t) {
  double pf, rho;
  if (thr >= quartet_bound(*r1, *r2, pf, rho)) return 1;
  const int L1 = r1->Lsum, L2 = r2->Lsum;
  const i64 n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  if (!dense_couple(n1, n2)) {
    // Every term through the plain contraction, then placed by position.
    double* full = mem_take_doubles(static_cast<i64>(m1) * m2);
    int2e_eri_prim_kernel(full, nullptr, r1, r2, m1, m2, thr);
    for (int p2 = 0; p2 < m2; ++p2)
      for (int p1 = 0; p1 < m1; ++p1)
        out[static_cast<i64>(p2) * m1 + p1] =
            full[static_cast<i64>(s2.order[p2]) * m1 + s1.order[p1]];
    mem(full, 0, -1);
    return 0;
  }
  double* work = take_work_kernels(couple_gather_doubles(m1, m2, L1, L2));
  double* table = work + kSeqDoublesKernels;
  couple_table_kernels(work, table, *r1, *r2, nullptr, pf, rho, L1 + L2);
  couple_contract_graded(out, table, *r1, *r2, m1, m2, s1, s2, table + HERMITE_TABLE_DOUBLES,
                         r1t);
  give_work(work);
  return 0;
}

// Block contraction. One list is walked outside ("outer" records, Hermite
// space of order Lo) and the other inside; for each outer record the inner
// records' blocks are gathered through the Hermite table into the outer
// space and summed, weighted by the contraction coefficients of the inner
// shell pairs, so that the dot products with the outer record's blocks are
// formed once per outer record and inner shell pair instead of once per
// primitive quartet. With list 1 inside, the table is built from P1 - P2
// and the sums get the list-2 sign afterwards; with list 2 inside, the
// table is built from P2 - P1, for which the same odd-order sign moves onto
// the list-1 side.
namespace {

struct SideKernels {
  const prim_pair_rec* list;
  int N, m, L;                     // records, blocks per record, Hermite order
  const shell_set_rec* first_set;  // the list's first atom
  const shell_set_rec* second_set; // its second atom
  int l_first, l_second;           // angular momenta on the two atoms
  int n_first, n_second;           // shells of those L
  const int2e_pair_terms* terms = nullptr; // non-zero terms found beforehand
  const unsigned char* keep = nullptr;     // shell pairs computed (null: all)
};

inline const double* first_row(const SideKernels& s, const prim_pair_rec& r) {
  return coef_row_kernels(s.first_set->c1, s.first_set, r.ia, s.l_first);
}
inline const double* second_row(const SideKernels& s, const prim_pair_rec& r) {
  return coef_row_kernels(s.second_set->c1, s.second_set, r.ib, s.l_second);
}

// Coefficient products of a record's shell pairs, second atom's shell slow:
// g[x n_first + y]; returns the number of non-zero products.
inline int pair_coefficients(double* g, const SideKernels& s, const prim_pair_rec& r) {
  const double* c2 = second_row(s, r);
  const double* c1 = first_row(s, r);
  int nz = 0;
  for (int x = 0; x < s.n_second; ++x)
    for (int y = 0; y < s.n_first; ++y) {
      const double v = c2[x] * c1[y];
      g[x * s.n_first + y] = v;
      nz += v != 0.0;
    }
  return nz;
}

// The same from the second coefficient matrices, times 1/4 (the weight of
// the gradient-product density).
inline int pair_coefficients_small(double* g, const SideKernels& s, const prim_pair_rec& r) {
  const double* c2 = coef_row_kernels(s.second_set->c2, s.second_set, r.ib, s.l_second);
  const double* c1 = coef_row_kernels(s.first_set->c2, s.first_set, r.ia, s.l_first);
  int nz = 0;
  for (int x = 0; x < s.n_second; ++x)
    for (int y = 0; y < s.n_first; ++y) {
      const double v = 0.25 * c2[x] * c1[y];
      g[x * s.n_first + y] = v;
      nz += v != 0.0;
    }
  return nz;
}

// Whether the inner blocks of a quartet are gathered through a dense copy of
// the table entries they share (worth it for more than one block; bounded
// so that the copy stays small).
inline bool dense_gather(int mi, i64 no, i64 ni) { return mi > 1 && no * ni <= 65536; }

// rmat[x no + o] = scale R[idx(o) + idx(x)]: row x holds what inner term x
// meets in every outer term.
inline void dense_table(double* rmat, const double* table, const int* codes, int no, int ni,
                        double scale) {
  for (int x = 0; x < ni; ++x) {
    double* row = rmat + static_cast<i64>(x) * no;
    const double* t = table + codes[x];
    for (int o = 0; o < no; ++o) row[o] = scale * t[codes[o]];
  }
}

// a[o] += sum over the first nterms inner terms x of b[x] rmat[x no + o].
inline void dense_gather_add(double* a, const double* rmat, const double* b, int no, int nterms) {
  for (int x = 0; x < nterms; ++x) {
    const double bx = b[x];
    if (bx == 0.0) continue;
    const double* row = rmat + static_cast<i64>(x) * no;
    for (int o = 0; o < no; ++o) a[o] += bx * row[o];
  }
}

// Non-zero terms of the blocks of one record: for block i the terms
// start[i] ... start[i+1]-1 of (idx, val), in increasing term order; val
// times -1 where odd[term] (the odd-order sign of a list-2 side), when given.
inline void nonzero_terms(int* start, int* idx, double* val, const double* buf, int m, int n,
                          const unsigned char* odd) {
  int q = 0;
  for (int i = 0; i < m; ++i) {
    start[i] = q;
    const double* b = buf + static_cast<i64>(i) * n;
    if (odd != nullptr)
      for (int x = 0; x < n; ++x) {
        idx[q] = x;
        val[q] = odd[x] ? -b[x] : b[x];
        q += b[x] != 0.0;
      }
    else
      for (int x = 0; x < n; ++x) {
        idx[q] = x;
        val[q] = b[x];
        q += b[x] != 0.0;
      }
  }
  start[m] = q;
}

// odd[x] for the n terms of a block: whether term x has odd order (up to
// order 21, as irec_negate_odd).
inline void odd_orders(unsigned char* odd, int n) {
  for (int l = 0, x = 0; x < n; ++l)
    for (int e = gint_ncomp(l); x < e; ++x) odd[x] = (l & 1) != 0 && l <= 21;
}

// nonzero_terms of record k's m blocks into idx and val from position off
// on (start shifted to match), then the distinct table rows those terms
// touch into rows (mark[x] == k once row x is listed); returns their count.
inline int record_terms(int* start, int* idx, double* val, const double* buf, int m, int n,
                        int off, int* mark, int k, int* rows) {
  nonzero_terms(start, idx + off, val + off, buf, m, n, nullptr);
  for (int i = 0; i <= m; ++i) start[i] += off;
  int nr = 0;
  for (int q = start[0]; q < start[m]; ++q)
    if (mark[idx[q]] != k) {
      mark[idx[q]] = k;
      rows[nr++] = idx[q];
    }
  return nr;
}

// Sizes of the work space of contract_oriented (doubles, then ints).
struct ContractWork {
  i64 doubles, ints;
};

ContractWork contract_work(const SideKernels& outer, const SideKernels& inner) {
  const i64 no = gint_ncomp(outer.L), ni = gint_ncomp(inner.L);
  const i64 npo = static_cast<i64>(outer.n_first) * outer.n_second;
  const i64 npi = static_cast<i64>(inner.n_first) * inner.n_second;
  const i64 mi = inner.m, mo = outer.m, N = inner.N;
  const i64 acc_size = mi * no;
  ContractWork w;
  // acc, tmp, gin, go, vals, rmat, inner term values, outer term values
  // the non-zero coefficient products with their sum offsets, the inner
  // exponents, factors and centres and the couple factors
  w.doubles = npi * acc_size + acc_size + N * npi + npo + npi * mo * mi + no * ni + N * mi * ni +
              mo * no + 2 * N * npi + 11 * N;
  // nzs, single, scanned, inner starts, inner terms, row counts, rows,
  // outer starts, outer terms, row marks, parities (as ints)
  w.ints = 3 * N + N * (mi + 1) + N * mi * ni + N + N * ni + (mo + 1) + mo * no + ni + no;
  return w;
}

// contract_oriented, compiled for plain SSE2 and, in `wide`, for AVX2.
#include "integrals/eri/contract_oriented_body.inc"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
#include "integrals/eri/contract_oriented_body.inc"
} // namespace wide
#pragma GCC pop_options

// The scalar-relativistic form of contract_oriented: records hold two sets
// per function pair (set 1 the product, orders up to L - 2; set 2 the
// gradient product); the pair densities are U (set 1) + V (set 2) with the
// weights of pair_coefficients and pair_coefficients_small, on both sides.
void contract_oriented_rel(double* out, const SideKernels& outer, const SideKernels& inner, bool outer_is_2,
                           double thr, double* work) {
  const int* codes = gint_hermite_codes();
  const int Lo = outer.L, Li = inner.L;
  const int Lop = std::max(Lo - 2, 0), Lip = std::max(Li - 2, 0);
  const int no = gint_ncomp(Lo), ni = gint_ncomp(Li), nip = gint_ncomp(Lip);
  const int mo = outer.m, mi = inner.m;
  const int npo = outer.n_first * outer.n_second, npi = inner.n_first * inner.n_second;
  const i64 acc_size = static_cast<i64>(mi) * no;
  const i64 f = static_cast<i64>(mo) * mi;
  const irec_dot_fn dot_o = irec_dot_kernels[Lo], dot_op = irec_dot_kernels[Lop];
  const double sgn = outer_is_2 ? 1.0 : -1.0;
  const bool dense = dense_gather(mi, no, ni);

  double* seq = work;
  double* table = work + kSeqDoublesKernels;
  double* acc = table + HERMITE_TABLE_DOUBLES;          // npi x acc_size
  double* tmp1 = acc + npi * acc_size;                  // acc_size
  double* tmp2 = tmp1 + acc_size;                       // acc_size
  double* gin = tmp2 + acc_size;                        // inner.N x 2 npi
  double* go = gin + 2 * static_cast<i64>(inner.N) * npi; // 2 npo
  double* vals1 = go + 2 * npo;                         // npi x f
  double* vals2 = vals1 + npi * f;                      // npi x f
  double* rmat = vals2 + npi * f;                       // no x ni when dense
  int* used = reinterpret_cast<int*>(rmat + (dense ? static_cast<i64>(no) * ni : 0));

  for (int k = 0; k < inner.N; ++k) {
    double* g = gin + 2 * static_cast<i64>(k) * npi;
    used[k] = pair_coefficients(g, inner, inner.list[k]) +
              pair_coefficients_small(g + npi, inner, inner.list[k]);
  }
  const int n = Lo + Li;

  for (int ko = 0; ko < outer.N; ++ko) {
    const prim_pair_rec& ro = outer.list[ko];
    bool any = false;
    for (int k = 0; k < inner.N; ++k) {
      if (used[k] == 0) continue;
      const prim_pair_rec& rk = inner.list[k];
      double pf, rho;
      if (thr >= quartet_bound(rk, ro, pf, rho)) continue;
      if (!any) {
        std::fill(acc, acc + npi * acc_size, 0.0);
        any = true;
      }
      const prim_pair_rec& r1 = outer_is_2 ? rk : ro;
      const prim_pair_rec& r2 = outer_is_2 ? ro : rk;
      const double PQ[3] = {sgn * (r1.P[0] - r2.P[0]), sgn * (r1.P[1] - r2.P[1]),
                            sgn * (r1.P[2] - r2.P[2])};
      const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
      gint_boys(seq, n, R2, rho, pf);
      irec_hermite_r(table, seq, PQ, n);
      std::fill(tmp1, tmp1 + 2 * acc_size, 0.0);
      if (dense) dense_table(rmat, table, codes, no, ni, 1.0);
      for (int i = 0; i < mi; ++i) {
        const double* b1 = rk.buf + 2 * static_cast<i64>(i) * ni;
        const double* b2 = b1 + ni;
        double* a1 = tmp1 + static_cast<i64>(i) * no;
        double* a2 = tmp2 + static_cast<i64>(i) * no;
        if (dense) {
          dense_gather_add(a1, rmat, b1, no, nip);
          dense_gather_add(a2, rmat, b2, no, ni);
        } else {
          irec_gather_dot(a1, table, b1, codes, no, nip);
          irec_gather_dot(a2, table, b2, codes, no, ni);
        }
      }
      const double* g = gin + 2 * static_cast<i64>(k) * npi;
      for (int p = 0; p < npi; ++p) {
        const double U = g[p], V = g[npi + p];
        if (U == 0.0 && V == 0.0) continue;
        double* a = acc + p * acc_size;
        for (i64 x = 0; x < acc_size; ++x) a[x] += U * tmp1[x] + V * tmp2[x];
      }
    }
    if (!any) continue;
    for (i64 x = 0; x < npi * static_cast<i64>(mi); ++x) irec_negate_odd(acc + x * no, Lo);
    for (int p = 0; p < npi; ++p) {
      const double* a = acc + p * acc_size;
      for (int io = 0; io < mo; ++io) {
        const double* bo1 = ro.buf + 2 * static_cast<i64>(io) * no;
        const double* bo2 = bo1 + no;
        for (int i = 0; i < mi; ++i) {
          const double* ai = a + static_cast<i64>(i) * no;
          const i64 at = outer_is_2 ? static_cast<i64>(io) * mi + i : static_cast<i64>(i) * mo + io;
          vals1[p * f + at] = dot_op(ai, bo1);
          vals2[p * f + at] = dot_o(ai, bo2);
        }
      }
    }
    pair_coefficients(go, outer, ro);
    pair_coefficients_small(go + npo, outer, ro);
    for (int po = 0; po < npo; ++po) {
      const double X = go[po], Y = go[npo + po];
      if (X == 0.0 && Y == 0.0) continue;
      for (int p = 0; p < npi; ++p) {
        const i64 slot =
            outer_is_2 ? static_cast<i64>(po) * npi + p : static_cast<i64>(p) * npo + po;
        double* o = out + slot * f;
        const double* v1 = vals1 + p * f;
        const double* v2 = vals2 + p * f;
        for (i64 x = 0; x < f; ++x) o[x] += X * v1[x] + Y * v2[x];
      }
    }
  }
}

} // namespace

void int2e_eri_block_contract(double* out, const double* op, const prim_pair_rec* list1,
                              const prim_pair_rec* list2, const shell_set_rec* set_l,
                              const shell_set_rec* set_k, double thr, const shell_set_rec* set_j,
                              const shell_set_rec* set_i, int N1, int N2, int ld, int lc, int lb,
                              int la, const int2e_pair_terms* terms1,
                              const int2e_pair_terms* terms2, const unsigned char* keep1,
                              const unsigned char* keep2) {
  const int ni = set_i->l_count[la], nj = set_j->l_count[lb];
  const int nk = set_k->l_count[lc], nl = set_l->l_count[ld];
  const int m1 = (2 * lc + 1) * (2 * ld + 1), m2 = (2 * la + 1) * (2 * lb + 1);
  const i64 f = static_cast<i64>(m1) * m2;
  std::fill(out, out + static_cast<i64>(ni) * nj * nk * nl * f, 0.0);
  if (N1 <= 0 || N2 <= 0) return;
  const SideKernels s1{list1, N1, m1, list1[0].Lsum, set_l, set_k, ld, lc, nl, nk, terms1, keep1};
  const SideKernels s2{list2, N2, m2, list2[0].Lsum, set_j, set_i, lb, la, nj, ni, terms2, keep2};
  // Estimated work of the two orientations: per quartet the gather and the
  // weighted sums, per outer record the dot products.
  const auto cost = [&](const SideKernels& o, const SideKernels& in) {
    const double no = gint_ncomp(o.L), nin = gint_ncomp(in.L);
    const double npi = in.n_first * in.n_second;
    const double quartet = in.m * nin * no + npi * in.m * no;
    return static_cast<double>(o.N) * in.N * quartet + o.N * npi * in.m * o.m * no;
  };
  const bool outer_is_2 = cost(s2, s1) <= cost(s1, s2);
  const SideKernels& outer = outer_is_2 ? s2 : s1;
  const SideKernels& inner = outer_is_2 ? s1 : s2;
  const ContractWork size = contract_work(outer, inner);
  double* work = take_work_kernels(size.doubles + (size.ints + 1) / 2);
  int* iwork = reinterpret_cast<int*>(work + kSeqDoublesKernels + HERMITE_TABLE_DOUBLES + size.doubles);
  if (lanes_wide)
    wide::contract_oriented_sized(out, op, outer, inner, outer_is_2, thr, work, iwork);
  else
    contract_oriented_sized(out, op, outer, inner, outer_is_2, thr, work, iwork);
  give_work(work);
}

void int2e_pair_terms_build(int2e_pair_terms* t, const prim_pair_rec* list, int N, int m) {
  *t = int2e_pair_terms{};
  if (N <= 0) return;
  const int n = gint_ncomp(list[0].Lsum);
  i64 nz = 0;
  for (int k = 0; k < N; ++k) {
    const double* b = list[k].buf;
    for (i64 x = 0; x < static_cast<i64>(m) * n; ++x) nz += b[x] != 0.0;
  }
  // nonzero_terms writes one slot past the last term of a record.
  double* val = mem_take_doubles(2 * (nz + 1));
  double* val_odd = val + nz + 1;
  std::vector<unsigned char> odd(static_cast<std::size_t>(n));
  odd_orders(odd.data(), n);
  int* ints = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(N) * (m + 1) + (nz + 1) +
                                                  (N + 1) + static_cast<i64>(N) * n + 1),
                                    1));
  int* start = ints;
  int* idx = start + static_cast<i64>(N) * (m + 1);
  int* rows_start = idx + nz + 1;
  int* rows = rows_start + N + 1;
  std::vector<int> mark(static_cast<std::size_t>(n), -1);
  int q = 0, r = 0;
  for (int k = 0; k < N; ++k) {
    int* st = start + static_cast<i64>(k) * (m + 1);
    nonzero_terms(st, idx + q, val_odd + q, list[k].buf, m, n, odd.data());
    rows_start[k] = r;
    r += record_terms(st, idx, val, list[k].buf, m, n, q, mark.data(), k, rows + r);
    q = st[m];
  }
  rows_start[N] = r;
  t->start = start;
  t->idx = idx;
  t->val = val;
  t->val_odd = val_odd;
  t->rows_start = rows_start;
  t->rows = rows;
}

int int2e_eri_prim_kernel_rel(double* F, double* G, double* H, double* J,
                              const prim_pair_rec* r1, const prim_pair_rec* r2, double thr,
                              int m1, int m2) {
  double pf, rho;
  if (thr >= quartet_bound(*r1, *r2, pf, rho)) return 1;
  const int L1 = r1->Lsum, L2 = r2->Lsum;
  const i64 s1 = 2 * static_cast<i64>(gint_ncomp(L1)), s2 = 2 * static_cast<i64>(gint_ncomp(L2));
  const i64 h1 = gint_ncomp(L1), h2 = gint_ncomp(L2);
  double* work = take_work_kernels(couple_gather_doubles(m1, m2, L1, L2));
  double* table = work + kSeqDoublesKernels;
  double* gath = table + HERMITE_TABLE_DOUBLES;
  couple_table_kernels(work, table, *r1, *r2, nullptr, pf, rho, L1 + L2);
  // Set 1 (the product) holds orders up to Lsum - 2 only.
  const int L1p = std::max(L1 - 2, 0), L2p = std::max(L2 - 2, 0);
  couple_contract(F, table, r1->buf, r2->buf, m1, m2, L1p, L2p, s1, s2, gath);
  couple_contract(G, table, r1->buf + h1, r2->buf, m1, m2, L1, L2p, s1, s2, gath);
  couple_contract(H, table, r1->buf, r2->buf + h2, m1, m2, L1p, L2, s1, s2, gath);
  couple_contract(J, table, r1->buf + h1, r2->buf + h2, m1, m2, L1, L2, s1, s2, gath);
  give_work(work);
  return 0;
}

void int2e_eri_block_contract_rel(double* out, const prim_pair_rec* list1,
                                  const prim_pair_rec* list2, const shell_set_rec* set_l,
                                  const shell_set_rec* set_k, double thr,
                                  const shell_set_rec* set_j, const shell_set_rec* set_i, int N1,
                                  int N2, int ld, int lc, int lb, int la) {
  const int ni = set_i->l_count[la], nj = set_j->l_count[lb];
  const int nk = set_k->l_count[lc], nl = set_l->l_count[ld];
  const int m1 = (2 * lc + 1) * (2 * ld + 1), m2 = (2 * la + 1) * (2 * lb + 1);
  const i64 f = static_cast<i64>(m1) * m2;
  std::fill(out, out + static_cast<i64>(ni) * nj * nk * nl * f, 0.0);
  if (N1 <= 0 || N2 <= 0) return;
  const SideKernels s1{list1, N1, m1, list1[0].Lsum, set_l, set_k, ld, lc, nl, nk};
  const SideKernels s2{list2, N2, m2, list2[0].Lsum, set_j, set_i, lb, la, nj, ni};
  const auto cost = [&](const SideKernels& o, const SideKernels& in) {
    const double no = gint_ncomp(o.L), nin = gint_ncomp(in.L);
    const double npi = in.n_first * in.n_second;
    const double quartet = 2 * in.m * nin * no + 2 * npi * in.m * no;
    return static_cast<double>(o.N) * in.N * quartet + 2 * o.N * npi * in.m * o.m * no;
  };
  const bool outer_is_2 = cost(s2, s1) <= cost(s1, s2);
  const SideKernels& outer = outer_is_2 ? s2 : s1;
  const SideKernels& inner = outer_is_2 ? s1 : s2;
  const i64 npo = static_cast<i64>(outer.n_first) * outer.n_second;
  const i64 npi = static_cast<i64>(inner.n_first) * inner.n_second;
  const i64 no = gint_ncomp(outer.L), nin = gint_ncomp(inner.L);
  const i64 acc_size = inner.m * no;
  const i64 dense = dense_gather(inner.m, no, nin) ? no * nin : 0;
  double* work = take_work_kernels(npi * acc_size + 2 * acc_size + 2 * inner.N * npi + 2 * npo +
                           2 * npi * f + dense + inner.N);
  contract_oriented_rel(out, outer, inner, outer_is_2, thr, work);
  give_work(work);
}


// Kernels over derivative pair lists (seven blocks per function pair: the
// value, then d/dx, d/dy, d/dz of the pair's first and of its second
// centre; the value block holds orders up to Lsum - 1 only).
namespace {

// Gathered vectors of the inner side (order Lo) from the value blocks
// (order Lv) of one inner record: gath[i] += sum_j R_{i+j} v_j with the
// table of sign (outer - inner) centres, for every function pair.
inline void gather_blocks(double* gath, const double* table, const double* buf, int m, i64 stride,
                          int no, int nv) {
  const int* codes = gint_hermite_codes();
  for (int i = 0; i < m; ++i)
    irec_gather_dot(gath + static_cast<i64>(i) * no, table, buf + i * stride, codes, no, nv);
}

// Adds to out[k m1 m2 + i2 m1 + i1], k = k0 ... k0 + nk - 1, the dot
// products of the gathered vector of each inner pair with blocks b0 ... b0
// + nk - 1 of the outer record's pairs. outer_is_1: the outer record is
// list 1 (its pairs run fastest in out).
void dot_blocks(double* out, const double* gath, const prim_pair_rec& outer, int m_in, int m_out,
                int per, int b0, int k0, int nk, int L, bool outer_is_1, int m1, int m2) {
  const int n = gint_ncomp(L);
  const irec_dot_fn dot = irec_dot_kernels[L];
  const i64 slice = static_cast<i64>(m1) * m2;
  for (int io = 0; io < m_out; ++io)
    for (int ii = 0; ii < m_in; ++ii) {
      const double* g = gath + static_cast<i64>(ii) * n;
      const int i1 = outer_is_1 ? io : ii, i2 = outer_is_1 ? ii : io;
      for (int k = 0; k < nk; ++k)
        out[(k0 + k) * slice + static_cast<i64>(i2) * m1 + i1] +=
            dot(outer.buf + (static_cast<i64>(io) * per + b0 + k) * n, g);
    }
}

// Pass with list 1 outside: value and list-1 derivatives (blocks 0 ... 6 of
// list 1 against the value blocks of list 2). per2: blocks per pair of list
// 2 (1 or 7), L2v its value order.
void pass_list1_outside(double* out, const prim_pair_rec* list1, const prim_pair_rec* list2, int N1,
                        int N2, int m1, int m2, double thr, int per2, int L2v, int nk) {
  const int L1 = list1[0].Lsum, L2 = list2[0].Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  const int n = L1 + (per2 == 7 ? L2 - 1 : L2);
  const double* btab = taylor_table_for(n);
  double* work = take_work_kernels(static_cast<i64>(m2) * n1);
  double* seq = work;
  double* table = work + kSeqDoublesKernels;
  double* gath = table + HERMITE_TABLE_DOUBLES;
  for (int k1 = 0; k1 < N1; ++k1) {
    const prim_pair_rec& r1 = list1[k1];
    std::fill(gath, gath + static_cast<i64>(m2) * n1, 0.0);
    bool any = false;
    for (int k2 = 0; k2 < N2; ++k2) {
      const prim_pair_rec& r2 = list2[k2];
      double pf, rho;
      if (thr > quartet_bound(r1, r2, pf, rho)) continue;
      couple_table_kernels(seq, table, r1, r2, nullptr, pf, rho, n, -1.0, btab);
      gather_blocks(gath, table, r2.buf, m2, static_cast<i64>(per2) * n2, n1, gint_ncomp(L2v));
      any = true;
    }
    if (!any) continue;
    for (int i2 = 0; i2 < m2; ++i2) irec_negate_odd(gath + static_cast<i64>(i2) * n1, L1);
    dot_blocks(out, gath, r1, m2, m1, 7, 0, 0, nk, L1, true, m1, m2);
  }
  give_work(work);
}

// Pass with list 2 outside: list-2 derivatives (blocks 1 ... 6 of list 2
// against the value blocks of list 1) into out blocks 7 ... 12.
void pass_list2_outside(double* out, const prim_pair_rec* list1, const prim_pair_rec* list2, int N1,
                        int N2, int m1, int m2, double thr) {
  const int L1 = list1[0].Lsum, L2 = list2[0].Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  const int n = L1 - 1 + L2;
  const double* btab = taylor_table_for(n);
  double* work = take_work_kernels(static_cast<i64>(m1) * n2);
  double* seq = work;
  double* table = work + kSeqDoublesKernels;
  double* gath = table + HERMITE_TABLE_DOUBLES;
  for (int k2 = 0; k2 < N2; ++k2) {
    const prim_pair_rec& r2 = list2[k2];
    std::fill(gath, gath + static_cast<i64>(m1) * n2, 0.0);
    bool any = false;
    for (int k1 = 0; k1 < N1; ++k1) {
      const prim_pair_rec& r1 = list1[k1];
      double pf, rho;
      if (thr > quartet_bound(r1, r2, pf, rho)) continue;
      couple_table_kernels(seq, table, r1, r2, nullptr, pf, rho, n, 1.0, btab);
      gather_blocks(gath, table, r1.buf, m1, 7 * static_cast<i64>(n1), n2, gint_ncomp(L1 - 1));
      any = true;
    }
    if (!any) continue;
    for (int i1 = 0; i1 < m1; ++i1) irec_negate_odd(gath + static_cast<i64>(i1) * n2, L2);
    dot_blocks(out, gath, r2, m1, m2, 7, 1, 7, 6, L2, false, m1, m2);
  }
  give_work(work);
}

} // namespace

void int2e_eri_pairlist_grad_kernel(double* out, const prim_pair_rec* list1,
                                    const prim_pair_rec* list2, int N1, int N2, int m1, double thr,
                                    int m2) {
  std::fill(out, out + 13 * static_cast<i64>(m1) * m2, 0.0);
  if (N1 <= 0 || N2 <= 0 || m1 <= 0 || m2 <= 0) return;
  pass_list2_outside(out, list1, list2, N1, N2, m1, m2, thr);
  pass_list1_outside(out, list1, list2, N1, N2, m1, m2, thr, 7, list2[0].Lsum - 1, 7);
}

void int2e_eri_pairlist_bra_grad_kernel(double* out, const prim_pair_rec* list1,
                                        const prim_pair_rec* list2, int N1, int N2, int m1,
                                        double thr, int m2) {
  std::fill(out, out + 7 * static_cast<i64>(m1) * m2, 0.0);
  if (N1 <= 0 || N2 <= 0 || m1 <= 0 || m2 <= 0) return;
  pass_list1_outside(out, list1, list2, N1, N2, m1, m2, thr, 1, list2[0].Lsum, 7);
}

void int2e_eri_pairlist_multi_kernel(double* out, const prim_pair_rec* list1,
                                     const prim_pair_rec* list2, int N1, int N2, int m1,
                                     double thr, int m2, int e) {
  static constexpr int kOffsets[3][6] = {
      {0}, {1, 41, 1681}, {2, 42, 82, 1682, 1722, 3362}};
  const int f = (e + 1) * (e + 2) / 2;
  const i64 slice = static_cast<i64>(m1) * m2;
  std::fill(out, out + f * slice, 0.0);
  if (N1 <= 0 || N2 <= 0 || m1 <= 0 || m2 <= 0 || e < 0 || e > 2) return;
  const int L1 = list1[0].Lsum, L2 = list2[0].Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  const int n = e + L1 + L2;
  const double* btab = taylor_table_for(n);
  const int* codes = gint_hermite_codes();
  const bool outer2 = N2 < N1;
  const int nin = outer2 ? n2 : n1, min = outer2 ? m1 : m2;
  double* work = take_work_kernels(static_cast<i64>(f) * min * nin + std::max(n1, n2));
  double* seq = work;
  double* table = work + kSeqDoublesKernels;
  double* gath = table + HERMITE_TABLE_DOUBLES;
  double* neg = gath + static_cast<i64>(f) * min * nin;
  const int Nout = outer2 ? N2 : N1, Nin = outer2 ? N1 : N2;
  for (int ko = 0; ko < Nout; ++ko) {
    const prim_pair_rec& ro = outer2 ? list2[ko] : list1[ko];
    std::fill(gath, gath + static_cast<i64>(f) * min * nin, 0.0);
    bool any = false;
    for (int ki = 0; ki < Nin; ++ki) {
      const prim_pair_rec& ri = outer2 ? list1[ki] : list2[ki];
      const prim_pair_rec& r1 = outer2 ? ri : ro;
      const prim_pair_rec& r2 = outer2 ? ro : ri;
      double pf, rho;
      if (thr > quartet_bound(r1, r2, pf, rho)) continue;
      couple_table_kernels(seq, table, r1, r2, nullptr, pf, rho, n, 1.0, btab);
      for (int i = 0; i < min; ++i) {
        const double* src = ri.buf + static_cast<i64>(i) * (outer2 ? n1 : n2);
        if (!outer2) {
          signed_copy_kernels(neg, src, n2, L2);
          src = neg;
        }
        for (int c = 0; c < f; ++c)
          irec_gather_dot(gath + (static_cast<i64>(c) * min + i) * nin, table + kOffsets[e][c], src,
                          codes, nin, outer2 ? n1 : n2);
      }
      any = true;
    }
    if (!any) continue;
    if (outer2)
      for (int k = 0; k < f * min; ++k) irec_negate_odd(gath + static_cast<i64>(k) * nin, L2);
    const irec_dot_fn dot = irec_dot_kernels[outer2 ? L2 : L1];
    const int mo = outer2 ? m2 : m1;
    for (int c = 0; c < f; ++c)
      for (int io = 0; io < mo; ++io)
        for (int ii = 0; ii < min; ++ii) {
          const int i1 = outer2 ? ii : io, i2 = outer2 ? io : ii;
          out[c * slice + static_cast<i64>(i2) * m1 + i1] +=
              dot(ro.buf + static_cast<i64>(io) * nin, gath + (static_cast<i64>(c) * min + ii) * nin);
        }
  }
  give_work(work);
}

} // namespace talvero
