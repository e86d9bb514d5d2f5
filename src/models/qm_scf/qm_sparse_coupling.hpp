// Per-entry operations on the QM model's sparse block matrices and the
// contractions of the pair coupling matrix K with them (see
// qm_sparse_blocks.hpp for the patterns). Entry (i, g) holds the (i, g)
// block as n_i x n_g, row-major (g's index fastest); the row and column
// atoms may take their sizes from different offset arrays. Diagonal
// operations use one full n_i x n_i square per atom. The coupling
// operations use only entries with g != i and apply both orientations per
// entry, so a pattern holding (i, g) and (g, i) counts the pair twice; the
// direct forms compute each K block on the fly (mode 1) and drop it.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// block[a][b] /= v[off_col[g] + b] - u[off_row[i] + a].
void qm_sparse_divide_energy_diff(double* const* blocks, const double* v, const double* u, const int* off_col,
                                  const int* off_row, const qm_pair_pattern& p);
// block[a][b] *= w[off_row[i] + a].
void qm_sparse_scale_rows(double* const* blocks, const double* w, const int* off_col, const int* off_row,
                          const qm_pair_pattern& p);
// out[off_row[i] + a] += sum_b A[a][b] B[a][b].
void qm_sparse_row_dots(double* out, const double* const* A, const double* const* B, const int* off_col,
                        const int* off_row, const qm_pair_pattern& p);
// g != i: diag(A_g) += K_gi diag(B_i), diag(A_i) += K_ig diag(B_g).
void qm_sparse_diag_coupling(double* const* A, const double* const* B, const double* const* K, const int* off,
                             const qm_pair_pattern& p);
void qm_sparse_diag_coupling_direct(double* const* A, const double* const* B, const double* pos, const int* z,
                                    const qmdata_rec* q, const qm_pair_pattern& p);
// g != i: y_g += K_gi x_i, y_i += K_ig x_g.
void qm_sparse_offdiag_matvec(double* y, const double* x, const double* const* K, const int* off,
                              const qm_pair_pattern& p);
void qm_sparse_offdiag_matvec_direct(double* y, const double* x, const double* pos, const int* z, const qmdata_rec* q,
                                     const int* off, const qm_pair_pattern& p);
// g != i, entries in both patterns: A(i, g) += K(i, g) o B(i, g).
void qm_sparse_hadamard_add(double* const* A, const double* const* B, const double* const* K, const int* off,
                            const qm_pair_pattern& pab, const qm_pair_pattern& pk);
void qm_sparse_hadamard_add_direct(double* const* A, const double* const* B, const double* pos, const int* z,
                                   const qmdata_rec* q, const qm_pair_pattern& p);

} // namespace talvero
