// Accumulation kernels that fold singles and doubles arrays, in their
// spin-adapted form S(T)[i][j][a][b] = 2 T[i][j][a][b] - T[i][j][b][a], into
// density blocks and residuals. Dense row-major arrays, i, j, k, m occupied
// (No), a, b, c virtual (Nv); outputs are added to.
#pragma once

namespace talvero {

// Y[i][a] += 2 x X[i][a].
void ick_t1_axpy_twice(const double* X, double* Y, double x, int No, int Nv);
// Z[i][j][a][b] += x (2 T[i][j][a][b] - T[i][j][b][a]).
void ick_t2_add_spin_adapted(const double* T, double* Z, double x, int No, int Nv);
// R[i][a] += 2 sum_kc S(W)[k][i][c][a] X[k][c] (skipped when R is null);
// Q[i][a][b][c] += 2 sum_m S(W)[i][m][b][c] X[m][a] (the "ci_Pvvvo" layout);
// P[i][j][k][a] -= 2 sum_c X[k][c] S(W)[i][j][c][a] (the "ci_Pvooo" layout).
void ick_t1_contract_spin_adapted(const double* X, const double* W, double* R, double* P, double* Q,
                                  int No, int Nv);

} // namespace talvero
