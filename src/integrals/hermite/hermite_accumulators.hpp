// Three-dimensional Hermite coefficient vectors of one Cartesian component
// pair: products of one x, one y and one z entry of one-dimensional table
// rows (hermite_expansion.hpp), added at the position of the Hermite triple
// (t, u, v) given by lookup[t + 23u + 529v] (gint_cart_tables).
//
// Every row argument points at row (i, j) of a table (table + 1058 i + 46 j)
// and is read up to its zero tail without tests; nx, ny, nz are i + j of the
// pair per axis, N = nx + ny + nz. Output: nblk blocks of ncomp doubles,
// block b at b * ncomp, cleared first; ncomp >= ncomp(N + r) with r the
// kernel's order reach and N + r <= 22.
//
// Derivative rows: U from tables differentiated by the centre of the row
// index (B; irec_deriv_j, irec_deriv_jj), W from those by the centre of the
// plane index (A; irec_deriv_i, irec_deriv_ii), UW from irec_deriv_ij.
#pragma once

namespace talvero {

// 1 block, the product X Y Z (reach 0).
void irec_accum_prod(double* out, const double* X, const double* Y, const double* Z,
                     const int* lookup, int nx, int ny, int nz, int ncomp);

// 6 blocks: Ux Y Z, X Uy Z, X Y Uz, then the same with W (reach 1).
void irec_accum_prod_grad(double* out, const double* X, const double* Y, const double* Z,
                          const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                          const double* Wy, const double* Wz, const int* lookup, int nx, int ny,
                          int nz, int ncomp);

// 21 blocks (reach 2): UU pairs xx, xy, yy, xz, yz, zz; the same for WW;
// then block 12 + 3 alpha + beta = W derivative along alpha times U
// derivative along beta (the diagonal ones from the UW rows).
void irec_accum_prod_hess(double* out, const double* X, const double* Y, const double* Z,
                          const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                          const double* Wy, const double* Wz, const double* UUx, const double* UUy,
                          const double* UUz, const double* WWx, const double* WWy,
                          const double* WWz, const double* UWx, const double* UWy,
                          const double* UWz, const int* lookup, int nx, int ny, int nz, int ncomp);

// 3 blocks (reach 1): the x, y, z components of (w - s) x r_s times the
// product, r_s measured from B - s; Xr, Yr, Zr are the plain rows (i, j+1).
// With s = B and w = A: (A - B) x r, r from the origin.
void irec_accum_cross_pos(double* out, const double* X, const double* Y, const double* Z,
                          const double* Xr, const double* Yr, const double* Zr, const double* s,
                          const double* w, const int* lookup, int nx, int ny, int nz, int ncomp);

// 3 blocks (reach 2): the x, y, z components of U x W.
void irec_accum_cross_grad(double* out, const double* X, const double* Y, const double* Z,
                           const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                           const double* Wy, const double* Wz, const int* lookup, int nx, int ny,
                           int nz, int ncomp);

// 9 blocks (reach 3), block 3k + l for the axis pair (k, l), each one quarter
// of the accumulated sum. Suffix r marks row (i, j+1), suffix p row (i+1, j)
// of the same table; s = B and w = A in use.
void irec_accum_tensor9(double* out, const double* X, const double* Y, const double* Z,
                        const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                        const double* Wy, const double* Wz, const double* Xr, const double* Yr,
                        const double* Zr, const double* Xp, const double* Yp, const double* Zp,
                        const double* Uxr, const double* Uyr, const double* Uzr, const double* Uxp,
                        const double* Uyp, const double* Uzp, const double* Wxr, const double* Wyr,
                        const double* Wzr, const double* Wxp, const double* Wyp, const double* Wzp,
                        const double* s, const double* w, const int* lookup, int nx, int ny, int nz,
                        int ncomp);

} // namespace talvero
