/*
 * Plain accumulation loops that add singles and doubles arrays to caller-owned outputs, forming 2
 * T - T swapped on the fly instead of storing it. The functions are independent of each other and
 * keep no state.
 */
#include "correlation/incore_kernels/spin_adapted.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"

namespace talvero {

using ick::i64;

void ick_t1_axpy_twice(const double* X, double* Y, double x, int No, int Nv) {
  ick::axpy(Y, 2.0 * x, X, i64{No} * Nv);
}

void ick_t2_add_spin_adapted(const double* T, double* Z, double x, int No, int Nv) {
  const i64 v = Nv, oo = i64{No} * No;
  for (i64 ij = 0; ij < oo; ++ij) {
    const double* t = T + ij * v * v;
    double* z = Z + ij * v * v;
    // Z must not be T itself: t[b * v + a] would then be read after its update. For a == b the
    // bracket reduces to T, so the diagonal receives x T.
    for (i64 a = 0; a < v; ++a)
      for (i64 b = 0; b < v; ++b) z[a * v + b] += x * (2.0 * t[a * v + b] - t[b * v + a]);
  }
}

void ick_t1_contract_spin_adapted(const double* X, const double* W, double* R, double* P, double* Q,
                                  int No, int Nv) {
  const i64 o = No, v = Nv;
  const ick::Shape sh{o, v};
  if (R)
    for (i64 i = 0; i < o; ++i)
      for (i64 a = 0; a < v; ++a) R[i * v + a] += 2.0 * ick::ring_back(X, W, o, v, i, a);
  // Q[i][a][b][c] += 2 sum_m X[m][a] (2 W[i][m][b][c] - W[i][m][c][b])
  for (i64 i = 0; i < o; ++i)
    for (i64 m = 0; m < o; ++m) {
      const double* w = W + sh.oovv(i, m, 0, 0);
      for (i64 a = 0; a < v; ++a) {
        // x already holds the factor 2, so the direct part gets 4 X and the swapped part -2 X.
        // Unlike R, the outputs Q and P are written unconditionally and may not be null.
        const double x = 2.0 * X[m * v + a];
        for (i64 b = 0; b < v; ++b) {
          double* q = Q + sh.ovvv(i, a, b, 0);
          ick::axpy(q, 2.0 * x, w + b * v, v);
          ick::axpy_strided(q, -x, w + b, v, v);
        }
      }
    }
  // P[i][j][k][a] -= 2 sum_c X[k][c] (2 W[i][j][c][a] - W[i][j][a][c])
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      const double* w = W + sh.oovv(i, j, 0, 0);
      for (i64 k = 0; k < o; ++k) {
        double* p = P + sh.ooov(i, j, k, 0);
        for (i64 a = 0; a < v; ++a)
          p[a] -= 2.0 * (2.0 * ick::dot_strided(X + k * v, w + a, v, v) - ick::dot(X + k * v, w + a * v, v));
      }
    }
}

} // namespace talvero
