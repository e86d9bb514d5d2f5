// Atom-block helpers for the dense and packed matrices of the QM model's
// small-system path (functions grouped by atom through offsets[n + 1]), and
// the orbital table.
#pragma once

namespace talvero {

// sum = sum of n(i)^2; half = (sum - offsets[n])/2; largest = max n(i).
// Returns half when it is requested, else sum.
long long qm_block_size_stats(long long* sum, long long* half, int* largest, const int* offsets, int n);
// out[i] = sum of the packed matrix's diagonal over the functions of atom i.
void qm_block_diag_sums(double* out, const double* packed, const int* offsets, int n);
// out[i(i-1)/2 + j] = |A_ji|^2 + |B_ji|^2 (Frobenius) for atom pairs j < i.
void qm_block_pair_norms(double* out, const double* a, const double* b, const int* offsets, int n);
// The block-diagonal identity, each atom's block after the other.
void qm_block_identity(double* out, const int* offsets, int n);
// Every atom-pair block X (rows of j, columns of i, j <= i) of the packed
// matrix becomes X X^T X; out may be in. Work space is sized from the
// largest block, so atoms of any size are taken.
void qm_block_cube(double* out, const double* in, const int* offsets, int n);
// "a(%2d):" with the atom's vector segment and/or "c(%2d):" with its block.
void qm_print_blocks(const double* blocks, const double* vector, const int* offsets, int n);
// The orbital table: energies, markers o/s/v, and per function its atom, l,
// m and coefficients (orbital k at k * stride).
void qm_print_orbitals(const double* c, const double* e, const int* offsets, int stride, int norb,
                       int occupied, int singly, int natoms);

} // namespace talvero
