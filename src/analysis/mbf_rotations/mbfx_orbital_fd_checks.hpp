// Diagnostics of the orbital objectives without optimising them: central
// finite-difference checks of the rotation objective (over the pair angles)
// and of the normalised-orbital objectives (over the raw coefficients), and
// the change of a normalised-orbital objective when one small block segment
// of one orbital is deleted.
//
// X: n orbitals as columns of length N = offs[nb] (column k at k N), F the
// packed Fock matrix; both read on the master. The checks step by h = 2^-16
// and print, for every parameter, the analytic value and (in parentheses)
// its difference from the central difference, the Hessian-vector product
// with the unit vector as one row and its difference from the central
// difference of the gradient as another, and end with "max=" and the largest
// difference (for the rotation check that of the value lines only: after a
// finite rotation the gradient is taken in the rotated frame, so its row
// matches the Hessian column only at stationary points). All are collective
// and print on the master.
#pragma once

namespace talvero {

// Rotation objective (weight w of the off-diagonal term, penalty (a, b, c),
// energy of the first e orbitals) over the n(n-1)/2 pair angles; X is
// unchanged.
void mbfx_rot_objective_fd_check(const double* F, const double* X, const int* offs, int nb, int n,
                                 int e, double w, double a, double b, double c);

// Weighted objective (a1 >= 0) or projector objective (a1 < 0, weights (a2,
// a, b, c)) over the N n coefficients; X is restored exactly afterwards.
void mbfx_norm_objective_fd_check(const double* F, double* X, const int* offs, int nb, int n,
                                  double a0, double a1, double a2, double a, double b, double c);

// dE (nb x n, element (A, k) at k nb + A): the change of the weighted (a1 >=
// 0) or projector (a1 < 0) objective when segment A of column k is set to
// zero, for the segments of squared norm below thr (0 elsewhere, and 0 where
// the deletion would leave the column zero), each from a fresh copy of X;
// printed after "dE:".
void mbfx_norm_block_deletion_scan(const double* F, const double* X, const int* offs, int nb,
                                   int n, double a0, double a1, double a2, double a, double b,
                                   double c, double thr);

} // namespace talvero
