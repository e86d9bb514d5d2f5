// Density terms that combine singles with doubles arrays, and higher-order
// singles and doubles product terms of the response and functional
// equations. Dense row-major arrays: singles X[i][a], doubles [i][j][a][b],
// S(W) = 2 W - (W with its virtual indices swapped); outputs are added to;
// no argument may be null.
#pragma once

namespace talvero {

// Into a doubles-shaped Z (in practice "ci_Pvvoo"), with q = sum_kc
// S(W)[k][i][c][a] X[k][c], r[a][b] = sum_k Y[k][a] X[k][b], p[i][j] = sum_c
// Y[i][c] X[j][c], s = 2 tr p:
//   Z[i][j][a][b] += x [s S(W)[i][j][a][b] + 2 Y[j][b] q[i][a] + 2 Y[i][a] q[j][b]
//     - Y[j][a] q[i][b] - Y[i][b] q[j][a] - sum_m (p[j][m] S(W)[i][m][a][b]
//     + p[i][m] S(W)[m][j][a][b]) - sum_c (r[b][c] S(W)[i][j][a][c] + r[a][c] S(W)[i][j][c][b])].
// Work space No^2 + No Nv + Nv^2 doubles.
void ick_t2_terms_t1_pair(const double* X, const double* Y, const double* W, double* Z, double x,
                          int No, int Nv);

// Into D[i][a] ("ci_Dvo"), P3[i][j][k][a] ("ci_Pvooo") and V3[i][a][b][c]
// ("ci_Pvvvo") the terms linear in the doubles T, the singles X and the
// doubles U, scaled by h (intermediates f, Gv, Go, Pm, Qm, Gv2, Rr, f2, Sm).
// Work space 2 No^2 Nv^2 + No^3 Nv + No^4 + Nv^2 + No^2 + No Nv doubles.
void ick_density_t1_t2_terms(const double* T, const double* X, const double* U, double* D,
                             double* P3, double* V3, double h, int No, int Nv);

// Into the singles R1 the terms of second degree in Y and first degree in X,
// T and K, through the oooo intermediates P1 = T.(Y Y) and P2 = T.(Y X + X Y)
// and their oo traces, scaled by x. Work space No^4 + No^2 + No Nv doubles.
void ick_t1_terms_t1_squared(double* R1, const double* Y, const double* X, const double* T,
                             const double* K, double x, int No, int Nv);

// With B1 = T.U, B2 = T.(X X), B3 = U.(X X) over the virtual pairs:
//   R2[i][j][a][b] += sum_mn [U[m][n][a][b] B2[i][j][m][n]
//     + T[m][n][a][b] (B3[m][n][i][j] + B3[i][j][m][n]) + X[m][a] X[n][b] B1[i][j][m][n]],
// and with S = T.T: R1[i][a] += sum_klmc X[m][c] [(2 U[k][l][c][a] - U[k][l][a][c])
//   S[k][l][m][i] + (2 T[k][l][c][a] - T[k][l][a][c]) B1[k][l][m][i]].
// x does not enter (the terms carry weight 1). Work space 3 No^4 doubles.
void ick_sd_oooo_product_terms(double* R1, double* R2, const double* X, const double* T,
                               const double* U, double x, int No, int Nv);

} // namespace talvero
