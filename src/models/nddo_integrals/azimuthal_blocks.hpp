// Two-centre blocks for a direction with transverse components (x, y)
// across the frame's z axis, written without rotation matrices: every
// element is a polynomial in x and y from the powers (x + iy)^k, k <=
// l1 + l2 <= 7, times reduced elements that are invariant under rotations
// about z. Blocks, harmonic order and sign rule as in angular_blocks.hpp.
//
// Reduced elements of an (l1, l2) block, in storage order: for the order i
// = 0..l2 of the second centre's function (outer) and j = 0..l1 of the
// first's (inner), one number u when i = 0 or j = 0, else two numbers A, B.
// Multipole reduced elements: for L = |l1-l2|, +2, .. <= min(Lmax, l1+l2)
// the L+1 reduced elements of a (0, L) block.
//
// Every routine returns the number of reduced elements it reads or writes.
#pragma once

namespace talvero {

int nddo_block_azimuthal_count(int l1, int l2);
int nddo_block_azimuthal_expand(double* block, const double* reduced, int l1, int l2, double x,
                                double y);
int nddo_block_azimuthal_expand_deriv(double* dx, double* dy, const double* reduced, int l1,
                                      int l2, double x, double y);
int nddo_block_azimuthal_expand_deriv2(double* dxx, double* dxy, double* dyy,
                                       const double* reduced, int l1, int l2, double x, double y);
// The reduced elements of a block given for the direction (x, 0). At x = 0
// the elements that multiply a positive power of x do not show in the
// block; they are returned as 0 (the expansion at x = 0 does not use them).
int nddo_block_azimuthal_reduce(double* reduced, const double* block, int l1, int l2, double x);

int nddo_multipole_block_azimuthal(double* block, const double* reduced, int l1, int l2, int Lmax,
                                   double x, double y);
int nddo_multipole_block_azimuthal_deriv(double* dx, double* dy, const double* reduced, int l1,
                                         int l2, int Lmax, double x, double y);
int nddo_multipole_block_azimuthal_deriv2(double* dxx, double* dxy, double* dyy,
                                          const double* reduced, int l1, int l2, int Lmax,
                                          double x, double y);

// Whole block matrices ((L1+1)^2 x (L2+1)^2, column-major) for a third
// centre at transverse distance x: the reduced elements of every block
// (l1 = 0..L1 inner, l2 = 0..L2 outer), each block's in storage order, and
// when blocks is not null the block number l2 (L1+1) + l1 of each element;
// the expansion writes every block from the list for the direction (x, 0).
int nddo_block_matrix_reduce(double* reduced, const double* matrix, int* blocks, int L1, int L2,
                             double x);
int nddo_block_matrix_expand(double* matrix, const double* reduced, int L1, int L2, double x);

// Developer checks. The reduction: reduces and re-expands a block matrix
// and prints "L=%d,%d nu=%d rmax=%17.15lf" (and the difference when rmax >
// 1e-10); returns rmax. The derivatives: central differences (step 1e-4) of
// the expansion and of its first derivatives against the analytic blocks,
// lines "vx:", "vy:", "vxx:", "vyx:", "vxy:", "vyy:" with "max=%12.10lf";
// returns the largest difference.
double nddo_check_block_reduction(const double* matrix, int L1, int L2, double x);
double nddo_check_azimuthal_derivs(const double* reduced, int l1, int l2, double x, double y);

} // namespace talvero
