// Hermite expansion of one primitive shell pair over the spherical component
// pairs of its two shells, from the one-dimensional tables of the three axes
// (hermite_expansion.hpp) through the accumulators of hermite_accumulators.hpp.
//
// The first shell (la, centre A) carries its powers on the plane index of the
// tables, the second (lb, centre B) on the row index; la, lb <= 9. Every table
// argument is a whole table per axis (x, y, z). Output: (2la+1)(2lb+1) nblk
// ncomp doubles, cleared first, value for spherical components mA, mB, block
// b and Hermite position k at ((mA (2lb+1) + mB) nblk + b) ncomp + k;
// ncomp >= ncomp(la + lb + r), la + lb + r <= 22. lookup and per_L are the
// tables of gint_cart_tables. Work space comes from the memory stack.
#pragma once

namespace talvero {

// nblk 1: the product (reach 0). Tables T.
void irec_pairexp_sph(double* out, const double* Tx, const double* Ty, const double* Tz,
                      const int* lookup, const int* const* per_L, int ncomp, int lb, int la);

// nblk 7: the product, then its derivatives by B (x, y, z) and by A (reach
// 1). U = irec_deriv_j tables, W = irec_deriv_i tables.
void irec_pairexp_sph_grad(double* out, const double* Tx, const double* Ty, const double* Tz,
                           const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                           const double* Wy, const double* Wz, const int* lookup,
                           const int* const* per_L, int ncomp, int lb, int la);

// nblk 28: the 7 blocks above, then the 21 second derivatives in the order
// of irec_accum_prod_hess (reach 2). UU = irec_deriv_jj, WW = irec_deriv_ii,
// UW = irec_deriv_ij tables.
void irec_pairexp_sph_hess(double* out, const double* Tx, const double* Ty, const double* Tz,
                           const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                           const double* Wy, const double* Wz, const double* UUx, const double* UUy,
                           const double* UUz, const double* WWx, const double* WWy,
                           const double* WWz, const double* UWx, const double* UWy,
                           const double* UWz, const int* lookup, const int* const* per_L, int ncomp,
                           int lb, int la);

// nblk 4: the product, then the x, y, z components of (w - s) x r times the
// product (reach 1); the T tables must hold rows up to lb + 1. s = B, w = A.
void irec_pairexp_cross_sph(double* out, const double* Tx, const double* Ty, const double* Tz,
                            const double* s, const double* w, const int* lookup,
                            const int* const* per_L, int ncomp, int lb, int la);

} // namespace talvero
