// Localised vectors of a minimal-basis Fock matrix: unit vectors that nearly
// diagonalise F among themselves, stay nearly orthogonal and concentrate on
// few atom blocks, found by a truncated-Newton solver (conjugate gradients
// on the Hessian-vector product, steps of at most 1/16 per vector).
#pragma once

namespace talvero {

// The analysis of the type codes 400 - 499. F packed (master), coordinates
// 3 per block, r the block offsets (N = r[nblk]), params the two distance
// values (radius and width; a positive radius selects the sphere-masked
// objective), No the occupied count. Collective.
void mbfx_loc_run(const double* F, const double* coordinates, const int* r, const double* params,
                  int No, int nblk);

// Optimises the first M vectors (M < 1: all N) of the N x N set X (vector i
// at i*N, master) in place with the weights a (diagonal energy), b (Fock
// coupling), c (overlap), h (block localisation) and q (leakage, sphere
// variant only), gradient tolerance tol and at most maxit outer iterations;
// prints the iterations and the final vectors, overlaps, Fock matrix and
// density, and leaves the M vectors sorted by their diagonal energies,
// lowest first. Variant nonzero: the sphere-masked objective of radius
// params[0] and width params[1]. Collective.
void mbfx_loc_solve(double* X, const double* F, const double* coordinates, const double* params,
                    const int* r, int M, double a, double b, double c, double h, double q,
                    double tol, int nblk, int variant, int maxit);

} // namespace talvero
