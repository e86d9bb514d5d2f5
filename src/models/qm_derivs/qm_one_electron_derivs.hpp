// Nuclear derivatives of the QM model's one-electron energy E1 = sum D_pq
// H_pq at fixed density D, and of H itself, over the combined basis (first
// set, then second set; qm_one_electron_terms.hpp). Gradients are 3N
// (atom-major x, y, z), Hessians the packed lower triangle of the 3N x 3N
// matrix (row 3 atom + direction), derivative matrices 3N matrices one after
// another (coordinate c of atom A at (3A + c) m). Every routine adds; the
// callers clear, except qm_full_one_electron_deriv_matrices.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <cstdint>

namespace talvero {

// Common arguments: positions (bohr), atomic numbers, parameter set, atoms.
struct qm_1e_geometry {
  const double* pos = nullptr;
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  int natoms = 0;
};

// dE1/dR. D packed symmetric over the combined basis (its first-set part
// is the packed first-set matrix). The mixed routine with dense != 0 takes
// instead the N2 x N1 second-by-first block, column-major.
void qm_one_electron_gradient(double* g, const double* D, const qm_1e_geometry& geo);
void qm_one_electron_gradient_first_set(double* g, const double* D, const qm_1e_geometry& geo);
void qm_one_electron_gradient_mixed(double* g, const double* D, const qm_1e_geometry& geo, int dense);
void qm_one_electron_gradient_second_set(double* g, const double* D, const qm_1e_geometry& geo);

// dH/dR as 3N packed matrices of length m (first-set routine: any m at
// least N1(N1+1)/2; the combined basis otherwise). The mixed routine with
// rectangular != 0 writes N2 x N1 column-major matrices (m = N1 N2 or more).
void qm_one_electron_deriv_matrices(double* D, const qm_1e_geometry& geo, std::int64_t m);
void qm_mixed_one_electron_deriv_matrices(double* D, const qm_1e_geometry& geo, std::int64_t m, int rectangular);
void qm_second_set_deriv_matrices(double* D, const qm_1e_geometry& geo, std::int64_t m);
// Clears 3N (N1 + N2)(N1 + N2 + 1)/2 values and adds all three; nothing
// for N < 1.
void qm_full_one_electron_deriv_matrices(double* D, const qm_1e_geometry& geo);

// d2E1/dR2 added into the packed Hessian H; P as for the gradient.
void qm_one_electron_hessian(double* H, const double* P, const qm_1e_geometry& geo);
void qm_one_electron_hessian_first_set(double* H, const double* P, const qm_1e_geometry& geo);
void qm_one_electron_hessian_mixed(double* H, const double* P, const qm_1e_geometry& geo, int rectangular);
void qm_one_electron_hessian_second_set(double* H, const double* P, const qm_1e_geometry& geo);

// 3 x 3 blocks of the packed Hessian. S symmetric, six values xx, yx, yy,
// zx, zy, zz, added to the block of atoms (a, b) (for a = b the lower
// triangle). M full, M[k][l] at 3k + l, added to the element (coordinate k
// of b, coordinate l of a); for a = b the block receives M + M^T.
void qm_hessian_add_sym_block(double* H, const double* S, int a, int b);
void qm_hessian_sub_sym_block(double* H, const double* S, int a, int b);
void qm_hessian_add_full_block(double* H, const double* M, int a, int b);
void qm_hessian_sub_full_block(double* H, const double* M, int a, int b);
// x S into rows 3a .. 3a + 2 and columns 3i .. 3i + 2; a > i.
void qm_hessian_add_sym_block_scaled(double* H, const double* S, int a, int i, double x);

} // namespace talvero
