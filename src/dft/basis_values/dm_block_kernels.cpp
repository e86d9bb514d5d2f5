// Block kernels of the density-matrix loops. The density sweep visits the
// packed lower triangle of the listed block of D once per block of points:
// row i gives Y_i = sum_{j<=i} D_ij X_j and adds D_ij X_i to Y_j for j < i,
// so that Y = D X over all points of the block. The matrix kernels form the
// point sums of products of two functions with fixed lanes, four columns at
// a time, and add them to the packed rows.
#include "dft/basis_values/dm_block_kernels.hpp"

#include "numeric/kernels/cpu_features.hpp"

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


// Lane vectors of four (two registers on targets without AVX) and of eight
// doubles (one AVX-512 register, two AVX ones), read from any double array.
using v4 = double __attribute__((vector_size(32)));
using v4u = double __attribute__((vector_size(32), aligned(8), may_alias));
using v8 = double __attribute__((vector_size(64)));
using v8u = double __attribute__((vector_size(64), aligned(8), may_alias));

template <class V> struct Unaligned;
template <> struct Unaligned<v4> { using type = v4u; };
template <> struct Unaligned<v8> { using type = v8u; };

template <class V>
[[gnu::always_inline]] inline const typename Unaligned<V>::type& vload(const double* p) {
  return *reinterpret_cast<const typename Unaligned<V>::type*>(p);
}
template <class V>
[[gnu::always_inline]] inline void vstore(double* p, const V& v) {
  *reinterpret_cast<typename Unaligned<V>::type*>(p) = v;
}

// Y[i] = (D X)_i over the block for component c of the values (Y: n rows of
// NB), from the lower triangle of the listed block of D; t holds n doubles.
// The block's points go in parts of four lane vectors (two halves with
// vectors of four, the whole block with vectors of eight), each row's part
// held in registers; every operation is point by point, so each point's
// value is the same for either width.
template <class V>
[[gnu::always_inline]] inline void sweep(double* __restrict Y, double* __restrict t,
                                         const double* __restrict D, const double* values,
                                         const int* __restrict idx, int m, int n, int c) {
  constexpr int W = sizeof(V) / sizeof(double);
  constexpr int PART = 4 * W;
  static_assert(DM_BLOCK_KERNELS_NB % PART == 0);
  for (int i = 0; i < n; ++i) {
    const double* __restrict row = D + row_start(idx[i]);
    for (int j = 0; j <= i; ++j) t[j] = row[idx[j]];
    const double* xi = entry(values, i, c, m);
    double* yi = Y + static_cast<i64>(i) * DM_BLOCK_KERNELS_NB;
    for (int h = 0; h < DM_BLOCK_KERNELS_NB; h += PART) {
      const V x0 = vload<V>(xi + h), x1 = vload<V>(xi + h + W), x2 = vload<V>(xi + h + 2 * W),
              x3 = vload<V>(xi + h + 3 * W);
      const double di = t[i];
      V a0 = di * x0, a1 = di * x1, a2 = di * x2, a3 = di * x3;
      for (int j = 0; j < i; ++j) {
        const double d = t[j];
        const double* xj = entry(values, j, c, m) + h;
        double* yj = Y + static_cast<i64>(j) * DM_BLOCK_KERNELS_NB + h;
        a0 += d * vload<V>(xj);
        a1 += d * vload<V>(xj + W);
        a2 += d * vload<V>(xj + 2 * W);
        a3 += d * vload<V>(xj + 3 * W);
        const V y0 = vload<V>(yj) + d * x0, y1 = vload<V>(yj + W) + d * x1,
                y2 = vload<V>(yj + 2 * W) + d * x2, y3 = vload<V>(yj + 3 * W) + d * x3;
        vstore(yj, y0);
        vstore(yj + W, y1);
        vstore(yj + 2 * W, y2);
        vstore(yj + 3 * W, y3);
      }
      vstore(yi + h, a0);
      vstore(yi + h + W, a1);
      vstore(yi + h + 2 * W, a2);
      vstore(yi + h + 3 * W, a3);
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

// The point sum of a column in a fixed order: lane k of the sum of the
// points 8 q + k (k < 4) and 8 q + 4 + k, summed over q, then the four
// lanes pairwise. Vectors of four hold the two halves of each group of
// eight points (s, t), vectors of eight the whole group.
[[gnu::always_inline]] inline double lanes(const v4& s, const v4& t) {
  const v4 u = s + t;
  return (u[0] + u[1]) + (u[2] + u[3]);
}
[[gnu::always_inline]] inline double lanes(const v8& a) {
  const v4 u = v4{a[0], a[1], a[2], a[3]} + v4{a[4], a[5], a[6], a[7]};
  return (u[0] + u[1]) + (u[2] + u[3]);
}

// One column's accumulators over the groups of eight points: two vectors of
// four or one of eight, the same sums lane by lane.
template <class V> struct ColumnSum;
template <> struct ColumnSum<v4> {
  v4 s{}, t{};
  [[gnu::always_inline]] void add(const double* x, const double* y) {
    s += vload<v4>(x) * vload<v4>(y);
    t += vload<v4>(x + 4) * vload<v4>(y + 4);
  }
  [[gnu::always_inline]] void add2(const double* x, const double* y, const double* u,
                                   const double* w) {
    s += vload<v4>(x) * vload<v4>(y) + vload<v4>(u) * vload<v4>(w);
    t += vload<v4>(x + 4) * vload<v4>(y + 4) + vload<v4>(u + 4) * vload<v4>(w + 4);
  }
  [[gnu::always_inline]] double sum() const { return lanes(s, t); }
};
template <> struct ColumnSum<v8> {
  v8 a{};
  [[gnu::always_inline]] void add(const double* x, const double* y) {
    a += vload<v8>(x) * vload<v8>(y);
  }
  [[gnu::always_inline]] void add2(const double* x, const double* y, const double* u,
                                   const double* w) {
    a += vload<v8>(x) * vload<v8>(y) + vload<v8>(u) * vload<v8>(w);
  }
  [[gnu::always_inline]] double sum() const { return lanes(a); }
};

// Rows i ... i + R - 1 against the G columns j ... j + G - 1: each element's
// sum over the points in the fixed order of ColumnSum, all R G held in
// registers; a column's values are loaded once for the R rows.
template <class V, bool Sym, int R, int G>
[[gnu::always_inline]] inline void column_tile(double* F, const double* A, i64 sa,
                                               const double* B, i64 sb, const int* idx, int i,
                                               int j) {
  ColumnSum<V> acc[R][G];
  for (int c = 0; c < DM_BLOCK_KERNELS_NB; c += 8)
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      const double* aj = A + (j + g) * sa + c;
      const double* bj = B + (j + g) * sb + c;
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r) {
        const double* ai = A + (i + r) * sa + c;
        const double* bi = B + (i + r) * sb + c;
        if constexpr (Sym)
          acc[r][g].add2(ai, bj, bi, aj);
        else
          acc[r][g].add(ai, bj);
      }
    }
#pragma GCC unroll 2
  for (int r = 0; r < R; ++r) {
    double* row = F + row_start(idx[i + r]);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) row[idx[j + g]] += acc[r][g].sum();
  }
}

// Row i, columns j ... i: groups of G, then of 4, then single ones.
template <class V, bool Sym, int G>
[[gnu::always_inline]] inline void row_rest(double* F, const double* A, i64 sa, const double* B,
                                            i64 sb, const int* idx, int i, int j) {
  for (; j + G <= i + 1; j += G) column_tile<V, Sym, 1, G>(F, A, sa, B, sb, idx, i, j);
  if constexpr (G > 4)
    for (; j + 4 <= i + 1; j += 4) column_tile<V, Sym, 1, 4>(F, A, sa, B, sb, idx, i, j);
  for (; j <= i; ++j) column_tile<V, Sym, 1, 1>(F, A, sa, B, sb, idx, i, j);
}

// F[row(idx_i) + idx_j] += sum_p (A_i B_j + B_i A_j) for j <= i (Sym), or
// sum_p A_i B_j (not Sym); A rows strided by sa, B rows by sb (doubles).
// With vectors of eight, two rows at a time against four columns (the
// columns' values read once for both rows); with vectors of four, one row
// against four columns (the registers of AVX2 hold no more sums). Every
// element's sum is the same in either form.
template <class V, bool Sym>
[[gnu::always_inline]] inline void pair_matrix(double* F, const double* A, i64 sa,
                                               const double* B, i64 sb, const int* idx, int n) {
  constexpr bool wide = sizeof(V) / sizeof(double) == 8;
  int i = 0;
  if constexpr (wide)
    for (; i + 2 <= n; i += 2) {
      int j = 0;
      for (; j + 4 <= i + 1; j += 4) column_tile<V, Sym, 2, 4>(F, A, sa, B, sb, idx, i, j);
      row_rest<V, Sym, 4>(F, A, sa, B, sb, idx, i, j);
      row_rest<V, Sym, 4>(F, A, sa, B, sb, idx, i + 1, j);
    }
  for (; i < n; ++i) row_rest<V, Sym, 4>(F, A, sa, B, sb, idx, i, 0);
}

template <class V>
[[gnu::always_inline]] inline void density_block(double* out, const double* D,
                                                 const double* values, const int* idx, int m,
                                                 int n, int ncomp, double* work) {
  double* t = work;
  double* Y = work + n + (n & 1);
  sweep<V>(Y, t, D, values, idx, m, n, 0);
  column_dots(out, values, 0, Y, m, n, 1.0, false);
  if (ncomp == 1) return;
  for (int d = 1; d <= 3; ++d) column_dots(out + d * DM_BLOCK_KERNELS_NB, values, d, Y, m, n, 2.0, false);
  if (ncomp < 5) return;
  // t = sum_d grad_d chi . D grad_d chi: one more sweep per direction.
  for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) out[4 * DM_BLOCK_KERNELS_NB + p] = 0.0;
  for (int d = 1; d <= 3; ++d) {
    sweep<V>(Y, t, D, values, idx, m, n, d);
    column_dots(out + 4 * DM_BLOCK_KERNELS_NB, values, d, Y, m, n, 1.0, true);
  }
}

template <class V>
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
    pair_matrix<V, false>(F, A, DM_BLOCK_KERNELS_NB, values, stride, idx, n);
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
  pair_matrix<V, true>(F, U, DM_BLOCK_KERNELS_NB, values, stride, idx, n);
  if (ncomp < 5) return;
  // u4 grad chi_k . grad chi_l, one direction at a time (the term is
  // symmetric, so the half products of a symmetric pair sum give it whole).
  for (int d = 1; d <= 3; ++d) {
    for (int i = 0; i < n; ++i) {
      const double* __restrict x = entry(values, i, d, m);
      double* __restrict a = U + static_cast<i64>(i) * DM_BLOCK_KERNELS_NB;
      for (int p = 0; p < DM_BLOCK_KERNELS_NB; ++p) a[p] = 0.5 * u[4 * DM_BLOCK_KERNELS_NB + p] * x[p];
    }
    pair_matrix<V, true>(F, U, DM_BLOCK_KERNELS_NB, values + static_cast<i64>(d) * DM_BLOCK_KERNELS_NB, stride, idx, n);
  }
}

// Built for AVX-512 with vectors of eight and, with vectors of four, for AVX2
// and plain SSE2 (chosen at load time): the same arithmetic point by point,
// the same sums.
[[gnu::target("avx512f")]] void density_block_512(double* out, const double* D,
                                                  const double* values, const int* idx, int m,
                                                  int n, int ncomp, double* work) {
  density_block<v8>(out, D, values, idx, m, n, ncomp, work);
}
[[gnu::target_clones("avx2", "default")]] void density_block_256(double* out, const double* D,
                                                                 const double* values,
                                                                 const int* idx, int m, int n,
                                                                 int ncomp, double* work) {
  density_block<v4>(out, D, values, idx, m, n, ncomp, work);
}
[[gnu::target("avx512f")]] void matrix_block_512(double* F, const double* u, const double* values,
                                                 const int* idx, int m, int n, int ncomp,
                                                 double* work) {
  matrix_block<v8>(F, u, values, idx, m, n, ncomp, work);
}
[[gnu::target_clones("avx2", "default")]] void matrix_block_256(double* F, const double* u,
                                                                const double* values,
                                                                const int* idx, int m, int n,
                                                                int ncomp, double* work) {
  matrix_block<v4>(F, u, values, idx, m, n, ncomp, work);
}

const bool dm_wide_available = cpu_has_avx512f();
bool dm_wide = dm_wide_available;

} // namespace

bool grid_dm_block_wide(bool on) {
  dm_wide = on && dm_wide_available;
  return dm_wide;
}

std::int64_t grid_dm_block_work(int n) {
  const i64 rows = static_cast<i64>(n > 0 ? n : 1) * DM_BLOCK_KERNELS_NB;
  return rows + n + 2;
}

void grid_density_block_dm(double* out, const double* D, const double* values, const int* idx,
                           int m, int n, int ncomp, double* work) {
  if (dm_wide)
    density_block_512(out, D, values, idx, m, n, ncomp, work);
  else
    density_block_256(out, D, values, idx, m, n, ncomp, work);
}

void grid_vxc_matrix_block(double* F, const double* u, const double* values, const int* idx,
                           int m, int n, int ncomp, double* work) {
  if (dm_wide)
    matrix_block_512(F, u, values, idx, m, n, ncomp, work);
  else
    matrix_block_256(F, u, values, idx, m, n, ncomp, work);
}

} // namespace talvero
