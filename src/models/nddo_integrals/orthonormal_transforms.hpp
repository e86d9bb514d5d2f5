// Moves between the NDDO functions and the orthonormal basis of C
// (orthonormalise.hpp): the one-electron matrix and the spherical-atom
// reference density R0 = C^T S N S C / 2 (N the diagonal occupations) into
// the orthonormal basis, the density back with the derivative G = dE/dC,
// and the collective block form of the parallel job. Symmetric matrices
// packed, rectangular ones dense column-major; the mixed blocks H_vo and
// S_vo dense n_v x n_o as the distributed builders give them.
#pragma once

namespace talvero {

// H' = C^T H C and R0 (packed, order n).
void nddo_to_orthonormal_basis(double* Hp, double* R0, const double* S, const double* H,
                               const double* occupations, const double* C, int n);
// P_ao = C P C^T (packed) and G = 2 O C P + 2 S C Z R (dense n x n); P, R,
// Z packed in the orthonormal basis, O packed over the NDDO functions.
void nddo_from_orthonormal_basis(double* P_ao, const double* S, const double* O, double* G,
                                 const double* C, const double* P, const double* R,
                                 const double* Z, int n);
// A (packed) <- Q^T A Q.
void nddo_congruence_transform(double* A, const double* Q, int n);
// P (packed) <- C P C^T, and G += 2 H C P with the P before the change.
void nddo_back_transform_grad(double* P, const double* H, const double* C, double* G, int n);

// Collective, data on the master, half_occupations on every process:
// F_oo = X H_oo X and R0_oo = S_oo^(1/2) diag(occupations/2) S_oo^(1/2)
// (packed, X = C_oo); with n_v >= 1 also the v-v block F_vv (packed) and the
// v-o block F_vo (dense n_v x n_o) of C^T H C, then the master prints "Foo:",
// "Fvo:", "Fvv:" and "Doo:". On several processes each forms a share of the
// columns of F_oo and R0_oo.
void nddo_to_orthonormal_blocks_mpi(double* F_oo, double* F_vo, double* F_vv, double* R0_oo,
                                    const double* H_oo, const double* H_vo, const double* H_vv,
                                    const double* S_oo, const double* half_occupations,
                                    const double* C_oo, const double* C_ov, const double* C_vv,
                                    int n_o, int n_v);

} // namespace talvero
