// Report routines over a packed density of the minimal basis and its atom
// blocks: block populations and their comparison, bond indices between
// blocks, the occupation spectrum, the idempotency defect, natural orbitals,
// and the gather/scatter of the blocks of a subset of atoms.
//
// Block offsets: off[0] = 0, block b holds the functions off[b] ..
// off[b+1] - 1, n = off[nblk]. Packed matrices hold the lower triangle,
// element (i, j), i >= j, at i(i+1)/2 + j. Bond index of the block pair
// (b, c), c < b: 4 sum over i in b, j in c of P_ij^2 (the squared norm of
// the block of 2P), stored strictly packed at b(b-1)/2 + c.
#pragma once

namespace talvero {

// q[b] = sum of the diagonal of the packed P over the functions of block b.
void oos_block_traces_packed(double* q, const double* P, const int* off, int nblk);

// bond (nblk(nblk-1)/2 values) = the bond indices of the packed P.
void oos_block_bond_indices(double* bond, const double* P, const int* off, int nblk);

// Master only: "dq:" with the sum of qA - qB, then the nblk x 3 table of
// qA, qB and qA - qB.
void oos_block_charge_compare(const double* A, const double* B, const int* off, int nblk);

// Master only: the fitted X against the reference D: X, its largest
// deviation and X - D, both sets of bond indices and their difference.
void oos_block_bond_compare(const double* X, const double* D, const int* off, int nblk);

// Collective (every process passes the same n, No and mode; P is read on the
// master): the eigenvalues of P descending, the "oD:" line of the largest,
// the last occupied, the first virtual and the smallest one, then by mode
// the occupied and virtual values (mode 1, as columns) or values and vectors
// (mode > 1). Needs 1 <= No <= n - 1; other No stop the run with a message.
void oos_occupation_spectrum(const double* P, int n, int No, int mode);

// Collective: "D - DD:" and the packed P - P P with block separators.
void oos_idempotency_defect_print(const double* P, const int* off, int nblk);

// Collective: the eigenvalues of P descending with a separator after the
// first No, then the eigenvectors with block separators on the rows. Needs
// 0 <= No <= n; other No stop the run with a message.
void oos_natural_orbital_print(const double* P, const int* off, int No, int nblk);

// M packed over all functions, Q packed over the functions of the blocks
// sel[0 .. nsel-1] in list order (every entry a valid block number). For
// list positions j <= i the block (sel[j], sel[i]) of M and the matching
// block of Q are paired: mode > 0 copies M's block into Q, mode <= 0 adds
// Q's block to M's.
void oos_block_subset_gather(double* M, double* Q, const int* off, const int* sel, int nsel,
                             int mode);

} // namespace talvero
