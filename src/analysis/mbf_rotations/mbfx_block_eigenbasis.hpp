// The Fock matrix in the eigenbases of its atom blocks: gathers and
// block-by-block transforms of packed symmetric matrices (element (i, j),
// i >= j, at i(i+1)/2 + j) and the report built on them.
//
// Groups: a block list list[0 .. L-1] with group starts grp[0 .. ng] into
// it; the group offsets go[0 .. ng] give the range of each group in the
// reordered matrix. Block transforms U: one column-major s_g x s_g matrix
// per group (s_g = go[g+1] - go[g]), one after another, eigenvectors as
// columns.
#pragma once

namespace talvero {

// out (packed, order the total size of the listed blocks) = the submatrix
// of P over the blocks list[0], ..., list[L-1] in that order.
void mbfx_packed_block_gather(double* out, const double* P, const int* offs, const int* list,
                              int L);

// out (packed, order m): out(r, c) = P(idx[r], idx[c]). out must not be P.
void mbfx_packed_index_gather(double* out, const double* P, const int* idx, int m);

// For each group: the diagonal block of P over go[g] .. go[g+1]-1 is
// diagonalised (eigenvalues ascending into e[go[g] ..], eigenvectors into
// U_g).
void mbfx_block_eigen(const double* P, double* e, double* U, const int* go, int ng);

// Block (i, j), j <= i, of the packed out becomes U_i^T P_ij U_j; out may be
// P itself.
void mbfx_block_transform(double* out, const double* P, const double* U, const int* go, int ng);

// Prints the report of F in the block eigenbases: the matrix gathered by
// groups, its group eigenbases (U1; computed when flag != 0, else U1 must
// hold them), the matrix regathered by perm and diagonalised over the
// groups of offs2 (U2), the orbital energies with their occupation (the No
// lowest) and the largest occupied-virtual coupling. U1 and U2 are n x n
// work areas, e receives n energies. The energy and coupling lines need
// 0 < No < n; otherwise a line says so in their place.
void mbfx_block_eigenbasis_report(const double* F, double* U1, double* U2, double* e,
                                  const int* offs, const int* list, const int* grp,
                                  const int* perm, const int* offs2, int nb, int L, int ng2,
                                  int No, int flag);

} // namespace talvero
