// Block kernels of the density-matrix loops. The density sweep visits the
// packed lower triangle of the listed block of D once per block of points:
// row i gives Y_i = sum_{j<=i} D_ij X_j and adds D_ij X_i to Y_j for j < i,
// so that Y = D X over all points of the block. The matrix kernels form the
// point sums of products of two functions with fixed lanes, four columns at
// a time, and add them to the packed rows.
#include "dft/basis_values/dm_block_kernels.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int DM_BLOCK_KERNELS_NB = BFG_BLOCK;
static_assert(DM_BLOCK_KERNELS_NB % 8 == 0);

inline i64 row_start(int k) { return static_cast<i64>(k) * (k + 1) / 2; }

inline const double* entry(const double* values, int i, int c, int m) {
  return values + (static_cast<i64>(i) * m + c) * DM_BLOCK_KERNELS_NB;
}


// Four doubles in one vector register (two on targets without AVX), read
// from any double array.
using v4 = double __attribute__((vector_size(32)));
using v4u = double __attribute__((vector_size(32), aligned(8), may_alias));
inline const v4u& vec4(const double* p) { return *reinterpret_cast<const v4u*>(p); }
inline void store4(double* p, const v4& v) { *reinterpret_cast<v4u*>(p) = v; }

// Y[i] = (D X)_i over the block for component c of the values (Y: n rows of
// NB), from the lower triangle of the listed block of D; t holds n doubles.
// The block's points go in two halves, each row's half held in registers.
[[gnu::always_inline]] inline void sweep(double* __restrict Y, double* __restrict t,
                                         const double* __restrict D, const double* values,
                                         const int* __restrict idx, int m, int n, int c) {
  for (int i = 0; i < n; ++i) {
    const double* __restrict row = D + row_start(idx[i]);
    for (int j = 0; j <= i; ++j) t[j] = row[idx[j]];
    const double* xi = entry(values, i, c, m);
    double* yi = Y + static_cast<i64>(i) * DM_BLOCK_KERNELS_NB;
    for (int h = 0; h < DM_BLOCK_KERNELS_NB; h += DM_BLOCK_KERNELS_NB / 2) {
      const v4 x0 = vec4(xi + h), x1 = vec4(xi + h + 4), x2 = vec4(xi + h + 8),
               x3 = vec4(xi + h + 12);
      const double di = t[i];
      v4 a0 = di * x0, a1 = di * x1, a2 = di * x2, a3 = di * x3;
      for (int j = 0; j < i; ++j) {
        const double d = t[j];
        const double* xj = entry(values, j, c, m) + h;
        double* yj = Y + static_cast<i64>(j) * DM_BLOCK_KERNELS_NB + h;
        a0 += d * vec4(xj);
        a1 += d * vec4(xj + 4);
        a2 += d * vec4(xj + 8);
        a3 += d * vec4(xj + 12);
        const v4 y0 = vec4(yj) + d * x0, y1 = vec4(yj + 4) + d * x1, y2 = vec4(yj + 8) + d * x2,
                 y3 = vec4(yj + 12) + d * x3;
        store4(yj, y0);
        store4(yj + 4, y1);
        store4(yj + 8, y2);
        store4(yj + 12, y3);
      }
      store4(yi + h, a0);
      store4(yi + h + 4, a1);
      store4(yi + h + 8, a2);
      store4(yi + h + 12, a3);
    }
  }
}

// out[p] (+)= s sum_i a_i[p] b_i[p], summed in function order.
[[gnu::always_inline]] inline void column_dots(double* __restrict out, const double* values,
                                               int ca, const double* __restrict Y, int m, int n,
                                               double s, bool add) {
  double acc[DM_BLOCK_KERNELS_NB] = {};
  for (int i = 0; i < n; ++i) {
    const double* __restrict a = entry(values, i, ca, m);
    const double* __restrict b = Y + static_cast<i64>(i) * DM_BLOCK_KERNELS_NB;
    for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) acc[p] += a[p] * b[p];
  }
  if (add)
    for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) out[p] += s * acc[p];
  else
    for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) out[p] = s * acc[p];
}

// Sum of the four lanes of two accumulators, in a fixed order.
inline double lanes(const v4& a, const v4& b) {
  const v4 t = a + b;
  return (t[0] + t[1]) + (t[2] + t[3]);
}

// F[row(idx_i) + idx_j] += sum_p (A_i B_j + B_i A_j) for j <= i (Sym), or
// sum_p A_i B_j (not Sym); A rows strided by sa, B rows by sb (doubles).
// Four columns at a time with two accumulators each (alternate groups of
// four points), all held in registers.
template <bool Sym>
[[gnu::always_inline]] inline void pair_matrix(double* F, const double* A, i64 sa,
                                               const double* B, i64 sb, const int* idx, int n) {
  for (int i = 0; i < n; ++i) {
    const double* ai = A + i * sa;
    const double* bi = B + i * sb;
    double* row = F + row_start(idx[i]);
    int j = 0;
    for (; j + 4 <= i + 1; j += 4) {
      const double* b0 = B + j * sb;
      const double* b1 = b0 + sb;
      const double* b2 = b1 + sb;
      const double* b3 = b2 + sb;
      const double* a0 = A + j * sa;
      const double* a1 = a0 + sa;
      const double* a2 = a1 + sa;
      const double* a3 = a2 + sa;
      v4 s0{}, t0{}, s1{}, t1{}, s2{}, t2{}, s3{}, t3{};
      for (int c = 0; c < DM_BLOCK_KERNELS_NB; c += 8) {
        const v4 x = vec4(ai + c), y = vec4(ai + c + 4);
        if constexpr (Sym) {
          const v4 u = vec4(bi + c), w = vec4(bi + c + 4);
          s0 += x * vec4(b0 + c) + u * vec4(a0 + c);
          t0 += y * vec4(b0 + c + 4) + w * vec4(a0 + c + 4);
          s1 += x * vec4(b1 + c) + u * vec4(a1 + c);
          t1 += y * vec4(b1 + c + 4) + w * vec4(a1 + c + 4);
          s2 += x * vec4(b2 + c) + u * vec4(a2 + c);
          t2 += y * vec4(b2 + c + 4) + w * vec4(a2 + c + 4);
          s3 += x * vec4(b3 + c) + u * vec4(a3 + c);
          t3 += y * vec4(b3 + c + 4) + w * vec4(a3 + c + 4);
        } else {
          s0 += x * vec4(b0 + c);
          t0 += y * vec4(b0 + c + 4);
          s1 += x * vec4(b1 + c);
          t1 += y * vec4(b1 + c + 4);
          s2 += x * vec4(b2 + c);
          t2 += y * vec4(b2 + c + 4);
          s3 += x * vec4(b3 + c);
          t3 += y * vec4(b3 + c + 4);
        }
      }
      row[idx[j]] += lanes(s0, t0);
      row[idx[j + 1]] += lanes(s1, t1);
      row[idx[j + 2]] += lanes(s2, t2);
      row[idx[j + 3]] += lanes(s3, t3);
    }
    for (; j <= i; ++j) {
      const double* bj = B + j * sb;
      const double* aj = A + j * sa;
      v4 s{}, t{};
      for (int c = 0; c < DM_BLOCK_KERNELS_NB; c += 8) {
        if constexpr (Sym) {
          s += vec4(ai + c) * vec4(bj + c) + vec4(bi + c) * vec4(aj + c);
          t += vec4(ai + c + 4) * vec4(bj + c + 4) + vec4(bi + c + 4) * vec4(aj + c + 4);
        } else {
          s += vec4(ai + c) * vec4(bj + c);
          t += vec4(ai + c + 4) * vec4(bj + c + 4);
        }
      }
      row[idx[j]] += lanes(s, t);
    }
  }
}

[[gnu::always_inline]] inline void density_block(double* out, const double* D,
                                                 const double* values, const int* idx, int m,
                                                 int n, int ncomp, double* work) {
  double* t = work;
  double* Y = work + n + (n & 1);
  sweep(Y, t, D, values, idx, m, n, 0);
  column_dots(out, values, 0, Y, m, n, 1.0, false);
  if (ncomp == 1) return;
  for (int d = 1; d <= 3; ++d) column_dots(out + d * DM_BLOCK_KERNELS_NB, values, d, Y, m, n, 2.0, false);
  if (ncomp < 5) return;
  // t = sum_d grad_d chi . D grad_d chi: one more sweep per direction.
  for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) out[4 * DM_BLOCK_KERNELS_NB + p] = 0.0;
  for (int d = 1; d <= 3; ++d) {
    sweep(Y, t, D, values, idx, m, n, d);
    column_dots(out + 4 * DM_BLOCK_KERNELS_NB, values, d, Y, m, n, 1.0, true);
  }
}

[[gnu::always_inline]] inline void matrix_block(double* F, const double* u, const double* values,
                                                const int* idx, int m, int n, int ncomp,
                                                double* work) {
  const i64 stride = static_cast<i64>(m) * DM_BLOCK_KERNELS_NB;
  if (ncomp == 1) {
    // A_i = u0 chi_i, then F_kl += A_k . chi_l.
    double* A = work;
    for (int i = 0; i < n; ++i) {
      const double* __restrict x = entry(values, i, 0, m);
      double* __restrict a = A + static_cast<i64>(i) * DM_BLOCK_KERNELS_NB;
      for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) a[p] = u[p] * x[p];
    }
    pair_matrix<false>(F, A, DM_BLOCK_KERNELS_NB, values, stride, idx, n);
    return;
  }
  double* U = work;
  for (int i = 0; i < n; ++i) {
    const double* __restrict x0 = entry(values, i, 0, m);
    const double* __restrict x1 = entry(values, i, 1, m);
    const double* __restrict x2 = entry(values, i, 2, m);
    const double* __restrict x3 = entry(values, i, 3, m);
    double* __restrict a = U + static_cast<i64>(i) * DM_BLOCK_KERNELS_NB;
    for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p)
      a[p] = 0.5 * u[p] * x0[p] + u[DM_BLOCK_KERNELS_NB + p] * x1[p] + u[2 * DM_BLOCK_KERNELS_NB + p] * x2[p] +
             u[3 * DM_BLOCK_KERNELS_NB + p] * x3[p];
  }
  pair_matrix<true>(F, U, DM_BLOCK_KERNELS_NB, values, stride, idx, n);
  if (ncomp < 5) return;
  // u4 grad chi_k . grad chi_l, one direction at a time (the term is
  // symmetric, so the half products of a symmetric pair sum give it whole).
  for (int d = 1; d <= 3; ++d) {
    for (int i = 0; i < n; ++i) {
      const double* __restrict x = entry(values, i, d, m);
      double* __restrict a = U + static_cast<i64>(i) * DM_BLOCK_KERNELS_NB;
      for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) a[p] = 0.5 * u[4 * DM_BLOCK_KERNELS_NB + p] * x[p];
    }
    pair_matrix<true>(F, U, DM_BLOCK_KERNELS_NB, values + static_cast<i64>(d) * DM_BLOCK_KERNELS_NB, stride, idx, n);
  }
}

} // namespace

std::int64_t grid_dm_block_work(int n) {
  const i64 rows = static_cast<i64>(n > 0 ? n : 1) * DM_BLOCK_KERNELS_NB;
  return rows + n + 2;
}

// Compiled for AVX2 as well (same arithmetic, wider vectors), chosen at load time.
[[gnu::target_clones("avx2", "default")]]
void grid_density_block_dm(double* out, const double* D, const double* values, const int* idx,
                           int m, int n, int ncomp, double* work) {
  density_block(out, D, values, idx, m, n, ncomp, work);
}

[[gnu::target_clones("avx2", "default")]]
void grid_vxc_matrix_block(double* F, const double* u, const double* values, const int* idx,
                           int m, int n, int ncomp, double* work) {
  matrix_block(F, u, values, idx, m, n, ncomp, work);
}

} // namespace talvero
