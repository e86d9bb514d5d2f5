#include "correlation/incore_kernels/density_pairs.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"

#include <vector>

namespace talvero {

using ick::i64;

namespace {

// S(Y)[k][l][c][d] = 2 Y[k][l][c][d] - Y[k][l][d][c] over all pairs.
std::vector<double> spin_adapted_pairs(const double* Y, i64 o, i64 v) {
  const i64 vv = v * v;
  std::vector<double> S(static_cast<std::size_t>(o * o * vv));
  for (i64 kl = 0; kl < o * o; ++kl) {
    const double* y = Y + kl * vv;
    double* t = S.data() + kl * vv;
    for (i64 c = 0; c < v; ++c)
      for (i64 d = 0; d < v; ++d) t[c * v + d] = 2.0 * y[c * v + d] - y[d * v + c];
  }
  return S;
}

// Doo[i][j] -= x sum_k sum_cd (X[j][k][c][d] S(Y)[i][k][c][d] + X[i][k][c][d] S(Y)[j][k][c][d]):
// H = X S(Y)^T over the rows i (o x o v^2), then Doo -= x (H^T + H).
void pair_doo(const double* X, const double* Y, double* Doo, i64 o, i64 v, double x) {
  const std::vector<double> S = spin_adapted_pairs(Y, o, v);
  std::vector<double> H(static_cast<std::size_t>(o * o));
  ick::gemm_rm(H.data(), X, S.data(), o, o * v * v, o, 1.0, 0.0, false, true);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) Doo[i * o + j] -= x * (H[j * o + i] + H[i * o + j]);
}

// Dvv[a][b] += x sum_kl sum_c (S(Y)[k][l][c][b] X[k][l][c][a] + X[k][l][c][b] S(Y)[k][l][c][a]):
// G = X^T S(Y) over the rows (k, l, c), then Dvv += x (G + G^T).
void pair_dvv(const double* X, const double* Y, double* Dvv, i64 o, i64 v, double x) {
  const std::vector<double> S = spin_adapted_pairs(Y, o, v);
  std::vector<double> G(static_cast<std::size_t>(v * v));
  ick::gemm_rm(G.data(), X, S.data(), v, o * o * v, v, 1.0, 0.0, true, false);
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) Dvv[a * v + b] += x * (G[a * v + b] + G[b * v + a]);
}

// S(A)[p][q][r][t] = 2 A[p][q][r][t] - A[p][q][t][r].
double sym_pair(const double* A, const ick::Shape& sh, i64 p, i64 q, i64 r, i64 t) {
  return 2.0 * A[sh.oovv(p, q, r, t)] - A[sh.oovv(p, q, t, r)];
}

// The four-index blocks below as matrix products over the compound index
// (m, d) of the summed occupied and virtual orbital; columns (k, a) at
// k v + a of column-major ov x ov (or ov x 2ov) matrices.

// Pvovo[i][a][k][b] -= Q[(k, a)][(i, b)] + Q[(i, b)][(k, a)] with
// Q = sum over (m, d) of X[m][k][a][d] S(Y)[m][i][b][d] + X[m][k][d][a] S(Y)[m][i][d][b].
void pair_pvovo(const double* X, const double* Y, double* Pvovo, i64 o, i64 v) {
  const ick::Shape sh{o, v};
  const i64 ov = o * v;
  std::vector<double> WX(2 * ov * ov), WY(2 * ov * ov), Q(ov * ov);
  for (i64 m = 0; m < o; ++m)
    for (i64 d = 0; d < v; ++d) {
      const i64 md = m * v + d;
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) {
          const i64 ka = k * v + a;
          WX[ka + md * ov] = X[sh.oovv(m, k, a, d)];
          WX[ka + (ov + md) * ov] = X[sh.oovv(m, k, d, a)];
          WY[ka + md * ov] = sym_pair(Y, sh, m, k, a, d);
          WY[ka + (ov + md) * ov] = sym_pair(Y, sh, m, k, d, a);
        }
    }
  mat_mult_blocked(WX.data(), WY.data(), Q.data(), int(ov), int(2 * ov), int(ov), 1.0, 0.0, 1, -1, 1);
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a)
      for (i64 k = 0; k < o; ++k)
        for (i64 b = 0; b < v; ++b) {
          const i64 ka = k * v + a, ib = i * v + b;
          Pvovo[sh.ovov(i, a, k, b)] -= Q[ka + ib * ov] + Q[ib + ka * ov];
        }
}

// Pvvoo[i][k][a][b] += Q[(i, a)][(k, b)], Q = UX^T UY + UY^T UX with
// UA[(m, d)][(i, a)] = S(A)[m][i][d][a].
void pair_pvvoo(const double* X, const double* Y, double* Pvvoo, i64 o, i64 v) {
  const ick::Shape sh{o, v};
  const i64 ov = o * v;
  std::vector<double> UX(ov * ov), UY(ov * ov), Q(ov * ov);
  for (i64 m = 0; m < o; ++m)
    for (i64 d = 0; d < v; ++d) {
      const i64 md = m * v + d;
      for (i64 i = 0; i < o; ++i)
        for (i64 a = 0; a < v; ++a) {
          UX[i * v + a + md * ov] = sym_pair(X, sh, m, i, d, a);
          UY[i * v + a + md * ov] = sym_pair(Y, sh, m, i, d, a);
        }
    }
  mat_mult_blocked(UX.data(), UY.data(), Q.data(), int(ov), int(ov), int(ov), 1.0, 0.0, 1, -1, 1);
  mat_mult_blocked(UY.data(), UX.data(), Q.data(), int(ov), int(ov), int(ov), 1.0, 1.0, 1, -1, 1);
  for (i64 i = 0; i < o; ++i)
    for (i64 k = 0; k < o; ++k)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) Pvvoo[sh.oovv(i, k, a, b)] += Q[i * v + a + (k * v + b) * ov];
}

// Pvvvv[a][b][c][d] += 1/2 sum_mn (S(Y)[m][n][c][d] X[m][n][a][b] + X[m][n][c][d] S(Y)[m][n][a][b]):
// two products of the doubles as oo x vv matrices.
void pair_pvvvv(const double* X, const double* Y, double* Pvvvv, i64 o, i64 v) {
  const i64 vv = v * v, oo = o * o;
  std::vector<double> S(oo * vv);
  for (i64 mn = 0; mn < oo; ++mn)
    for (i64 c = 0; c < v; ++c)
      for (i64 d = 0; d < v; ++d) S[mn * vv + c * v + d] = 2.0 * Y[mn * vv + c * v + d] - Y[mn * vv + d * v + c];
  mat_mult_blocked(S.data(), X, Pvvvv, int(vv), int(oo), int(vv), 0.5, 1.0, 1, -1, 1);
  mat_mult_blocked(X, S.data(), Pvvvv, int(vv), int(oo), int(vv), 0.5, 1.0, 1, -1, 1);
}

} // namespace

void ick_densities_from_t2_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Poooo, double* Pvovo, double* Pvvoo, double* Pvvvv, int No,
                                int Nv) {
  const i64 o = No, v = Nv, vv = v * v, oo = o * o;
  if (o <= 0 || v <= 0) return;
  if (Doo) pair_doo(X, Y, Doo, o, v, 1.0);
  if (Dvv) pair_dvv(X, Y, Dvv, o, v, 1.0);
  if (Poooo)
    for (i64 ij = 0; ij < oo; ++ij)
      for (i64 kl = 0; kl < oo; ++kl)
        Poooo[ij * oo + kl] += 0.5 * (ick::dot_tilde(X + ij * vv, Y + kl * vv, v) +
                                      ick::dot_tilde(X + kl * vv, Y + ij * vv, v));
  if (Pvovo) pair_pvovo(X, Y, Pvovo, o, v);
  if (Pvvoo) pair_pvvoo(X, Y, Pvvoo, o, v);
  if (Pvvvv) pair_pvvvv(X, Y, Pvvvv, o, v);
}

void ick_densities_from_t2_pair_scaled(const double* X, const double* Y, double* Doo, double* Dvv,
                                       double x, int No, int Nv) {
  if (No <= 0 || Nv <= 0) return;
  if (Doo) pair_doo(X, Y, Doo, No, Nv, x);
  if (Dvv) pair_dvv(X, Y, Dvv, No, Nv, x);
}

void ick_densities_from_t1_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Pvovo, double* Pvvoo, int No, int Nv) {
  const i64 o = No, v = Nv;
  const ick::Shape sh{o, v};
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += X[k * v + a] * Y[k * v + b] + X[k * v + b] * Y[k * v + a];
      Dvv[a * v + b] += t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      Doo[i * o + j] -= ick::dot(X + j * v, Y + i * v, v) + ick::dot(X + i * v, Y + j * v, v);
  if (!Pvvoo) return;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          const double d = X[i * v + a] * Y[j * v + b] + X[j * v + b] * Y[i * v + a];
          Pvvoo[sh.oovv(i, j, a, b)] += 2.0 * d;
          Pvovo[sh.ovov(i, b, j, a)] -= d;
        }
}

} // namespace talvero
