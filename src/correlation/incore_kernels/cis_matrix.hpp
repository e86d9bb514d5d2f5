// The closed-shell singles (CIS) matrix over the pairs I = i Nv + a:
// A(I, J) = d_ij Fvv[a][b] - d_ab Foo[i][j] + c Kx[i][j][a][b] - Jx[j][a][i][b]
// with Kx the "ci_Rvvoo" block ((ia|jb)) and Jx the "ci_Rvovo" block ((ij|ab)).
#pragma once

namespace talvero {

// Overwrites the packed lower triangle M[I(I+1)/2 + J], J <= I; c = 2 for
// flag 0 and c = 0 otherwise.
void ick_cis_matrix_packed(double* M, const double* Foo, const double* Fvv, const double* Jx,
                           const double* Kx, int No, int Nv, int flag);
// *E = 1/2 sum over the ordered pairs I != J of A(I, J)^2 (flag 0).
void ick_cis_offdiagonal_sum_squares(double* E, const double* Foo, const double* Fvv,
                                     const double* Jx, const double* Kx, int No, int Nv);

// Normal equations Nm u = g of the least-squares fit of the CIS two-electron
// part f = 2 K[i][j][a][b] - J[j][a][i][b] (K = (ia|jb), J = (ij|ab)) by
// d_ij X_ab - d_ab Y_ij over all ordered pairs (i a, j b), with X and Y
// symmetric. u holds Y packed (pair i >= j at i(i+1)/2 + j), then X packed
// the same way; Nm is the packed lower triangle of the d x d normal matrix,
// d = No(No+1)/2 + Nv(Nv+1)/2. Both outputs are overwritten. Nm is
// singular along the common shift of the diagonals of X and Y.
void ick_hcis_normal_equations(double* g, double* Nm, const double* K, const double* J, int No,
                               int Nv);

} // namespace talvero
