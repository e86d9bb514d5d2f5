// Hermite expansion of one primitive shell pair over the spherical component
// pairs of its two shells, from the one-dimensional tables of the three axes
// (hermite_expansion.hpp) through the accumulators of hermite_accumulators.hpp.
//
// The first shell (la, centre A) carries its powers on the plane index of the
// tables, the second (lb, centre B) on the row index; la, lb <= 9. Every table
// argument is an xyz_tables triple of whole tables, one per axis. Output:
// (2la+1)(2lb+1) nblk ncomp doubles, cleared first, value for spherical
// components mA, mB, block b and Hermite position k at
// ((mA (2lb+1) + mB) nblk + b) ncomp + k; ncomp >= ncomp(la + lb + r),
// la + lb + r <= 22. lookup and per_L are the tables of gint_cart_tables.
// Work space comes from the memory stack.
#pragma once

#include "integrals/hermite/hermite_expansion.hpp"

namespace talvero {

// nblk 1: the product (reach 0). Tables T.
void irec_pairexp_sph(double* out, const xyz_tables& T, const int* lookup, const int* const* per_L,
                      int ncomp, int lb, int la);

// nblk 7: the product, then its derivatives by B (x, y, z) and by A (reach
// 1). U = irec_deriv_j tables, W = irec_deriv_i tables.
void irec_pairexp_sph_grad(double* out, const xyz_tables& T, const xyz_tables& U,
                           const xyz_tables& W, const int* lookup, const int* const* per_L,
                           int ncomp, int lb, int la);

// nblk 28: the 7 blocks above, then the 21 second derivatives in the order
// of irec_accum_prod_hess (reach 2). UU = irec_deriv_jj, WW = irec_deriv_ii,
// UW = irec_deriv_ij tables.
void irec_pairexp_sph_hess(double* out, const xyz_tables& T, const xyz_tables& U,
                           const xyz_tables& W, const xyz_tables& UU, const xyz_tables& WW,
                           const xyz_tables& UW, const int* lookup, const int* const* per_L,
                           int ncomp, int lb, int la);

// nblk 4: the product, then the x, y, z components of (w - s) x r times the
// product (reach 1); the T tables must hold rows up to lb + 1. s = B, w = A.
void irec_pairexp_cross_sph(double* out, const xyz_tables& T, const double* s, const double* w,
                            const int* lookup, const int* const* per_L, int ncomp, int lb, int la);

// Five-operator family (gint_accum_stl_1d*, hermite_assembly.hpp), with U
// the tables differentiated by the second shell's centre B (row index) and W
// those by the first shell's centre A (plane index), passed to the
// accumulators as their A and B kinds: blocks 0-4 are the product, the
// gradient product sum_k U_k W_k and the z, x, y components of U x W.
// UU = irec_deriv_jj, WW = irec_deriv_ii, UW = irec_deriv_ij,
// UUW = irec_deriv_ijj, UWW = irec_deriv_iij, UUUW = irec_deriv_ijjj,
// UWWW = irec_deriv_iiij, UUWW = irec_deriv_iijj.

// nblk 5: the five operators (reach 2).
void irec_pairexp_stl_sph(double* out, const xyz_tables& T, const xyz_tables& U,
                          const xyz_tables& W, const xyz_tables& UW, const int* lookup,
                          const int* const* per_L, int ncomp, int lb, int la);

// nblk 2: the product and the gradient product (reach 2).
void irec_pairexp_st_sph(double* out, const xyz_tables& T, const xyz_tables& U,
                         const xyz_tables& W, const xyz_tables& UW, const int* lookup,
                         const int* const* per_L, int ncomp, int lb, int la);

// nblk 35: the five operators, then their first derivatives, six per
// operator (U x, y, z, W x, y, z) (reach 3).
void irec_pairexp_stl_sph_grad(double* out, const xyz_tables& T, const xyz_tables& U,
                               const xyz_tables& W, const xyz_tables& UU, const xyz_tables& UW,
                               const xyz_tables& WW, const xyz_tables& UUW, const xyz_tables& UWW,
                               const int* lookup, const int* const* per_L, int ncomp, int lb,
                               int la);

// nblk 14: product and gradient product, then their first derivatives, six
// per operator (reach 3).
void irec_pairexp_st_sph_grad(double* out, const xyz_tables& T, const xyz_tables& U,
                              const xyz_tables& W, const xyz_tables& UW, const xyz_tables& UUW,
                              const xyz_tables& UWW, const int* lookup, const int* const* per_L,
                              int ncomp, int lb, int la);

// nblk 56: the 14 blocks above, then the 21 second derivatives of each of
// the two operators in the order of irec_accum_prod_hess (reach 4).
void irec_pairexp_st_sph_hess(double* out, const xyz_tables& T, const xyz_tables& U,
                              const xyz_tables& W, const xyz_tables& UU, const xyz_tables& WW,
                              const xyz_tables& UW, const xyz_tables& UUW, const xyz_tables& UWW,
                              const xyz_tables& UUUW, const xyz_tables& UWWW,
                              const xyz_tables& UUWW, const int* lookup, const int* const* per_L,
                              int ncomp, int lb, int la);

} // namespace talvero
