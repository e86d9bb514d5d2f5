// Loop primitives shared by the in-core contraction kernels: offsets of the
// dense amplitude and integral arrays (64-bit), contiguous dot products and
// axpys, spin-adapted pair-block products, row-major matrix products through
// the tiled multiplication, and the stop on a zero denominator.
#pragma once

#include "correlation/cc_kernels/denominators.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/two_lane.hpp"

#include <cstdint>

namespace talvero::ick {

using i64 = std::int64_t;

// Offset of element [p][q][r][s] of an array with extents (e1, e2, e3, e4);
// the first extent does not enter.
inline i64 at4(i64 p, i64 q, i64 r, i64 s, i64 e2, i64 e3, i64 e4) {
  return ((p * e2 + q) * e3 + r) * e4 + s;
}

// Offsets into the array shapes of the closed-shell kernels.
struct Shape {
  i64 o, v;
  i64 oovv(i64 i, i64 j, i64 a, i64 b) const { return ((i * o + j) * v + a) * v + b; }
  i64 ovov(i64 i, i64 a, i64 j, i64 b) const { return ((i * v + a) * o + j) * v + b; }
  i64 oooo(i64 i, i64 j, i64 k, i64 l) const { return ((i * o + j) * o + k) * o + l; }
  i64 ooov(i64 i, i64 j, i64 k, i64 a) const { return ((i * o + j) * o + k) * v + a; }
  i64 ovvv(i64 i, i64 a, i64 b, i64 c) const { return ((i * v + a) * v + b) * v + c; }
  i64 vvvv(i64 a, i64 b, i64 c, i64 d) const { return ((a * v + b) * v + c) * v + d; }
  i64 ov(i64 i, i64 a) const { return i * v + a; }
  i64 n_ov() const { return o * v; }
  i64 n_oovv() const { return o * o * v * v; }
  i64 n_oooo() const { return o * o * o * o; }
  i64 n_ooov() const { return o * o * o * v; }
  i64 n_ovvv() const { return o * v * v * v; }
  i64 n_vvvv() const { return v * v * v * v; }
};

// sum_k x[k] y[k] over eight partial sums.
inline double dot(const double* __restrict x, const double* __restrict y, i64 n) {
  v2d s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
  i64 k = 0;
  for (; k + 8 <= n; k += 8) {
    s0 += load2(x + k) * load2(y + k);
    s1 += load2(x + k + 2) * load2(y + k + 2);
    s2 += load2(x + k + 4) * load2(y + k + 4);
    s3 += load2(x + k + 6) * load2(y + k + 6);
  }
  for (; k + 2 <= n; k += 2) s0 += load2(x + k) * load2(y + k);
  const v2d s = (s0 + s2) + (s1 + s3);
  double t = s[0] + s[1];
  for (; k < n; ++k) t += x[k] * y[k];
  return t;
}

// sum_k x[k] y[k*incy].
inline double dot_strided(const double* __restrict x, const double* __restrict y, i64 n, i64 incy) {
  double s0 = 0.0, s1 = 0.0;
  i64 k = 0;
  for (; k + 2 <= n; k += 2) {
    s0 += x[k] * y[k * incy];
    s1 += x[k + 1] * y[(k + 1) * incy];
  }
  for (; k < n; ++k) s0 += x[k] * y[k * incy];
  return s0 + s1;
}

// y[k] += a x[k].
inline void axpy(double* __restrict y, double a, const double* __restrict x, i64 n) {
  const v2d av = {a, a};
  i64 k = 0;
  for (; k + 8 <= n; k += 8) {
    store2(y + k, load2(y + k) + av * load2(x + k));
    store2(y + k + 2, load2(y + k + 2) + av * load2(x + k + 2));
    store2(y + k + 4, load2(y + k + 4) + av * load2(x + k + 4));
    store2(y + k + 6, load2(y + k + 6) + av * load2(x + k + 6));
  }
  for (; k < n; ++k) y[k] += a * x[k];
}

// y[k] += a x[k*incx].
inline void axpy_strided(double* __restrict y, double a, const double* __restrict x, i64 n,
                         i64 incx) {
  for (i64 k = 0; k < n; ++k) y[k] += a * x[k * incx];
}

// sum_cd A[c][d] (2 B[c][d] - B[d][c]) over two v x v blocks: the product
// of A with the spin-adapted form of B (equal to that of the spin-adapted
// form of A with B).
inline double dot_tilde(const double* __restrict A, const double* __restrict B, i64 v) {
  double direct = dot(A, B, v * v), swapped = 0.0;
  for (i64 c = 0; c < v; ++c) swapped += dot_strided(A + c * v, B + c, v, v);
  return 2.0 * direct - swapped;
}

// Row-major C (m x n) = beta C + alpha op(A) op(B), op(A) m x k, op(B) k x n;
// ta / tb: the operand is stored as the transpose (row-major k x m / n x k).
inline void gemm_rm(double* C, const double* A, const double* B, i64 m, i64 k, i64 n, double alpha,
                    double beta, bool ta, bool tb) {
  if (m <= 0 || n <= 0) return;
  mat_mult_blocked(B, A, C, static_cast<int>(n), static_cast<int>(k), static_cast<int>(m), alpha,
                   beta, tb ? -1 : 1, ta ? -1 : 1, 1);
}

// G[(x,y)][(z,w)] = value(x, y, z, w) over occupied x, z and virtual y, w:
// a doubles-shaped array as an (o v) x (o v) matrix of pairs (x, y) = x v + y.
template <class F>
void gather_pairs(double* G, i64 o, i64 v, F&& value) {
  const i64 ov = o * v;
  for (i64 x = 0; x < o; ++x)
    for (i64 y = 0; y < v; ++y) {
      double* row = G + (x * v + y) * ov;
      for (i64 z = 0; z < o; ++z)
        for (i64 w = 0; w < v; ++w) row[z * v + w] = value(x, y, z, w);
    }
}

// R2[i][j][a][b] += s W[(i,a)][(j,b)], or s W[(i,b)][(j,a)] when swapped.
void add_pair_matrix(double* R2, const double* W, double s, i64 o, i64 v, bool swapped);

// scale times the doubles terms linear in a singles array X1 of
// ick_t2_residual_from_t1 (Fvo may be null: its two terms are skipped).
void doubles_from_singles(double* R2, const double* X1, const double* Fvo, const double* Rvooo,
                          const double* Rvvvo, i64 o, i64 v, double scale);

// Parts of the doubles terms linear in a doubles array (see
// ick_t2_residual_t2_linear): s times the Fock actions (a null block skips
// its terms), the particle ladder through Rvvvv and the hole ladder through
// Roooo.
void doubles_fock_terms(double* R2, const double* T2, const double* Foo, const double* Fvv, i64 o,
                        i64 v, double s);
void particle_ladder(double* R2, const double* T2, const double* Rvvvv, i64 o, i64 v);
void hole_ladder(double* R2, const double* T2, const double* Roooo, i64 o, i64 v);

// R2[i][j][a][b] += c (A[i][a] B[j][b] + B[i][a] A[j][b]).
void add_outer(double* R2, const double* A, const double* B, double c, i64 o, i64 v);

// R2[i][j][a][b] -= c sum_m (G[j][m] T[i][m][a][b] + G[i][m] T[m][j][a][b])
//                 + c sum_e (H[b][e] T[i][j][a][e] + H[a][e] T[i][j][e][b]);
// G (o x o) or H (v x v) may be null.
void one_index_actions(double* R2, const double* T, const double* G, const double* H, double c,
                       i64 o, i64 v);

// sum_kc A[k][c] (2 B[k][i][c][a] - B[k][i][a][c]) (A o x v, B doubles).
double ring_back(const double* A, const double* B, i64 o, i64 v, i64 i, i64 a);
// sum_kc (2 B[i][k][a][c] - B[i][k][c][a]) A[k][c].
double ring_front(const double* A, const double* B, i64 o, i64 v, i64 i, i64 a);

// The stop of a vanishing denominator (cc_denominator_vanishes), for the
// orbitals named (0-based within the correlated occupied
// and the virtual orbitals, printed from 1; a negative number is left out);
// `what` names in words the amplitudes or energy being formed.
[[noreturn]] void zero_denominator(const char* what, int i, int j, int k, int a, int b, int c);

} // namespace talvero::ick
