// Nuclear derivative terms of the QM model's pair coupling matrix K (see
// qm_pair_coupling.hpp). The derivative of the block of atoms A and B is
// taken with respect to d = R_A - R_B, added to A and subtracted from B.
// Gradients (3N, atom-major) and the packed 3N x 3N Hessian are added to.
// Sparse blocks are in the layout of qm_build_pair_blocks: entry (i, j) of
// row i holds the n_j x n_i block, element (p, q) at q n_j + p.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// F[3a + k] (3N packed matrices of m doubles each) += the derivatives of
// diag(K diag(P)) + x K o P; G (with Q) += those of x K o Q. x = 0 adds
// the diagonal term only and leaves G alone.
void qm_pair_coupling_fock_derivs(double* F, double* G, const double* P, const double* Q, const double* pos,
                                  const int* z, double x, const qmdata_rec* q, long long m, int natoms);
// Gradient of sum over entries (i, f != i) of sum K(f, i) o (a b^T), a and b
// the diagonals of the atom blocks of f and i (diag_blocks: one full square
// per atom).
void qm_pair_coupling_grad_populations(double* gradient, const double* const* diag_blocks, const double* pos,
                                       const int* z, const qmdata_rec* q, const int* cols, const int* rowptr,
                                       int natoms);
// Gradient of x sum over entries (i, e != i) of sum K(e, i) o B o B, B the
// entry's block.
void qm_pair_coupling_grad_squared(double* gradient, const double* const* blocks, const double* pos, const int* z,
                                   const qmdata_rec* q, const int* cols, double x, const int* rowptr, int natoms);
// Gradient of sum over entries of sum K(j, i) o W_entry (the block kernel's mode).
void qm_pair_coupling_grad_sparse(double* gradient, const double* const* blocks, const double* pos, const int* z,
                                  const qmdata_rec* q, const int* cols, const int* rowptr, int natoms, int mode);
// Gradient of sum over atom pairs j < i of sum K(j, i)_pq W(o_i + q, o_j + p),
// W packed over all functions.
void qm_pair_coupling_grad_dense(double* gradient, const double* W, const double* pos, const int* z,
                                 const qmdata_rec* q, int natoms);
// Hessian of the same sum.
void qm_pair_coupling_hessian_dense(double* hessian, const double* W, const double* pos, const int* z,
                                    const qmdata_rec* q, int natoms);

} // namespace talvero
