// Two-centre angular blocks of real harmonics (l = 1 ordered z, x, y; order
// k > 0 as cos at 2k-1 and sin at 2k, no (-1)^k phase). An (l1, l2) block is
// (2l1+1) x (2l2+1), column-major, rows on the first centre. In the bond
// frame (z from the second centre to the first) it is diagonal with equal
// cos-cos and sin-sin elements, fixed by min(l1, l2)+1 axial elements a_m:
// element (0,0) = (-1)^l1 a_0, (2m-1,2m-1) = (2m,2m) = (-1)^(l1+m) a_m.
// Every routine returns the number of values it writes or reads.
#pragma once

namespace talvero {

// Axial form (sign rule) and its inverse (off-diagonal elements not read,
// the cos-cos and sin-sin elements averaged).
int nddo_axial_block_expand(double* block, const double* a, int l1, int l2);
int nddo_axial_block_pack(double* a, const double* block, int l1, int l2);
// Scaled axial form: element = f(l1, l2, m) a_m with the multipole
// interaction factors in place of the sign.
int nddo_axial_block_expand_scaled(double* block, const double* a, int l1, int l2);
int nddo_axial_block_pack_scaled(double* a, const double* block, int l1, int l2);
// Multipole form: block = sum over L = |l1-l2|, +2, .. <= min(Lmax, l1+l2)
// of c_L times the order-0 slice of the coupling tensor (l1, l2, L).
int nddo_axial_block_from_multipoles(double* block, const double* c, int l1, int l2, int Lmax);
int nddo_axial_block_to_multipoles(double* c, const double* block, int l1, int l2, int Lmax);

// Whole block matrices over all shells ((L1+1)^2 x (L2+1)^2, column-major):
// blocks (l1, l2) for l2 = 0..L2 (outer), l1 = 0..(full ? L1 : l2), axial
// form for Lmax < 0, else multipole form. The pack appends each block's
// values to list (and, when blocks is not null, the running block number
// once per value); the expansion writes each block and, with full = 0, its
// transpose at (l2, l1) as well.
int nddo_matrix_pack_blocks(double* list, const double* matrix, int* blocks, int L1, int L2,
                            int Lmax, int full);
int nddo_matrix_expand_blocks(double* matrix, const double* list, int L1, int L2, int Lmax,
                              int full);

// Per-shell diagonal of a one-centre matrix with (L+1)^2 rows: value_l the
// mean of the 2l+1 diagonal elements of shell l, l = 0..min(n, L). The
// expansion zero-fills an (L+1)^2 x (n+1)^2 matrix and sets those diagonals.
int nddo_shell_diagonal_pack(double* values, const double* matrix, int L, int n);
int nddo_shell_diagonal_expand(double* matrix, const double* values, int L, int n);

// Packs and re-expands a block matrix and prints
// "L=%d,%d nu=%d rmax=%17.15lf" (with the matrices when rmax > 1e-10);
// returns rmax.
double nddo_check_matrix_blocks(const double* matrix, int L1, int L2, int Lmax, int full);

} // namespace talvero
