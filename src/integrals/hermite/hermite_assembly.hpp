// Three-dimensional Hermite expansions of one Cartesian component pair under
// five pair-density operators, and their first and second centre
// derivatives, from the one-dimensional Hermite tables of the three axes.
//
// The operators (index 0 ... 4), for the two Gaussian factors a (centre A)
// and b (centre B): the product a b; the gradient product grad a . grad b;
// the z, x and y components of grad a x grad b.
//
// Table kinds, named by the centre derivatives they carry (A: derivative by
// the coordinate of A along the table's axis, B likewise): E (plain), A, B,
// AA, AB, BB, AAB, ABB, AAAB, AABB, ABBB. A derivative by A turns a factor of
// kind X into the kind with one more A, a derivative by B into the kind with
// one more B. Since d/dA = -d/dr for a factor on A, A_k B_k is the product of
// the two gradient components and the formulas carry no signs of their own.
//
// Every table argument is an xyz_tables triple (hermite_expansion.hpp) whose
// members point at the row of their axis for the component pair; each is
// read by the Hermite index alone, up to its zero tail (rows read as zeros
// up to index i + j + 4). The centre called A here is the one whose
// derivative tables are passed as A, AA, ...: with the tables of
// hermite_expansion.hpp the callers pass irec_deriv_j (the row-index centre)
// as A and irec_deriv_i (the plane-index centre) as B.
//
// nx, ny, nz: the sums of the two components' powers per axis; lookup: the
// triple-position table of gint_cart_tables; the output is 5, 30 or 42
// consecutive blocks of stride doubles, cleared first, stride >=
// ncomp(nx + ny + nz + h) with h = 2, 3, 4 for the three kernels.
#pragma once

#include "integrals/hermite/hermite_expansion.hpp"

namespace talvero {

// Five blocks (h = 2): E_x E_y E_z; AB_x E_y E_z + E_x AB_y E_z +
// E_x E_y AB_z; (A_x B_y - B_x A_y) E_z; E_x (A_y B_z - B_y A_z);
// E_y (B_x A_z - A_x B_z).
void gint_accum_stl_1d(double* out, const xyz_tables& E, const xyz_tables& A, const xyz_tables& B,
                       const xyz_tables& AB, int nx, int ny, int nz, const int* lookup,
                       int stride);

// 30 blocks (h = 3): block 6o + c is the derivative of operator o by
// coordinate c (Ax, Ay, Az, Bx, By, Bz). With AA.x null, blocks 12 ... 29
// (operators 2 to 4) stay zero and no AA or BB row is read (both may be
// left empty).
void gint_accum_stl_1d_deriv(double* out, const xyz_tables& E, const xyz_tables& A,
                             const xyz_tables& B, const xyz_tables& AA, const xyz_tables& AB,
                             const xyz_tables& BB, const xyz_tables& AAB, const xyz_tables& ABB,
                             int nx, int ny, int nz, const int* lookup, int stride);

// 42 blocks (h = 4): block 21o + p is the second derivative of operator o
// (0 or 1) for coordinate pair p: the A-A pairs xx, xy, yy, xz, yz, zz, the
// same six B-B pairs, then 12 + 3 beta + alpha for (A alpha, B beta).
void gint_accum_stl_1d_hess(double* out, const xyz_tables& E, const xyz_tables& A,
                            const xyz_tables& B, const xyz_tables& AA, const xyz_tables& AB,
                            const xyz_tables& BB, const xyz_tables& AAB, const xyz_tables& ABB,
                            const xyz_tables& AAAB, const xyz_tables& AABB,
                            const xyz_tables& ABBB, int nx, int ny, int nz, const int* lookup,
                            int stride);

} // namespace talvero
