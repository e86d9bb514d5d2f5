// Products of amplitude arrays without integrals, the packing of an ov x ov
// matrix held as a doubles-shaped array, and the leading virtual block of a
// doubles array (conventions of linear_coupling.hpp). The ov pair index is
// p = i v + a; X[i][k][a][b] is the matrix element M[(i,a)][(k,b)].
#pragma once

namespace talvero {

// R[i][a] += s sum_kc (2 T[k][i][c][a] - T[k][i][a][c]) X[k][c].
void ick_t1_from_t2_fock_ov(double* R, const double* X, const double* T, int o, int v, double s);
// Z[i][j][a][b] += s (Q[j][b] P[i][a] + P[j][b] Q[i][a]).
void ick_t2_add_t1_outer(double* Z, const double* P, const double* Q, int o, int v, double s);
// Z[i][j][a] += s Y[i] X[j][a] (Z two-hole-one-particle, Y one-hole).
void ick_2h1p_add_outer(double* Z, const double* X, const double* Y, int o, int v, double s);
// Z[i][j][a][b] += s sum_mc [ (B[m][i][c][a] - B[m][i][a][c]) A[m][j][c][b]
//   + (B[m][j][c][b] - B[m][j][b][c]) A[m][i][c][a]
//   + B[m][j][c][b] (A[m][i][c][a] - A[m][i][a][c])
//   + B[m][i][c][a] (A[m][j][c][b] - A[m][j][b][c]) ].
void ick_t2_ring_product(double* Z, const double* A, const double* B, int o, int v, double s);
// P[p(p+1)/2 + q] = X[i][k][a][b] for q = k v + b <= p = i v + a (overwrites).
void ick_pack_ovov_lower(double* P, const double* X, int o, int v);
// X[i][k][a][b] = X[k][i][b][a] = P[p(p+1)/2 + q] for q <= p (overwrites X).
void ick_unpack_ovov_lower(double* X, const double* P, int o, int v);

// Big (a, a, b, b) and Small (a, a, c, c), c <= b: for i, j < a and k, l < c,
// direction <= 0: Big[i][j][k][l] += Small[i][j][k][l]; direction > 0:
// Small[i][j][k][l] += Big[i][j][k][l]. Stops the run when c > b.
void ick_t2_leading_block_add(double* Big, double* Small, int a, int b, int c, int direction);

} // namespace talvero
