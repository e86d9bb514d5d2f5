// The Eha term of the pair-coordinate DM models: for each p-atom A the s
// occupation of its occupation block Y_A against the mean of its four
// functions, Eha = sum_A h_A (Tr(Y_A)/4 - (Y_A)_ss) = sum_A Tr(H_A Y_A) with
// H_A = h_A (I/4 - e_s e_s^T). Y are the density blocks (hard traces) of the
// atom blocks of the variable vector W (pair coordinates, then atom
// variables) at the coordinates X, with the atom populations G as traces.
// h holds one value per p-atom in atom order. Every routine adds into its
// outputs; CX and A are 3N rows of L values, Z and O 3N rows of N.
#pragma once

namespace talvero {

// Hout (block vector) += H_A per p-atom; E (may be null) += Tr(H_A Y_A).
void dm_eha_weights(double* E, double* Hout, const double* Y, const double* h, const int* flags,
                    int N);
// E += Eha; gW += dEha/dW; phi += dEha/dG.
void dm_eha_energy(double* E, double* gW, const double* W, double* phi, const double* G,
                   const double* X, const double* h, const int* flags, int N);
// grad (3N) += dEha/dX at fixed W and G.
void dm_eha_grad(double* grad, const double* W, const double* G, const double* X,
                 const double* h, const int* flags, int N);
// Hess (packed 3N x 3N) += d2Eha/dX2 at fixed W and G.
void dm_eha_hess(double* Hess, const double* W, const double* G, const double* X,
                 const double* h, const int* flags, int N);
// CX[c] += d2Eha/dX_c dW; Z[c] += d2Eha/dX_c dG.
void dm_eha_cross(double* CX, const double* W, double* Z, const double* G, const double* X,
                  const double* h, const int* flags, int L, int N);
// For the count column steps (A[c] on W, O[c] on G): CX[c] += half the
// variable Hessian of Eha applied to the step, Z[c] += half the matching
// population derivative.
void dm_eha_coord_hess(double* CX, const double* A, const double* W, double* Z, const double* O,
                       const double* G, const double* X, const double* h, const int* flags, int L,
                       int N, int count);

} // namespace talvero
