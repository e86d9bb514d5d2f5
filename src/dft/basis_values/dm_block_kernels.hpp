// Block kernels of the density-matrix grid loops: the density of a packed
// density matrix (with its gradient and kinetic term) and the weighted
// potential contributions to packed matrices, for a block of BFG_BLOCK
// points at once. One gathered row of the density matrix serves all points
// of the block, and every inner loop runs over the block's points.
//
// Basis values in the point-contiguous layout of bfg_basis_values_block:
// entry c of listed function i at point p is values[(i m + c) BFG_BLOCK + p]
// (c: value; d/dx, d/dy, d/dz). idx: the n listed functions' global
// indices, strictly ascending. Packed matrices: (k, l), k >= l, at
// k(k+1)/2 + l, the full symmetric matrix counting.
//
// Component counts of density and potential blocks (out[c BFG_BLOCK + p]):
//   1  rho
//   4  rho, d rho/dx, d rho/dy, d rho/dz                      (m >= 4)
//   5  the same and t = sum_d grad_d chi . D grad_d chi       (m >= 4)
// Every point of the block is computed; padding points (zero values) give
// zeros.
#pragma once

#include "dft/basis_values/basis_on_grid.hpp"

#include <cstdint>

namespace talvero {

// Doubles of work space the two kernels need for n listed functions.
std::int64_t grid_dm_block_work(int n);

// out = the ncomp-component density block of D.
void grid_density_block_dm(double* out, const double* D, const double* values, const int* idx,
                           int m, int n, int ncomp, double* work);

// F_kl += sum over the block's points of
//   ncomp 1: u0 chi_k chi_l;
//   ncomp 4: U_k chi_l + chi_k U_l, U = u0 chi / 2 + u1 chi_x + u2 chi_y + u3 chi_z;
//   ncomp 5: as 4 plus u4 grad chi_k . grad chi_l;
// u[c BFG_BLOCK + p] the potential already multiplied by the point weight
// (zero at padding points).
void grid_vxc_matrix_block(double* F, const double* u, const double* values, const int* idx,
                           int m, int n, int ncomp, double* work);

// Uses the AVX-512 build of both kernels (vectors of eight doubles) when on
// and the processor has it, else the AVX2 or plain build (vectors of four);
// every point's arithmetic and every sum are the same in all builds, so the
// results agree bit for bit. Returns whether the AVX-512 build is in use;
// process-wide.
bool grid_dm_block_wide(bool on);

} // namespace talvero
