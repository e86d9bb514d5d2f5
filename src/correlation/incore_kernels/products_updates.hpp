// Closed-shell scalar products of amplitude-shaped arrays and the Jacobi
// updates that divide a residual by orbital-energy differences.
//
// Arrays are dense row-major (last index fastest): singles X[i][a] (o, v),
// doubles X[i][j][a][b] (o, o, v, v), one-hole X[i] (o), two-hole-one-particle
// X[i][j][a] (o, o, v). Only the diagonals of Foo (o x o) and Fvv (v x v)
// enter the denominators. Products overwrite *E and return it; updates add.
// An update whose denominator is exactly zero where the residual is not
// stops the run with a message naming the orbitals; a zero residual leaves
// its element alone whatever the denominator.
#pragma once

namespace talvero {

// 2 sum_ia X[i][a] Y[i][a].
double ick_energy_t1_closed(const double* X, const double* Y, double* E, int o, int v);
// sum_ijab (2 T[i][j][a][b] - T[i][j][b][a]) K[i][j][a][b] (symmetric in T, K
// for pair-symmetric arrays).
double ick_energy_t2_closed(const double* T, const double* K, double* E, int o, int v);
// sum_i X[i] Y[i].
double ick_product_1h(const double* X, const double* Y, double* E, int n);
// sum_ija (2 X[i][j][a] - X[j][i][a]) Y[i][j][a].
double ick_product_2h1p(const double* X, const double* Y, double* E, int o, int v);
// sum_ia V[i][i][a][a] / (Foo[i][i] - Fvv[a][a]).
double ick_energy_diagonal_pairs(const double* V, const double* Foo, const double* Fvv, double* E,
                                 int o, int v);

// T[i][a] += R[i][a] / (Foo[i][i] - Fvv[a][a] + shift).
void ick_t1_update_denominators(double* T, const double* R, const double* Foo, const double* Fvv,
                                int o, int v, double shift);
// T[i][j][a][b] += R / (Foo[i][i] + Foo[j][j] - Fvv[a][a] - Fvv[b][b] + shift).
void ick_t2_update_denominators(double* T, const double* R, const double* Foo, const double* Fvv,
                                int o, int v, double shift);
// T[i] += R[i] / (Foo[i][i] + shift).
void ick_1h_update_denominators(double* T, const double* R, const double* Foo, int o, double shift);
// T[i][j][a] += R[i][j][a] / (Foo[i][i] + Foo[j][j] - Fvv[a][a] + shift).
void ick_2h1p_update_denominators(double* T, const double* R, const double* Foo, const double* Fvv,
                                  int o, int v, double shift);
// T[i][j][a][b] -= R[i][j][a][b] / D with D the diagonal of the doubles
// operator with integrals: F_aa + F_bb - F_ii - F_jj + (ii|jj) + (aa|bb)
// + (ia|ia) + (jb|jb) - (ii|aa) - (ii|bb) - (jj|aa) - (jj|bb).
void ick_t2_update_full_diagonal(double* T, const double* R, const double* Foo, const double* Fvv,
                                 const double* Roooo, const double* Rvovo, const double* Rvvoo,
                                 const double* Rvvvv, int o, int v);

// X[i][j][a][b] and X[j][i][b][a] both become their mean.
void ick_t2_symmetrize(double* X, int o, int v);

} // namespace talvero
