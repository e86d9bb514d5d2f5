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
