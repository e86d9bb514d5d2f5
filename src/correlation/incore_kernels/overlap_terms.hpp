// Second-order overlap terms of two singles-and-doubles vectors (X1, X2) and
// (Y1, Y2) (conventions of linear_coupling.hpp).
#pragma once

namespace talvero {

// Singles part (Z1 not null), with P[i][j] = 2 sum_kcd X2[k][i][c][d]
// Y2~[k][j][c][d], R[a][b] = 2 sum_klc X2[k][l][c][a] Y2~[k][l][c][b],
// Q[i][a] = sum_kc X1[k][c] Y2~[k][i][c][a], sigma = 2 tr R:
//   Z1[i][a] += sigma/4 X1[i][a] - 1/2 sum_k X1[k][a] P[i][k]
//             - 1/2 sum_c X1[i][c] R[a][c] + sum_kc Q[k][c] X2~[k][i][c][a].
// Doubles part (Z2 not null), with Q[i][a] = sum_kc Y1[k][c] X2~[k][i][c][a],
// P[i][j] = sum_c X1[i][c] Y1[j][c], R[a][b] = sum_k X1[k][a] Y1[k][b],
// sigma = 2 tr P:
//   Z2[i][j][a][b] += Q[j][b] X1[i][a] + Q[i][a] X1[j][b] + sigma X2[i][j][a][b]
//     - sum_m (X2[i][m][a][b] P[j][m] + X2[m][j][a][b] P[i][m])
//     - sum_c (X2[i][j][a][c] R[b][c] + X2[i][j][c][b] R[a][c]).
// Work space o^2 + o v + v^2 doubles.
void ick_sd_overlap_terms(double* Z1, double* Z2, const double* Y1, const double* Y2,
                          const double* X1, const double* X2, int o, int v);

} // namespace talvero
