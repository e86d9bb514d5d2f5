// The Eda term of the pair-coordinate DM models: a one-centre quadratic of
// the mismatch between the atom blocks D of the variable vector W (pair
// coordinates, then atom variables) at the coordinates X and the blocks
// implied by the occupation blocks Y (hard-trace density blocks of D with
// the populations G as traces): S = D + Y^2 - 2Y and
// Eda = sum_A b_A Tr((S_A + a_A I)^2), da = (b_A, a_A) per atom. Every
// routine adds into its outputs; CX and A are 3N rows of L values, Z and O
// 3N rows of N.
#pragma once

namespace talvero {

// Inner routines at given occupation blocks Y (Y held fixed): each builds D
// = dm_blocks(W, X), S = D + Y^2 - 2Y and P = dEda/dS itself. Gradients by
// block vectors (wY, wYc) are in the symmetric-matrix convention; columns
// of block vectors (B, wYc) stand one after another. CX rows are L long,
// the pair coordinates first.
//
// E += Eda; gW (may be null) += P . dD/dW; wY += P Y + Y P - 2P.
void dm_eda_energy_inner(double* E, double* gW, const double* W, double* wY, const double* Y,
                         const double* X, const double* da, const int* flags, int N);
// wY += P Y + Y P - 2P (dEda/dY at fixed D).
void dm_eda_grad_inner(const double* W, double* wY, const double* Y, const double* X,
                       const double* da, const int* flags, int N);
// grad (3N) += P . dD/dX.
void dm_eda_grad_inner2(double* grad, const double* W, const double* Y, const double* X,
                        const double* da, const int* flags, int N);
// Hess (packed 3N x 3N) += J^T (2b J) + P . d2D/dX2, J = dD/dX.
void dm_eda_hess_inner(double* Hess, const double* W, const double* Y, const double* X,
                       const double* da, const int* flags, int N);
// With C_c = 2b dD/dX_c for the 3N coordinates: CX (may be null) += P .
// d2D/dX dW and CX[c] += C_c . dD/dW; wYc[c] += C_c Y + Y C_c - 2C_c.
void dm_eda_cross_inner(double* CX, const double* W, double* wYc, const double* Y, const double* X,
                        const double* da, const int* flags, int L, int N);
// For n steps B[c] of Y: dS_c = B_c Y + Y B_c - 2B_c, C_c = 2b dS_c; CX
// (may be null) [c] += C_c . dD/dW; wYc[c] += C_c Y + Y C_c - 2C_c + P B_c
// + B_c P.
void dm_eda_coord_hess_inner(double* CX, const double* W, double* wYc, const double* B,
                             const double* Y, const double* X, const double* da, const int* flags,
                             int L, int N, int n);
// The same with the steps A[c] of W too (A may be null): dS_c gains
// dD(A_c), and CX[c] gains P . d2D/dW2 A_c.
void dm_eda_coord_hess_inner2(double* CX, const double* A, const double* W, double* wYc,
                              const double* B, const double* Y, const double* X, const double* da,
                              const int* flags, int L, int N, int n);

// E += Eda; gW += dEda/dW; phi += dEda/dG.
void dm_eda_energy(double* E, double* gW, const double* W, double* phi, const double* G,
                   const double* X, const double* da, const int* flags, int N);
// grad (3N) += dEda/dX at fixed W and G.
void dm_eda_grad(double* grad, const double* W, const double* G, const double* X,
                 const double* da, const int* flags, int N);
// Hess (packed 3N x 3N) += d2Eda/dX2 at fixed W and G.
void dm_eda_hess(double* Hess, const double* W, const double* G, const double* X,
                 const double* da, const int* flags, int N);
// CX[c] += d2Eda/dX_c dW; Z[c] (may be null) += d2Eda/dX_c dG.
void dm_eda_cross(double* CX, const double* W, double* Z, const double* G, const double* X,
                  const double* da, const int* flags, int L, int N);
// For the count column steps (A[c] on W, O[c] on G; O may be null): CX[c]
// += half the variable Hessian of Eda applied to the step, Z[c] (may be
// null) += half the matching population derivative.
void dm_eda_coord_hess(double* CX, const double* A, const double* W, double* Z, const double* O,
                       const double* G, const double* X, const double* da, const int* flags,
                       int L, int N, int count);

} // namespace talvero
