// Density contributions of a pair of amplitude arrays (a bra-like X and a
// ket-like Y) to the one-particle blocks Doo[i][j], Dvv[a][b] and the
// two-particle blocks Poooo[i][j][k][l], Pvovo[i][a][k][b], Pvvoo[i][k][a][b],
// Pvvvv[a][b][c][d] (the layouts of the integral blocks of the same letters).
// S(Y)[i][j][a][b] = 2 Y[i][j][a][b] - Y[i][j][b][a]. Outputs are added to;
// no work space.
#pragma once

namespace talvero {

// Doubles pair; every output may be null (skipped):
//   Doo[i][j] -= sum_kcd (X[j][k][c][d] S(Y)[i][k][c][d] + S(Y)[j][k][c][d] X[i][k][c][d])
//   Dvv[a][b] += sum_klc (S(Y)[k][l][c][b] X[k][l][c][a] + X[k][l][c][b] S(Y)[k][l][c][a])
//   Poooo[i][j][k][l] += 1/2 sum_cd (S(Y)[k][l][c][d] X[i][j][c][d] + X[k][l][c][d] S(Y)[i][j][c][d])
//   Pvovo[i][a][k][b] -= sum_md (X[m][k][a][d] S(Y)[m][i][b][d] + S(Y)[m][i][d][b] X[m][k][d][a]
//                                + S(Y)[m][k][a][d] X[m][i][b][d] + S(Y)[m][k][d][a] X[m][i][d][b])
//   Pvvoo[i][k][a][b] += sum_md (S(Y)[m][k][d][b] S(X)[m][i][d][a] + S(X)[m][k][d][b] S(Y)[m][i][d][a])
//   Pvvvv[a][b][c][d] += 1/2 sum_mn (S(Y)[m][n][c][d] X[m][n][a][b] + X[m][n][c][d] S(Y)[m][n][a][b])
void ick_densities_from_t2_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Poooo, double* Pvovo, double* Pvvoo, double* Pvvvv, int No,
                                int Nv);
// x times the Doo and Dvv blocks of ick_densities_from_t2_pair (each may be null).
void ick_densities_from_t2_pair_scaled(const double* X, const double* Y, double* Doo, double* Dvv,
                                       double x, int No, int Nv);
// Singles pair: Dvv[a][b] += sum_k (X[k][a] Y[k][b] + X[k][b] Y[k][a]);
// Doo[i][j] -= sum_c (X[j][c] Y[i][c] + X[i][c] Y[j][c]); when Pvvoo is given
// (then Pvovo is required), with d = X[i][a] Y[j][b] + X[j][b] Y[i][a]:
// Pvvoo[i][j][a][b] += 2 d and Pvovo[i][b][j][a] -= d.
void ick_densities_from_t1_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Pvovo, double* Pvvoo, int No, int Nv);

} // namespace talvero
