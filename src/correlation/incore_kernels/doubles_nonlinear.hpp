// Doubles-residual terms with singles non-linearly or together with doubles
// (conventions of linear_coupling.hpp; F is an o x v array such as Fvo,
// T~ = 2 T - (T with its virtual indices swapped)).
#pragma once

namespace talvero {

// s times the terms bilinear in the singles X and the doubles T, in three
// groups: through F (f = T~ F, Po = X F^T, Pv = X^T F, phi = 2 sum X F),
// through Rvvvo (p, q, Gv, Z = 2 T Rvvvo, z) and through Rvooo (r, y, S4, Yo).
// The ring sums and the oooo-type sums are matrix products over pairs (every
// element read as the formulas name it). Work space 2 o^2 v^2 + o^3 v + o^4
// + v^2 + o^2 + o v doubles, a second block of 2 o^2 v^2 and a third of
// o^3 v + max(o^3 v, o^4).
void ick_t2_residual_nonlinear(double* R2, const double* X, const double* T, const double* F,
                               const double* Rvooo, const double* Rvvvo, int o, int v, double s);

// Terms cubic in the singles X and linear in the singles Y through the
// doubles-shaped K, with W[i][j][k][l] = sum_cd K[i][j][c][d] X[k][c] X[l][d],
// W'[i][j][k][l] = sum_cd K[i][j][c][d] (X[k][c] Y[l][d] + Y[k][c] X[l][d]),
// q(W)[i][j] = sum_k (2 W[k][i][k][j] - W[k][i][j][k]), t(W) = 2 tr q(W):
//   R2[i][j][a][b] += 3s t(W) (Y[i][a] X[j][b] + Y[j][b] X[i][a])
//     + 6s (y[i][a] X[j][b] + Y[j][b] x[i][a] + Y[i][a] x[j][b] + X[i][a] y[j][b])
//     + 6s sum_mn (Y[m][a] X[n][b] + X[m][a] Y[n][b]) W[m][n][i][j]
//     + 3s t(W') X[i][a] X[j][b] + 6s (X[i][a] x'[j][b] + X[j][b] x'[i][a])
//     + 6s sum_mn X[m][a] X[n][b] W'[m][n][i][j],
// x = -q(W)^T X, y = -q(W)^T Y, x' = -q(W')^T X.
// Work space o^4 + o^2 + 3 o v doubles.
void ick_t2_terms_from_two_singles(double* R2, const double* X, const double* Y, const double* K,
                                   int o, int v, double s);

} // namespace talvero
