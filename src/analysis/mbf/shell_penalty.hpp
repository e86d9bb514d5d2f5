// Shell-structure penalty of one atom's functions: per angular momentum l,
// how far the shell-averaged span of the atom's functions is from I_l =
// c_l + o_l complete spherical shells (optionally tied to reference shell
// contractions), with its gradient and directional second derivatives, and
// the finite-difference check of both. Serial; dense blocks are
// column-major, operator blocks packed.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

namespace talvero {

// The fixed data of one atom.
struct mbf_shell_atom_rec {
  const double* const* S = nullptr; // per l: packed shell overlap (n_l x n_l)
  const int* n_l = nullptr;         // shells per l
  const int* c_l = nullptr;         // core shells per l, or null (none)
  const int* o_l = nullptr;         // valence shells per l
  int lmax = -1;
  int directions = 0;               // number of direction blocks I and H
  int metric = 1;                   // project with S_l M_l S_l (1) or M_l (0)
};

// Functions of the atom: the AO count n and the used columns m = sum_l
// (2l+1)(c_l + o_l).
int mbf_shell_atom_rows(const mbf_shell_atom_rec& rec);
int mbf_shell_atom_columns(const mbf_shell_atom_rec& rec);

// Per-l packed shell averages (a one-atom table) of -(X Y^T + Y X^T) over
// the first m columns of X and Y (n rows); with Y null, of -X X^T.
mbf_block_table mbf_shell_average_span(const double* X, const double* Y, int n, int m,
                                       const mbf_shell_atom_rec& rec);

// With B (n x n, the first m columns used): P += sum_l (2l+1) ws (sum_{k<I_l}
// lambda_k + I_l (1 + w_ref)), lambda the ascending eigenvalues of the
// projected shell average of -B B^T - w_ref R_I R_I^T; G (n x n or null)
// += dP/dB; for each direction t, H[t] += the derivative of the gradient
// along B + h I[t]. R (per l square n_l x n_l, the first I_l columns the
// reference shells) may be null: no reference term (w_ref ignored). Shells
// equal to a set of S_l-orthonormal reference shells, expanded over their
// components and orthonormal in the atom's overlap, give P = 0. Nothing
// with ws <= 0. A pair of eigenvalues across the I_l boundary closer than
// 1e-14 (where the split is not smooth) adds no directional term instead
// of an infinite one.
void mbf_shell_penalty_atom(double* P, double* G, double* const* H, const double* B,
                            const double* const* I, const double* const* R, double ws,
                            double w_ref, const mbf_shell_atom_rec& rec);

// Central differences of step 2^-16 of P over every element of B's first m
// columns and of G along each unit direction: prints "Y(%2d,%2d) = %12.8lf
// (%12.8lf)" (1-based row and column, analytic gradient, its difference
// from the numeric one) and "max=%5.0e" of the Hessian columns' largest
// difference; returns the largest gradient and Hessian differences.
void mbf_shell_penalty_check(double* max_gradient, double* max_hessian, const double* B,
                             const double* const* R, double ws, double w_ref,
                             const mbf_shell_atom_rec& rec);

} // namespace talvero
