// The sphere-masked orbital fit parametrised by a step array S that mixes
// fixed reference orbitals C0 among themselves: X = C0 (I + K(S)), with
// K(r, c) = S(r, c) - S(c, r) for r > c (symmetric mixing parameters in the
// strict lower part of S), K(r, c) = S(c, r) + S(r, c) for r < c (rotation
// parameters in the strict upper part), K(r, r) = 0. S is n x n column-major
// (S(r, c) at c n + r); a null S stands for zero. The objective is that of
// mbfx_sphere_objective.hpp with no trace term, coupling weight 1, overlap
// weight c and leakage weight d:
//   f = 1/2 sum_{i>j} (V^T F V)_ij^2 + c/2 sum_{i>j} (V^T V)_ij^2
//     + d/2 sum_j |z_j|^2,
// over the normalised masked orbitals v_j. Gradients with respect to S have
// the layout of S and a zero diagonal. The pair-model diagonal h: h(r, c) =
// (e_r + e_c)^2 + 4c below the diagonal, (e_r - e_c)^2 above it, 4c on it,
// e_i = (V^T F V)_ii.
//
// The objective routines and mbfx_apply_step_generator are collective
// (matrix products): every process calls them with the same sizes; the
// arrays matter on the master and the results are formed there.
#pragma once

namespace talvero {

// Square sets (m = n functions): masks recomputed at X per column from the
// centres (3 per orbital, required, refined in place).
void mbfx_sphere_step_objective(double* f, double* G, const double* S, const double* F,
                                const double* C0, double* centres, const double* xyz,
                                const int* offs, int n, int nblk, double a, double b, double c,
                                double d);
void mbfx_sphere_step_objective_hdiag(double* f, double* G, double* h, const double* S,
                                      const double* F, const double* C0, double* centres,
                                      const double* xyz, const int* offs, int n, int nblk,
                                      double a, double b, double c, double d);

// Linearised masks frozen at C0 (m functions, n orbitals): mask values W
// (m x n) and the derivative factors A and B (3m per orbital, row k at km):
// u_j = W_j o x_j + A_j^T (B_j (x_j - C0_j)).
void mbfx_sphere_linstep_objective(double* f, double* G, const double* S, const double* F,
                                   const double* C0, const double* W, const double* A,
                                   const double* B, int m, int n, double c, double d);
void mbfx_sphere_linstep_objective_hdiag(double* f, double* G, double* h, const double* S,
                                         const double* F, const double* C0, const double* W,
                                         const double* A, const double* B, int m, int n,
                                         double c, double d);

// X <- X (I + K(S)) for the m x n X on the master; collective.
void mbfx_apply_step_generator(double* X, const double* S, int m, int n);

// Master only: the coupling and overlap pair terms of the linearised
// objective at S = 0 (f, no leakage) and each pair's exact first (Gp) and
// second (Hp) derivatives with respect to its own two parameters (layout of
// S, zero diagonal). A pair with a masked orbital of zero norm gets zeros.
void mbfx_sphere_pair_derivs(double* f, double* Gp, double* Hp, const double* F,
                             const double* C0, const double* W, double c, const double* A,
                             const double* B, int m, int n);

// Developer checks: f, G and h at S = 0, then for every element of S
// (columns outermost) the central difference g (step 1e-4), g - G, the
// second difference s and s - h (the recomputed form also s - q and q - h,
// q the difference of the gradient element); "max=" the largest |g - G|.
void mbfx_check_linstep_derivs(const double* F, const double* C0, const double* W,
                               const double* A, const double* B, int m, double c, double d,
                               int n);
void mbfx_check_step_derivs(const double* F, const double* C0, double* centres,
                            const double* xyz, const int* offs, int n, int nblk, double a,
                            double b, double c, double d);

} // namespace talvero
