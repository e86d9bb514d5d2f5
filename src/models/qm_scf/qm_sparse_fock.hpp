// Two-electron Fock builds of the QM model over sparse atom-pair patterns,
// from tensors stored per pattern entry. Patterns are compressed rows
// (rows[0..n_at], increasing columns cols[] within a row); entry e owns the
// block behind pointer e. Only the stored sub-blocks take part: one set,
// entry (A, A) the atom's 8-fold [AA|AA] tensor and entry (A, B) the
// [AA|BB] tensor (pair x pair, A's pair slow); cross set, entry (A, A)
// [A1A1|A1A2] and entry (A, B) [A1A1|B1B2] followed by [B1B1|A1A2] (pair x
// mixed, the set-2 index fastest).
//
// Modes: 0 one set (first-set output from a first-set density); > 0 the
// cross matrix X from a first-set density P; < 0 the first-set matrix F
// from the cross density X. Per-atom blocks (Coulomb builds) are full n_A1
// x n_A1 squares, or X(A2, A1) as n_A1 x n_A2 (set-2 index fastest). Entry
// blocks (exchange builds) of a first-set matrix hold the (A1, B1) block
// as n_A1 x n_B1 (column atom fastest); of the cross matrix X(B2, A1) as
// n_A1 x n_B2, followed in mode +-1 by X(A2, B1) as n_B1 x n_A2. In mode +2
// (-2) that second part is instead the first part of the output (input)
// block of the partner entry (B, A). No factor is applied; outputs are
// added to, never cleared. An entry (A, B) with A != B updates both atoms,
// so a pattern holding (A, B) and (B, A) counts the pair twice.
//
// The direct builds compute each entry's tensor on the fly (the block that
// qm_build_pair_2e_tensors writes with tail mode 1, the field terms of the
// one-centre tensors from the environment rows env_cols/env_rows, read in
// mode 0 only) and drop it at once; output, input and tensor share one
// pattern, and block sizes come from the atoms' parameter entries. They
// return n_at.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// s1: first-set block starts (n_at + 1); s2: second-set block starts
// (only the sizes are read; null in mode 0).
void qm_sparse_fock_coulomb(double* const* F, const double* const* P, const double* const* tensors, const int* s1,
                            const int* s2, const int* cols, const int* rows, int mode, int n_at);

struct qm_sparse_pattern {
  const int* cols = nullptr;
  const int* rows = nullptr;
};

// Each output entry receives the exchange term where the output, input and
// tensor patterns all hold the pair. Modes 0, +-1, +-2; a partner entry
// missing in mode +-2 stops the run.
void qm_sparse_fock_exchange(double* const* F, const double* const* P, const double* const* tensors, const int* s1,
                             const int* s2, qm_sparse_pattern f_pattern, qm_sparse_pattern p_pattern,
                             qm_sparse_pattern t_pattern, int mode, int n_at);

int qm_sparse_fock_coulomb_direct(double* const* F, const double* const* P, const double* pos, const int* elem,
                                  const qmdata_rec* q, const int* cols, const int* rows, const int* env_cols,
                                  const int* env_rows, int mode, int n_at);
// Modes 0, +-1 and +-2 (partners sought in the one pattern).
int qm_sparse_fock_exchange_direct(double* const* F, const double* const* P, const double* pos, const int* elem,
                                   const qmdata_rec* q, const int* cols, const int* rows, const int* env_cols,
                                   const int* env_rows, int mode, int n_at);

} // namespace talvero
