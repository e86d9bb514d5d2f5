// Spinor four-index Fock build over the integral stream.
#include "correlation/spinor/spinor_fock.hpp"

#include "correlation/spinor/spinor_stream.hpp"
#include "numeric/kernels/cpu_features.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "numeric/linear_algebra/two_lane.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <cstring>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;

// a += x * y, a -= x * y, with conjugations; plain complex products.
inline void add_mul(double* a, double xr, double xi, double yr, double yi) {
  a[0] += xr * yr - xi * yi;
  a[1] += xr * yi + xi * yr;
}
inline void sub_mul(double* a, double xr, double xi, double yr, double yi) {
  a[0] -= xr * yr - xi * yi;
  a[1] -= xr * yi + xi * yr;
}

// Shell of every spinor.
std::vector<int> shell_of(const int* first, int ns) {
  std::vector<int> s(static_cast<std::size_t>(first[ns]));
  for (int k = 0; k < ns; ++k)
    for (int p = first[k]; p < first[k + 1]; ++p) s[p] = k;
  return s;
}

// Sums 2 count doubles over the processes onto the master.
void sum_to_master(double* x, i64 count) { message_long(x, 2 * count, MSG_DOUBLE, 0, '+'); }

} // namespace

void mcm_shell_block_convert(double* M, double* layout, const int* first, const i64* boff, int ns,
                             int t, int a, int selector, int dir) {
  if (ns <= 0) return;
  const int N = first[ns];
  const std::vector<int> sh = shell_of(first, ns);
  const auto pos = [&](int r, int c) {
    const int x = sh[r], y = sh[c];
    const i64 e = boff[static_cast<i64>(y) * ns + x] +
                  static_cast<i64>(c - first[y]) * (first[x + 1] - first[x]) + (r - first[x]);
    return 2 * (t + a * e);
  };
  if (selector == 1) {
    for (int c = 0; c < N; ++c)
      for (int r = 0; r < N; ++r) {
        double* m = M + 2 * (r + static_cast<i64>(N) * c);
        double* l = layout + pos(r, c);
        if (dir == 1) {
          l[0] = m[0];
          l[1] = m[1];
        } else {
          m[0] = l[0];
          m[1] = l[1];
        }
      }
    return;
  }
  for (int c = 0; c < N; ++c)
    for (int r = 0; r <= c; ++r) {
      double* m = M + 2 * (static_cast<i64>(c) * (c + 1) / 2 + r);
      double* lrc = layout + pos(r, c);
      double* lcr = layout + pos(c, r);
      if (dir == 1) {
        lrc[0] = m[0];
        lrc[1] = m[1];
        if (r != c) {
          lcr[0] = m[0];
          lcr[1] = -m[1];
        }
      } else {
        m[0] = lrc[0] + lcr[0];
        m[1] = lrc[1] - lcr[1];
      }
    }
}

namespace {

// The sums over i of the kernels run in two partial sums, one over the even
// and one over the odd i, added at the end (even first): the two-lane and
// the 256-bit forms then do the same operations in the same order. Every
// product enters its sum as a fused multiply-add (one rounding), in both
// forms: std::fma lane by lane here, the processor's fused instruction in
// the 256-bit form, so both give the same bits.
inline v2d fma2(v2d a, v2d b, v2d c) {
  return v2d{std::fma(a[0], b[0], c[0]), std::fma(a[1], b[1], c[1])};
}
struct two_lane_sums {
  v2d kl_w = {0.0, 0.0}, kl_z = {0.0, 0.0};
  v2d jk_p = {0.0, 0.0}, jk_q = {0.0, 0.0}, jl_p = {0.0, 0.0}, jl_q = {0.0, 0.0};
};

void quartet_kernel_two_lane(const double* values, const double* const D[6], double* const A[6],
                             int n0, int n1, int n2, int n3) {
  // Complex numbers as two-lane vectors (re, im). With W = V0 + conj(V1) and
  // Z = swap(V1) + conj(swap(V0)):
  //   conj(x) V0 + x conj(V1) = x_re W + x_im Z,
  // and a product x y with x constant over i is x_re y + (-x_im, x_im) swap(y).
  // Sums over i of products whose both factors vary keep the lane products
  // X*Y and X*swap(Y) and combine their lanes at the end.
  const double *Dij = D[0], *Dkl = D[1], *Dik = D[2], *Djk = D[3], *Dil = D[4], *Djl = D[5];
  double *Aij = A[0], *Akl = A[1], *Aik = A[2], *Ajk = A[3], *Ail = A[4], *Ajl = A[5];
  const v2d conj_sign = {1.0, -1.0};
  const double* v = values;
  for (int l = 0; l < n3; ++l)
    for (int k = 0; k < n2; ++k) {
      const double* dkl = Dkl + 2 * (k + static_cast<i64>(n2) * l);
      double* akl = Akl + 2 * (k + static_cast<i64>(n2) * l);
      const v2d kl_re = {dkl[0], dkl[0]}, kl_im = {dkl[1], dkl[1]};
      two_lane_sums kl[2];
      for (int j = 0; j < n1; ++j) {
        const double* djk = Djk + 2 * (j + static_cast<i64>(n1) * k);
        const double* djl = Djl + 2 * (j + static_cast<i64>(n1) * l);
        double* ajk = Ajk + 2 * (j + static_cast<i64>(n1) * k);
        double* ajl = Ajl + 2 * (j + static_cast<i64>(n1) * l);
        const double* dij = Dij + 2 * static_cast<i64>(n0) * j;
        double* aij = Aij + 2 * static_cast<i64>(n0) * j;
        const double* dik = Dik + 2 * static_cast<i64>(n0) * k;
        double* aik = Aik + 2 * static_cast<i64>(n0) * k;
        const double* dil = Dil + 2 * static_cast<i64>(n0) * l;
        double* ail = Ail + 2 * static_cast<i64>(n0) * l;
        // A(i,k) -= D(j,l) conj(V1) = -(x_re conj(V1) + x_im swap(V1)).
        const v2d ik_a = {-djl[0], djl[0]}, ik_b = {-djl[1], -djl[1]};
        // A(i,l) -= D(j,k) V0.
        const v2d il_a = {-djk[0], -djk[0]}, il_b = {djk[1], -djk[1]};
        two_lane_sums part[2];
        for (int i = 0; i < n0; ++i, v += 4) {
          two_lane_sums& s = part[i & 1];
          const v2d V0 = load2(v), V1 = load2(v + 2);
          const v2d S0 = __builtin_shufflevector(V0, V0, 1, 0);
          const v2d S1 = __builtin_shufflevector(V1, V1, 1, 0);
          const v2d W = V0 + V1 * conj_sign, Z = S1 + S0 * conj_sign;
          const int i2 = 2 * i;
          // 1. A(i,j) += conj(D(k,l)) V0 + D(k,l) conj(V1)
          store2(aij + i2, fma2(kl_re, W, fma2(kl_im, Z, load2(aij + i2))));
          // 2. A(k,l) += conj(D(i,j)) V0 + D(i,j) V1 (lanes summed at the end)
          const v2d xij = load2(dij + i2);
          kl[i & 1].kl_w = fma2(xij, W, kl[i & 1].kl_w);
          kl[i & 1].kl_z = fma2(xij, Z, kl[i & 1].kl_z);
          // 3. A(i,k) -= D(j,l) conj(V1)
          store2(aik + i2, fma2(ik_a, V1, fma2(ik_b, S1, load2(aik + i2))));
          // 4. A(j,k) -= D(i,l) conj(V0): re = p0 + p1, im = q1 - q0
          const v2d xil = load2(dil + i2);
          s.jk_p = fma2(xil, V0, s.jk_p);
          s.jk_q = fma2(xil, S0, s.jk_q);
          // 5. A(i,l) -= D(j,k) V0
          store2(ail + i2, fma2(il_a, V0, fma2(il_b, S0, load2(ail + i2))));
          // 6. A(j,l) -= D(i,k) V1: re = p0 - p1, im = q0 + q1
          const v2d xik = load2(dik + i2);
          s.jl_p = fma2(xik, V1, s.jl_p);
          s.jl_q = fma2(xik, S1, s.jl_q);
        }
        const two_lane_sums &e = part[0], &o = part[1];
        ajk[0] -= (e.jk_p[0] + e.jk_p[1]) + (o.jk_p[0] + o.jk_p[1]);
        ajk[1] -= (e.jk_q[1] - e.jk_q[0]) + (o.jk_q[1] - o.jk_q[0]);
        ajl[0] -= (e.jl_p[0] - e.jl_p[1]) + (o.jl_p[0] - o.jl_p[1]);
        ajl[1] -= (e.jl_q[0] + e.jl_q[1]) + (o.jl_q[0] + o.jl_q[1]);
      }
      akl[0] += (kl[0].kl_w[0] + kl[0].kl_w[1]) + (kl[1].kl_w[0] + kl[1].kl_w[1]);
      akl[1] += (kl[0].kl_z[0] + kl[0].kl_z[1]) + (kl[1].kl_z[0] + kl[1].kl_z[1]);
    }
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")

// a[0..3] = r x + (s y + a), fused: an element-wise term for two
// consecutive i.
[[gnu::always_inline]] inline void add_products(double* a, __m256d r, __m256d x, __m256d s,
                                                __m256d y) {
  _mm256_storeu_pd(a, _mm256_fmadd_pd(r, x, _mm256_fmadd_pd(s, y, _mm256_loadu_pd(a))));
}

// The two values of one stored element pair at v (eight doubles, two
// consecutive spinors each), their real/imaginary swaps and the two sums
// W = V0 + conj V1, Z = S1 + conj S0 (signs by imag_sign) that the updates use.
struct value_pair {
  __m256d V0, V1, S0, S1, W, Z;
};
[[gnu::always_inline]] inline value_pair load_value_pair(const double* v, __m256d imag_sign) {
  value_pair q;
  const __m256d E0 = _mm256_loadu_pd(v), E1 = _mm256_loadu_pd(v + 4);
  q.V0 = _mm256_permute2f128_pd(E0, E1, 0x20);
  q.V1 = _mm256_permute2f128_pd(E0, E1, 0x31);
  q.S0 = _mm256_permute_pd(q.V0, 0x5);
  q.S1 = _mm256_permute_pd(q.V1, 0x5);
  q.W = _mm256_add_pd(q.V0, _mm256_xor_pd(q.V1, imag_sign));
  q.Z = _mm256_add_pd(q.S1, _mm256_xor_pd(q.S0, imag_sign));
  return q;
}

// quartet_kernel_two_lane for two consecutive i (a shell has an even
// number of spinors) in 256-bit registers: [V0(i) | V0(i+1)] and so on.
// The sums over i keep the even i in the low and the odd i in the high
// half, so that the density pairs [D(i) | D(i+1)] are read as they lie;
// each lane does the fused products and sums of its two-lane counterpart in
// the same order, so the results have the same bits. The conjugations flip
// sign bits (exact, as the products by +-1 of the two-lane form).
void quartet_kernel_four_lane(const double* values, const double* const D[6], double* const A[6],
                              int n0, int n1, int n2, int n3) {
  const double *Dij = D[0], *Dkl = D[1], *Dik = D[2], *Djk = D[3], *Dil = D[4], *Djl = D[5];
  double *Aij = A[0], *Akl = A[1], *Aik = A[2], *Ajk = A[3], *Ail = A[4], *Ajl = A[5];
  const __m256d imag_sign = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
  const __m256d real_sign = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
  const __m256d minus = _mm256_set1_pd(-0.0);
  const double* v = values;
  for (int l = 0; l < n3; ++l)
    for (int k = 0; k < n2; ++k) {
      const double* dkl = Dkl + 2 * (k + static_cast<i64>(n2) * l);
      double* akl = Akl + 2 * (k + static_cast<i64>(n2) * l);
      const __m256d kl_re = _mm256_broadcast_sd(dkl), kl_im = _mm256_broadcast_sd(dkl + 1);
      __m256d kl_w = _mm256_setzero_pd(), kl_z = _mm256_setzero_pd();
      for (int j = 0; j < n1; ++j) {
        const double* djk = Djk + 2 * (j + static_cast<i64>(n1) * k);
        const double* djl = Djl + 2 * (j + static_cast<i64>(n1) * l);
        double* ajk = Ajk + 2 * (j + static_cast<i64>(n1) * k);
        double* ajl = Ajl + 2 * (j + static_cast<i64>(n1) * l);
        const double* dij = Dij + 2 * static_cast<i64>(n0) * j;
        double* aij = Aij + 2 * static_cast<i64>(n0) * j;
        const double* dik = Dik + 2 * static_cast<i64>(n0) * k;
        double* aik = Aik + 2 * static_cast<i64>(n0) * k;
        const double* dil = Dil + 2 * static_cast<i64>(n0) * l;
        double* ail = Ail + 2 * static_cast<i64>(n0) * l;
        const __m256d ik_a = _mm256_xor_pd(_mm256_broadcast_sd(djl), real_sign);
        const __m256d ik_b = _mm256_xor_pd(_mm256_broadcast_sd(djl + 1), minus);
        const __m256d il_a = _mm256_xor_pd(_mm256_broadcast_sd(djk), minus);
        const __m256d il_b = _mm256_xor_pd(_mm256_broadcast_sd(djk + 1), imag_sign);
        __m256d jk_p = _mm256_setzero_pd(), jk_q = _mm256_setzero_pd();
        __m256d jl_p = _mm256_setzero_pd(), jl_q = _mm256_setzero_pd();
        for (int i = 0; i < n0; i += 2, v += 8) {
          _mm_prefetch(reinterpret_cast<const char*>(v + 256), _MM_HINT_T0);
          const value_pair q = load_value_pair(v, imag_sign);
          const __m256d V0 = q.V0, V1 = q.V1, S0 = q.S0, S1 = q.S1, W = q.W, Z = q.Z;
          const int i2 = 2 * i;
          // 1. A(i,j) += conj(D(k,l)) V0 + D(k,l) conj(V1)
          add_products(aij + i2, kl_re, W, kl_im, Z);
          // 2. A(k,l) += conj(D(i,j)) V0 + D(i,j) V1
          const __m256d xij = _mm256_loadu_pd(dij + i2);
          kl_w = _mm256_fmadd_pd(xij, W, kl_w);
          kl_z = _mm256_fmadd_pd(xij, Z, kl_z);
          // 3. A(i,k) -= D(j,l) conj(V1)
          add_products(aik + i2, ik_a, V1, ik_b, S1);
          // 4. A(j,k) -= D(i,l) conj(V0)
          const __m256d xil = _mm256_loadu_pd(dil + i2);
          jk_p = _mm256_fmadd_pd(xil, V0, jk_p);
          jk_q = _mm256_fmadd_pd(xil, S0, jk_q);
          // 5. A(i,l) -= D(j,k) V0
          add_products(ail + i2, il_a, V0, il_b, S0);
          // 6. A(j,l) -= D(i,k) V1
          const __m256d xik = _mm256_loadu_pd(dik + i2);
          jl_p = _mm256_fmadd_pd(xik, V1, jl_p);
          jl_q = _mm256_fmadd_pd(xik, S1, jl_q);
        }
        // A(j,k) -= ((p0 + p1) + (p2 + p3), (q1 - q0) + (q3 - q2)) and
        // A(j,l) -= ((r0 - r1) + (r2 - r3), (t0 + t1) + (t2 + t3)) for
        // p, q = jk_p, jk_q and r, t = jl_p, jl_q: pairwise sums of the
        // sign-flipped lanes, then the even half plus the odd half.
        const __m256d jk = _mm256_hadd_pd(jk_p, _mm256_xor_pd(jk_q, real_sign));
        const __m256d jl = _mm256_hadd_pd(_mm256_xor_pd(jl_p, imag_sign), jl_q);
        const __m128d sjk = _mm_add_pd(_mm256_castpd256_pd128(jk), _mm256_extractf128_pd(jk, 1));
        const __m128d sjl = _mm_add_pd(_mm256_castpd256_pd128(jl), _mm256_extractf128_pd(jl, 1));
        _mm_storeu_pd(ajk, _mm_sub_pd(_mm_loadu_pd(ajk), sjk));
        _mm_storeu_pd(ajl, _mm_sub_pd(_mm_loadu_pd(ajl), sjl));
      }
      alignas(32) double w[4], z[4];
      _mm256_store_pd(w, kl_w);
      _mm256_store_pd(z, kl_z);
      akl[0] += (w[0] + w[1]) + (w[2] + w[3]);
      akl[1] += (z[0] + z[1]) + (z[2] + z[3]);
    }
}

// quartet_kernel_four_lane for a first shell of two spinors (one pass of
// the i loop per j), when the blocks of (i,k) and (i,l) are distinct from
// each other and from those of (i,j), (j,k) and (j,l): A(i,k) and A(i,l)
// then stay in registers over the j loop (written back before A(k,l) takes
// its sum), and every element receives its terms in the same order.
void quartet_kernel_two_spinor_i(const double* values, const double* const D[6],
                                 double* const A[6], int n1, int n2, int n3) {
  const double *Dij = D[0], *Dkl = D[1], *Dik = D[2], *Djk = D[3], *Dil = D[4], *Djl = D[5];
  double *Aij = A[0], *Akl = A[1], *Aik = A[2], *Ajk = A[3], *Ail = A[4], *Ajl = A[5];
  const __m256d imag_sign = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
  const __m256d real_sign = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
  const __m256d minus = _mm256_set1_pd(-0.0);
  const __m256d zero = _mm256_setzero_pd();
  const double* v = values;
  for (int l = 0; l < n3; ++l) {
    const __m256d xil = _mm256_loadu_pd(Dil + 4 * l);
    double* ail = Ail + 4 * l;
    for (int k = 0; k < n2; ++k) {
      const double* dkl = Dkl + 2 * (k + static_cast<i64>(n2) * l);
      double* akl = Akl + 2 * (k + static_cast<i64>(n2) * l);
      const __m256d kl_re = _mm256_broadcast_sd(dkl), kl_im = _mm256_broadcast_sd(dkl + 1);
      const __m256d xik = _mm256_loadu_pd(Dik + 4 * k);
      double* aik = Aik + 4 * k;
      __m256d ik = _mm256_loadu_pd(aik), il = _mm256_loadu_pd(ail);
      __m256d kl_w = zero, kl_z = zero;
      const double* djk = Djk + 2 * static_cast<i64>(n1) * k;
      const double* djl = Djl + 2 * static_cast<i64>(n1) * l;
      double* ajk = Ajk + 2 * static_cast<i64>(n1) * k;
      double* ajl = Ajl + 2 * static_cast<i64>(n1) * l;
      for (int j = 0; j < n1; ++j, v += 8) {
        const int j2 = 2 * j;
        _mm_prefetch(reinterpret_cast<const char*>(v + 256), _MM_HINT_T0);
        const value_pair q = load_value_pair(v, imag_sign);
        const __m256d V0 = q.V0, V1 = q.V1, S0 = q.S0, S1 = q.S1, W = q.W, Z = q.Z;
        // 1. A(i,j) += conj(D(k,l)) V0 + D(k,l) conj(V1)
        add_products(Aij + 2 * j2, kl_re, W, kl_im, Z);
        // 2. A(k,l) += conj(D(i,j)) V0 + D(i,j) V1
        const __m256d xij = _mm256_loadu_pd(Dij + 2 * j2);
        kl_w = _mm256_fmadd_pd(xij, W, kl_w);
        kl_z = _mm256_fmadd_pd(xij, Z, kl_z);
        // 3. A(i,k) -= D(j,l) conj(V1)
        const __m256d ik_a = _mm256_xor_pd(_mm256_broadcast_sd(djl + j2), real_sign);
        const __m256d ik_b = _mm256_xor_pd(_mm256_broadcast_sd(djl + j2 + 1), minus);
        ik = _mm256_fmadd_pd(ik_a, V1, _mm256_fmadd_pd(ik_b, S1, ik));
        // 4. A(j,k) -= D(i,l) conj(V0)
        const __m256d jk_p = _mm256_fmadd_pd(xil, V0, zero);
        const __m256d jk_q = _mm256_fmadd_pd(xil, S0, zero);
        // 5. A(i,l) -= D(j,k) V0
        const __m256d il_a = _mm256_xor_pd(_mm256_broadcast_sd(djk + j2), minus);
        const __m256d il_b = _mm256_xor_pd(_mm256_broadcast_sd(djk + j2 + 1), imag_sign);
        il = _mm256_fmadd_pd(il_a, V0, _mm256_fmadd_pd(il_b, S0, il));
        // 6. A(j,l) -= D(i,k) V1
        const __m256d jl_p = _mm256_fmadd_pd(xik, V1, zero);
        const __m256d jl_q = _mm256_fmadd_pd(xik, S1, zero);
        const __m256d jk = _mm256_hadd_pd(jk_p, _mm256_xor_pd(jk_q, real_sign));
        const __m256d jl = _mm256_hadd_pd(_mm256_xor_pd(jl_p, imag_sign), jl_q);
        const __m128d sjk = _mm_add_pd(_mm256_castpd256_pd128(jk), _mm256_extractf128_pd(jk, 1));
        const __m128d sjl = _mm_add_pd(_mm256_castpd256_pd128(jl), _mm256_extractf128_pd(jl, 1));
        _mm_storeu_pd(ajk + j2, _mm_sub_pd(_mm_loadu_pd(ajk + j2), sjk));
        _mm_storeu_pd(ajl + j2, _mm_sub_pd(_mm_loadu_pd(ajl + j2), sjl));
      }
      _mm256_storeu_pd(aik, ik);
      _mm256_storeu_pd(ail, il);
      alignas(32) double w[4], z[4];
      _mm256_store_pd(w, kl_w);
      _mm256_store_pd(z, kl_z);
      akl[0] += (w[0] + w[1]) + (w[2] + w[3]);
      akl[1] += (z[0] + z[1]) + (z[2] + z[3]);
    }
  }
}

#pragma GCC pop_options

const bool quartet_wide_available = cpu_has_avx2() && cpu_has_fma();
bool quartet_wide = quartet_wide_available;

} // namespace

bool mcm_spinor_fock_wide(bool on) {
  quartet_wide = on && quartet_wide_available;
  return quartet_wide;
}

void mcm_spinor_quartet_kernel(const double* values, const double* const D[6], double* const A[6],
                               int n0, int n1, int n2, int n3) {
  const auto apart = [&](const double* x) { return x != A[0] && x != A[3] && x != A[5]; };
  if (quartet_wide && n0 == 2 && A[2] != A[4] && apart(A[2]) && apart(A[4]))
    quartet_kernel_two_spinor_i(values, D, A, n1, n2, n3);
  else if (quartet_wide && n0 % 2 == 0)
    quartet_kernel_four_lane(values, D, A, n0, n1, n2, n3);
  else
    quartet_kernel_two_lane(values, D, A, n0, n1, n2, n3);
}

void mcm_spinor_fock_build(const char* out, const char* density, const char* stream) {
  // The kernel reads the values with memcpy only, so they may stay in place.
  spinor_stream_reader reader(stream, true);
  const spinor_eri_stream_header& h = reader.header();
  const int ns = h.ns, N = h.nspinor();
  const i64 nn = static_cast<i64>(N) * (N + 1) / 2, n2 = static_cast<i64>(N) * N;
  std::vector<i64> boff(static_cast<std::size_t>(ns) * ns + 1);
  std::vector<int> len(static_cast<std::size_t>(std::max(ns, 1)));
  mat_block_pair_offsets(boff.data(), len.data(), h.first.data(), ns);
  MemDoubles acc(2 * n2 + 2), dens(2 * n2 + 2);
  double* A = acc.data();
  double* Dl = dens.data();
  if (run_state.master) rec_read(density, 0, A, 16 * nn);
  message_long(A, 2 * nn, MSG_DOUBLE, 0, 'b');
  mcm_shell_block_convert(A, Dl, h.first.data(), boff.data(), ns, 0, 1, 0, 1);
  std::fill(A, A + 2 * n2, 0.0);

  const auto block = [&](double* base, int x, int y) {
    return base + 2 * boff[static_cast<i64>(y) * ns + x];
  };
  int s[4];
  const double* values = nullptr;
  while (reader.next(s, &values)) {
    const int s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    const double* const Db[6] = {block(Dl, s0, s1), block(Dl, s2, s3), block(Dl, s0, s2),
                                 block(Dl, s1, s2), block(Dl, s0, s3), block(Dl, s1, s3)};
    double* const Ab[6] = {block(A, s0, s1), block(A, s2, s3), block(A, s0, s2),
                           block(A, s1, s2), block(A, s0, s3), block(A, s1, s3)};
    mcm_spinor_quartet_kernel(values, Db, Ab, len[s0], len[s1], len[s2], len[s3]);
  }
  // G = A + A^H, packed, into the density buffer.
  mcm_shell_block_convert(Dl, A, h.first.data(), boff.data(), ns, 0, 1, 0, 0);
  sum_to_master(Dl, nn);
  if (run_state.master) rec_write(out, 0, Dl, 16 * nn);
}

void mcm_separable_2pdm(const char* x, const char* d, const char* stream) {
  const spinor_eri_stream_header h = mcm_read_stream_header(stream);
  const int ns = h.ns, N = h.nspinor();
  const i64 nn = static_cast<i64>(N) * (N + 1) / 2, n2 = static_cast<i64>(N) * N;
  std::vector<i64> boff(static_cast<std::size_t>(ns) * ns + 1);
  std::vector<int> len(static_cast<std::size_t>(std::max(ns, 1)));
  mat_block_pair_offsets(boff.data(), len.data(), h.first.data(), ns);
  MemDoubles layout(4 * n2 + 2), packed_buf(2 * nn + 2);
  double* XD = layout.data();
  double* M = packed_buf.data();
  const char* names[2] = {x, d};
  for (int t = 0; t < 2; ++t) {
    if (run_state.master) rec_read(names[t], 0, M, 16 * nn);
    message_long(M, 2 * nn, MSG_DOUBLE, 0, 'b');
    mcm_shell_block_convert(M, XD, h.first.data(), boff.data(), ns, t, 2, 0, 1);
  }
  const auto pair = [&](int a, int b) { return XD + 4 * boff[static_cast<i64>(b) * ns + a]; };
  // Element (a, b) of a pair block with leading dimension lda: slot 0 X, slot 1 D.
  const auto el = [](const double* P, int a, int b, int lda, int slot) {
    return P + 4 * (a + static_cast<i64>(lda) * b) + 2 * slot;
  };
  mcm_rewrite_stream(stream, [&](const int* s, const double*, double* g) {
    const int n0 = len[s[0]], n1 = len[s[1]], n2b = len[s[2]], n3 = len[s[3]];
    const double *Ppq = pair(s[0], s[1]), *Prs = pair(s[2], s[3]), *Ppr = pair(s[0], s[2]),
                 *Pqr = pair(s[1], s[2]), *Pps = pair(s[0], s[3]), *Pqs = pair(s[1], s[3]);
    for (int l = 0; l < n3; ++l)
      for (int k = 0; k < n2b; ++k)
        for (int j = 0; j < n1; ++j)
          for (int i = 0; i < n0; ++i, g += 4) {
            const double *Xpq = el(Ppq, i, j, n0, 0), *Dpq = el(Ppq, i, j, n0, 1);
            const double *Xrs = el(Prs, k, l, n2b, 0), *Drs = el(Prs, k, l, n2b, 1);
            const double *Xqr = el(Pqr, j, k, n1, 0), *Dqr = el(Pqr, j, k, n1, 1);
            const double *Xps = el(Pps, i, l, n0, 0), *Dps = el(Pps, i, l, n0, 1);
            const double *Xpr = el(Ppr, i, k, n0, 0), *Dpr = el(Ppr, i, k, n0, 1);
            const double *Xqs = el(Pqs, j, l, n1, 0), *Dqs = el(Pqs, j, l, n1, 1);
            double g0[2] = {0.0, 0.0}, g1[2] = {0.0, 0.0};
            // conj(a b) = conj(a) conj(b)
            add_mul(g0, Dpq[0], -Dpq[1], Xrs[0], -Xrs[1]);
            add_mul(g0, Xpq[0], -Xpq[1], Drs[0], -Drs[1]);
            sub_mul(g0, Dqr[0], Dqr[1], Xps[0], -Xps[1]);
            sub_mul(g0, Xqr[0], Xqr[1], Dps[0], -Dps[1]);
            add_mul(g1, Dpq[0], Dpq[1], Xrs[0], -Xrs[1]);
            add_mul(g1, Xpq[0], Xpq[1], Drs[0], -Drs[1]);
            sub_mul(g1, Dpr[0], Dpr[1], Xqs[0], -Xqs[1]);
            sub_mul(g1, Xpr[0], Xpr[1], Dqs[0], -Dqs[1]);
            g[0] = g0[0];
            g[1] = g0[1];
            g[2] = g1[0];
            g[3] = g1[1];
          }
  });
}

void mcm_load_spinor_eri(const char* out, const char* stream) {
  spinor_stream_reader reader(stream);
  const spinor_eri_stream_header& h = reader.header();
  const int N = h.nspinor();
  const i64 n = N, n4 = n * n * n * n;
  MemDoubles full(2 * n4 + 2);
  double* R = full.data();
  std::fill(R, R + 2 * n4, 0.0);
  const auto at = [&](int p, int q, int r, int t) { return R + 2 * (p + n * (q + n * (r + n * t))); };
  const auto put = [](double* d, double w, double re, double im) {
    d[0] = w * re;
    d[1] = w * im;
  };
  int s[4];
  const double* v = nullptr;
  while (reader.next(s, &v)) {
    const double w = (s[0] == s[1] ? 2.0 : 1.0) * (s[2] == s[3] ? 2.0 : 1.0) *
                     (s[0] == s[2] && s[1] == s[3] ? 2.0 : 1.0);
    for (int l = h.first[s[3]]; l < h.first[s[3] + 1]; ++l)
      for (int k = h.first[s[2]]; k < h.first[s[2] + 1]; ++k)
        for (int j = h.first[s[1]]; j < h.first[s[1] + 1]; ++j)
          for (int i = h.first[s[0]]; i < h.first[s[0] + 1]; ++i, v += 4) {
            put(at(i, j, k, l), w, v[0], v[1]);
            put(at(k, l, i, j), w, v[0], v[1]);
            put(at(j, i, l, k), w, v[0], -v[1]);
            put(at(l, k, j, i), w, v[0], -v[1]);
            put(at(j, i, k, l), w, v[2], v[3]);
            put(at(k, l, j, i), w, v[2], v[3]);
            put(at(i, j, l, k), w, v[2], -v[3]);
            put(at(l, k, i, j), w, v[2], -v[3]);
          }
  }
  sum_to_master(R, n4);
  if (run_state.master) rec_write(out, 0, R, 16 * n4);
}

} // namespace talvero
