// Transforms between the real and the two-spinor representation of integral
// blocks over a shell pair.
//
// Real representation: a scalar block S0 and three spin blocks Z, X, Y over
// the real harmonics of both shells (w1 = 2 l1 + 1 rows, w2 = 2 l2 + 1
// columns, column-major), standing for the 2 x 2 spin matrix
//   M = S0 + i (Z sigma_z - X sigma_x - Y sigma_y),
// i.e. M_aa = S0 + iZ, M_bb = S0 - iZ, M_ab = -Y - iX, M_ba = Y - iX.
// Spinor representation: one complex 2 w1 x 2 w2 block (column-major,
// interleaved re/im doubles) P = sum_st U_s(l1)^H M_st U_t(l2), with U_a, U_b
// the coupling tables of spf_spin_orbit_tables; conversely
// M_st = U_s(l1) P U_t(l2)^H. The spinors of a shell: the 2l of
// j = l - 1/2 first, then the 2l + 2 of j = l + 1/2.
//
// Split at the j boundaries the spinor block is four dense column-major j
// blocks: (j-, j-) 2l1 x 2l2, (j+, j-) (2l1 + 2) x 2l2, (j-, j+)
// 2l1 x (2l2 + 2), (j+, j+) (2l1 + 2) x (2l2 + 2).
//
// Shells up to l = 9. Work space comes from the memory stack; no checks.
#pragma once

namespace talvero {

// Spin part of one shell pair. direction <= 0: Z, X, Y are overwritten from
// the j blocks with
//   Z = Im(M_aa) - Im(M_bb), Y = Re(M_ba) - Re(M_ab), X = -Im(M_ab) - Im(M_ba)
// (2Z, 2X, 2Y of a block of the form above); the j blocks are not changed.
// direction > 0: the spin part of M built from Z, X, Y is added to the j
// blocks (the scalar part is not touched).
void int2e_spinor_block_transform(double* Pmm, double* Ppm, double* Pmp, double* Ppp, double* Z,
                                  double* X, double* Y, int l1, int l2, int direction);

// Rows of real blocks to rows of spinor blocks. S0, Z, X, Y: dense count x
// (w1 w2) matrices, column-major (element (r, c) of block i at row i, column
// r + w1 c). out: complex count x (4 w1 w2), row i the spinor block of row i
// (element (p, q) at column p + 2 w1 q), overwritten. Z null: scalar only
// (X, Y not read).
void int2e_spinor_blocks_from_real(double* out, const double* S0, const double* Z,
                                   const double* X, const double* Y, int l1, int l2, int count);

// count real blocks one after another (w1 w2 doubles each) to count spinor
// blocks one after another (4 w1 w2 complex each), overwritten. out null:
// nothing. Z null: scalar only; when Z is given X and Y must be too.
void int2e_spinor_bra_transform(double* out, const double* S0, const double* Z, const double* X,
                                const double* Y, int l1, int l2, int count);

// The part of each spinor block a windowed transform forms: rows r0 .. r1 - 1
// (spinors of l1) and columns c0 .. c1 - 1 (spinors of l2), every bound even
// and within the block (a j block of each shell, say). Each element formed
// has the bits the whole transform gives it; the elements outside the window
// are not all formed (their contents are unspecified).
struct spinor_window {
  int r0, r1, c0, c1;
};
void int2e_spinor_bra_transform(double* out, const double* S0, const double* Z, const double* X,
                                const double* Y, int l1, int l2, int count,
                                const spinor_window& win);

// Complex components: A0, AZ, AX, AY are complex count x (w1 w2) matrices
// (row i one component block, layout as in int2e_spinor_blocks_from_real).
// out: complex (2 count) x (4 w1 w2); row 2i the spinor block of row i,
// row 2i + 1 that of the complex conjugates of row i. AZ null: scalar only.
void int2e_spinor_ket_transform(double* out, const double* A0, const double* AZ, const double* AX,
                                const double* AY, int l1, int l2, int count);
// The same over the window's rows and columns of each spinor block.
void int2e_spinor_ket_transform(double* out, const double* A0, const double* AZ, const double* AX,
                                const double* AY, int l1, int l2, int count,
                                const spinor_window& win);

// Two-electron block over the spinors of four shells. blocks: 16 real arrays,
// four ket groups (scalar, z, x, y) of four bra blocks (scalar, z, x, y),
// blocks[4 g + b]; each holds w1 w2 x w3 w4 doubles, bra pair fastest. A null
// blocks[4] uses the ket scalar group only. out: complex (2 A) x (4 w3 w4),
// A = 4 w1 w2, rows as in int2e_spinor_ket_transform over the A bra spinor
// pairs.
void int2e_spinor_eri_transform(double* out, const double* const* blocks, int l1, int l2, int l3,
                                int l4);

// Back-transform of int2e_spinor_eri_transform (l1 = Ld, l2 = Lc, l3 = Lb,
// l4 = La): in is laid out as that transform's output; out: 16 real blocks
// out[4 g + s] of (2 l3 + 1)(2 l4 + 1) x (2 l1 + 1)(2 l2 + 1) values, element
// (component of the (l3, l4) pair x, of the (l1, l2) pair y) at x w1 w2 + y.
// g is the (l3, l4) density (scalar, z, x, y), s the (l1, l2) one. out[4]
// null: group 0 only; out[1] null: slot 0 of each group only. Each output
// is the Hermitian adjoint of the transform applied to in: the q = 0 half
// back-transformed plus the complex conjugate of the back-transformed q = 1
// half, real part. Hence sum_k out_k x_k = Re sum_m conj(in_m) (T x)_m for
// every real input x of the transform. Overwrites the outputs.
void mat_spinor_block_adjoint(const double* in, double* const* out, int l1, int l2, int l3,
                              int l4);

// The two halves of mat_spinor_block_adjoint. Ket half (adjoint of
// int2e_spinor_ket_transform): in as that transform's output for count
// rows; out: ngroup (1 or 4) complex component groups, each count x (w3 w4)
// laid out [component][row], the q = 1 half entering conjugated. Bra half
// (real part of the adjoint of int2e_spinor_bra_transform): in: count
// spinor blocks one after another; S0, Z, X, Y: count real blocks of w1 w2
// one after another (Z null: S0 only). Overwrite their outputs.
void int2e_spinor_ket_adjoint(double* out, const double* in, int l3, int l4, int count,
                              int ngroup);
void int2e_spinor_bra_adjoint(double* S0, double* Z, double* X, double* Y, const double* in,
                              int l1, int l2, int count);

} // namespace talvero
