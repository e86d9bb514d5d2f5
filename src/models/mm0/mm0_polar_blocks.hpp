// Charge-dependent polarisability blocks of the polarisable MM0 models: per
// atom a packed symmetric P x P block over its induced components (orders
// 1..L, 2l + 1 real components each), the sum of an own isotropic part that
// varies with the atom's charge and of isotropic and anisotropic parts from
// every other atom; with their charge derivatives, or the contraction of
// their coordinate derivatives with weight blocks. And the block-diagonal
// algebra the models do with these blocks.
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

// Value mode (no gradient, hessian, mixed or contraction): blocks (and,
// when given, dblocks and ddblocks, the first and second derivatives by the
// own charge) are written at the charges. Derivative mode: blocks holds the
// weight blocks W and the call adds
//   gradient (3N)      sum_i trace(W_i d alpha_i / dx),
//   hessian (packed)   its second coordinate derivatives (also selects them),
//   mixed (3N x N)     column i: d trace(W_i d alpha_i / dq_i) / dx,
//   contraction        for each of ncolumns G-vectors c (one after the
//                      other in columns), the 3N x G matrix d(alpha c)/dx
//                      (matrices one after the other).
struct mm0_polar_args {
  double* gradient = nullptr;
  double* hessian = nullptr;
  double* mixed = nullptr;
  double* contraction = nullptr;
  double* blocks = nullptr;
  double* dblocks = nullptr;
  double* ddblocks = nullptr;
  const double* charges = nullptr;
  const double* columns = nullptr;
  const double* coords = nullptr;
  const int* types = nullptr;
  const int* levels = nullptr;
  const mm0data_rec* params = nullptr;
  int n = 0;
  int ncolumns = 0;
};
void mm0_polar_blocks(const mm0_polar_args& a);

// The own part of an atom's block of order L at the charge q (block, and
// the charge derivatives when given; each is zeroed first).
void mm0_polar_self_block(double* block, double* dblock, double* ddblock, const double* type_entry,
                          int L, double q);

// Contribution of neighbour j to atom i's block with its derivatives by
// q_i and r_i, each written when given (zeroed first): block, dblock,
// ddblock (one block each), dblock_dr (x, y, z), ddblock_dqdr (x, y, z),
// d2block_drdr (xx, yx, yy, zx, zy, zz).
struct mm0_polar_pair_out {
  double* block = nullptr;
  double* dblock = nullptr;
  double* ddblock = nullptr;
  double* dblock_dr = nullptr;
  double* ddblock_dqdr = nullptr;
  double* d2block_drdr = nullptr;
};
void mm0_polar_pair_block(const mm0_polar_pair_out& out, double q, const double* r_i,
                          const double* r_j, const double* type_i, const double* type_j,
                          const double* bond, const double* pair, int L);

// Block-diagonal algebra over the per-atom blocks A (levels give the block
// sizes; G-vectors hold the atoms' components one after the other):
//   mode >= 1, n > 0:  Z_c = beta Z_c + alpha A X_c for n G-vectors;
//   mode >= 1, n < 0:  Z (N x G), row i, own components: beta Z + alpha A_i X_i;
//   mode 0:            Z[i] = beta Z[i] + alpha trace(A_i X_i), X blocks too;
//   mode < 0, n < 0:   A_i = beta A_i + (alpha/2)(X_i Y_i^T + Y_i X_i^T);
//   mode < 0, n >= 0:  Z[c][i] = beta Z[c][i] + (alpha A_i Y_i) . (X_c)_i
//                      for n G-vectors X_c (Z is n x N).
// beta = 0 overwrites Z.
void mm0_block_ops(double* A, const double* X, const double* Y, double* Z, const int* levels,
                   int N, double alpha, double beta, int n, int mode);

} // namespace talvero
