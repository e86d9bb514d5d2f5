// Sphere-masked orbital objective: n orbitals X (m x n, column j at j*m)
// over the m functions of the atom blocks offs, each seen through the sphere
// mask of its own centre (mbfx_sphere_masks.hpp): u_j = x'_j o w_j, v_j =
// u_j/|u_j|, z_j = (x'_j - u_j)/|u_j|, V = [v_0 .. v_{n-1}],
//   f = lt sum_i (V^T F V)_ii + (lF/2) sum_{i>j} (V^T F V)_ij^2
//     + (lS/2) sum_{i>j} (V^T V)_ij^2 + (lZ/2) sum_j |z_j|^2,
// its gradient with respect to X and its Hessian-vector product.
//
// x'_j is X_j, except that with a pivot list p the entry p_j follows from
// unit normalisation: x'_j[p_j] = sqrt(1 - sum over the other entries of
// X_j^2); the gradient and the Hessian-vector product are 0 there.
// Centres (3 per orbital, or null for the centroids) are refined in place at
// every call. F is packed of order m.
//
// Collective: every process calls with the same m, n and nblk; only the
// master's arrays are read and written (the others may pass null). The
// results are valid on the master. The routines return the number of
// orbitals whose masked part vanishes (or whose pivot cannot be normalised)
// on the master, 0 elsewhere; such an orbital enters with zero weight, so
// that the results stay finite, and the caller reports it.
#pragma once

namespace talvero {

int mbfx_sphere_objective(double* f, double* G, const double* F, const double* X, double* centres,
                          const double* xyz, const int* offs, const int* pivots, int m, int n,
                          int nblk, double a, double b, double lt, double lF, double lS,
                          double lZ);

// The same; h (m x n, may be null) is set to lS everywhere, a constant
// diagonal preconditioner.
int mbfx_sphere_objective_hdiag(double* f, double* G, double* h, const double* F, const double* X,
                                double* centres, const double* xyz, const int* offs,
                                const int* pivots, int m, int n, int nblk, double a, double b,
                                double lt, double lF, double lS, double lZ);

// HV = H D at X, the derivative of the gradient along D (m x n; its pivot
// entries are ignored, those of HV are 0).
int mbfx_sphere_hessvec(double* HV, const double* F, const double* X, const double* D,
                        double* centres, const double* xyz, const int* offs, const int* pivots,
                        int m, int n, int nblk, double a, double b, double lt, double lF,
                        double lS, double lZ);

// The same with lt = 0, lF = 1 and lZ = 0.5.
int mbfx_sphere_hessvec_fixed(double* HV, const double* F, const double* X, const double* D,
                              double* centres, const double* xyz, const int* offs,
                              const int* pivots, int m, int n, int nblk, double a, double b,
                              double lS);

// Developer checks (collective). Gradient: prints "f=", "G:" and "h:", then
// for every element of X, orbital by orbital, the central difference g
// (step 1e-4), g - G, the second difference s, s - q and q - h (q the
// difference of the gradient element), one line per orbital, and "max="
// with the largest |g - G|. Hessian: for every element "i,j=" with the
// largest error of (G+ - G-)/2e-4 - H e_ij, "Y:" (H e_ij) and "e:" (the
// error), then "max=". X is displaced on the master and restored exactly.
void mbfx_check_sphere_derivs(const double* F, double* X, double* centres, const double* xyz,
                              const int* offs, const int* pivots, int m, int n, int nblk, double a,
                              double b, double lt, double lF, double lS, double lZ);
void mbfx_check_sphere_hessvec(const double* F, double* X, double* centres, const double* xyz,
                               const int* offs, const int* pivots, int m, int n, int nblk,
                               double a, double b, double lt, double lF, double lS, double lZ);

} // namespace talvero
