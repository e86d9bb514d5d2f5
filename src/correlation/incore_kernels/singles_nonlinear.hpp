// Singles-residual terms non-linear in the amplitudes, and those of a
// triples array, through a doubles-shaped array K (the Rvvoo block or an
// array of the same shape); conventions of linear_coupling.hpp,
// T~ = 2 T - (T with its virtual indices swapped), likewise K~.
#pragma once

namespace talvero {

// Singles, with r[i][a] = sum_kc T~[i][k][a][c] X[k][c], P[i][j] = 2 sum_kcd
// T~[k][i][c][d] K[k][j][c][d], Q[a][b] = 2 sum_klc T~[k][l][a][c] K[k][l][b][c],
// S = 2 tr P:
//   R1[i][a] += s (S/4 X[i][a] - 1/2 sum_k P[k][i] X[k][a]
//                 - 1/2 sum_c Q[c][a] X[i][c] + sum_kc r[k][c] K~[k][i][c][a]).
// Doubles, with r'[i][a] = sum_kc K~[i][k][a][c] Y[k][c], P'[m][i] = sum_c
// Y[m][c] X[i][c], Q'[c][a] = sum_k Y[k][c] X[k][a], S' = 2 sum_ia Y X:
//   R2[i][j][a][b] += s [S' K[i][j][a][b] + X[i][a] r'[j][b] + X[j][b] r'[i][a]
//     - sum_m (P'[m][j] K[i][m][a][b] + P'[m][i] K[m][j][a][b])
//     - sum_c (Q'[c][b] K[i][j][a][c] + Q'[c][a] K[i][j][c][b])].
// Work space o^2 + v^2 + o v doubles.
void ick_t1_residual_nonlinear(double* R1, double* R2, const double* Y, const double* T,
                               const double* X, const double* K, int o, int v, double s);

// With q[i][j] = sum_kcd T~[k][i][c][d] K[k][j][c][d], V[a][b] = sum_klc
// T~[k][l][c][a] K[k][l][c][b], U[i][a] = sum_kc X[k][c] K~[k][i][c][a],
// t = tr q:
//   R1[i][a] += s (t X[i][a] - sum_k q[i][k] X[k][a] - sum_c V[a][c] X[i][c]
//                 + sum_kc T~[k][i][c][a] U[k][c]).
// Work space o^2 + o v + v^2 doubles.
void ick_t2_oo_vv_intermediates(double* R1, const double* X, const double* T, const double* K,
                                int o, int v, double s);

// T3[i][j][k][a][b][c] (o, o, o, v, v, v), with K-[k][l][d][e] = K[k][l][d][e]
// - K[k][l][e][d]:
//   R1[i][a] += 1/4 sum_klde [(T3[k][l][i][d][e][a] - T3[k][l][i][a][e][d]
//     - T3[k][l][i][e][d][a]) + T3[i][k][l][a][d][e]] K-[k][l][d][e]
//     + sum_klde T3[k][l][i][d][e][a] K[k][l][d][e].
void ick_t1_residual_from_t3(double* R1, const double* T3, const double* K, int o, int v);

} // namespace talvero
