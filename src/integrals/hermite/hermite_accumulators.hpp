// Three-dimensional Hermite coefficient vectors of one Cartesian component
// pair: products of one x, one y and one z entry of one-dimensional table
// rows (hermite_expansion.hpp), added at the position of the Hermite triple
// (t, u, v) given by lookup[t + 23u + 529v] (gint_cart_tables).
//
// Every row argument is an xyz_tables triple whose members point at row
// (i, j) of that axis's table (table + 1058 i + 46 j) and are read up to
// their zero tail without tests; nx, ny, nz are i + j of the pair per axis,
// N = nx + ny + nz. Output: nblk blocks of ncomp doubles, block b at
// b * ncomp, cleared first; ncomp >= ncomp(N + r) with r the kernel's order
// reach and N + r <= 22.
//
// Derivative rows: U from tables differentiated by the centre of the row
// index (B; irec_deriv_j, irec_deriv_jj), W from those by the centre of the
// plane index (A; irec_deriv_i, irec_deriv_ii), UW from irec_deriv_ij.
#pragma once

#include "integrals/hermite/hermite_expansion.hpp"

namespace talvero {

// 1 block, the product X Y Z of the plain rows E (reach 0).
void irec_accum_prod(double* out, const xyz_tables& E, const int* lookup, int nx, int ny, int nz,
                     int ncomp);

// 6 blocks: Ux Y Z, X Uy Z, X Y Uz, then the same with W (reach 1).
void irec_accum_prod_grad(double* out, const xyz_tables& E, const xyz_tables& U,
                          const xyz_tables& W, const int* lookup, int nx, int ny, int nz,
                          int ncomp);

// 21 blocks (reach 2): UU pairs xx, xy, yy, xz, yz, zz; the same for WW;
// then block 12 + 3 alpha + beta = W derivative along alpha times U
// derivative along beta (the diagonal ones from the UW rows).
void irec_accum_prod_hess(double* out, const xyz_tables& E, const xyz_tables& U,
                          const xyz_tables& W, const xyz_tables& UU, const xyz_tables& WW,
                          const xyz_tables& UW, const int* lookup, int nx, int ny, int nz,
                          int ncomp);

// 3 blocks (reach 1): the x, y, z components of (w - s) x r_s times the
// product, r_s measured from B - s; Er holds the plain rows (i, j+1).
// With s = B and w = A: (A - B) x r, r from the origin.
void irec_accum_cross_pos(double* out, const xyz_tables& E, const xyz_tables& Er, const double* s,
                          const double* w, const int* lookup, int nx, int ny, int nz, int ncomp);

// 3 blocks (reach 2): the x, y, z components of U x W.
void irec_accum_cross_grad(double* out, const xyz_tables& E, const xyz_tables& U,
                           const xyz_tables& W, const int* lookup, int nx, int ny, int nz,
                           int ncomp);

// 9 blocks (reach 3), block 3k + l for the axis pair (k, l), each one quarter
// of the accumulated sum. Suffix r marks rows (i, j+1), suffix p rows
// (i+1, j) of the same tables; s = B and w = A in use.
void irec_accum_tensor9(double* out, const xyz_tables& E, const xyz_tables& U, const xyz_tables& W,
                        const xyz_tables& Er, const xyz_tables& Ep, const xyz_tables& Ur,
                        const xyz_tables& Up, const xyz_tables& Wr, const xyz_tables& Wp,
                        const double* s, const double* w, const int* lookup, int nx, int ny, int nz,
                        int ncomp);

} // namespace talvero
