// Two-spinor potential matrices and pair densities of one atom pair (A, B).
// Potential side: the second buffers of the primitive pairs hold c Hermite
// potential vectors per pair (already multiplied by K, as for
// gint_prim_2c_multi); the result is the large-large and small-small matrices
// over the two-spinor functions of A and B. Density side: the transpose, from
// complex large- and small-component matrices to one Hermite vector per pair
// and set.
//
// A shell of angular momentum l owns 2(2l + 1) consecutive spinor rows (or
// columns): the 2l of j = l - 1/2, then the 2l + 2 of j = l + 1/2. The
// coefficient matrices used are, in this order, large j- (c1), large j+ (c3),
// small j- (c2), small j+ (c4) of the shell sets.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// out: 2c complex matrices of 2 nfA x 2 nfB (column-major, leading dimension
// 2 nfA), per set the large-large matrix (operator product with the large
// coefficients) then the small-small one (grad a . grad b as scalar part and
// the z, x, y components of grad a x grad b as spin parts, small
// coefficients). Zeroed first. Pair lists built with two extra orders.
void gint_prim_2c_spinor(prim_pair_rec* pairs, int npairs, const double* A, const double* B,
                         const shell_set_rec* setA, const shell_set_rec* setB, double* out, int c);

// Adds the primitive spinor blocks into the 2c output matrices. Block (h, t)
// of the table holds per set eight complex quadrants: the (j-, j-), (j+, j-),
// (j-, j+), (j+, j+) blocks of the large-large block, then those of the
// small-small one. cA1 ... cA4 (cB1 ... cB4): A's (B's) coefficient rows
// large j-, large j+, small j-, small j+ for the pair's primitive; ldA = 2 nfA,
// ldB = 2 nfB. Shells whose four coefficients are all zero are skipped.
void gint_scatter_prim_blocks_spinor(double* const* table, double* out, const double* cA1,
                                     const double* cA2, const double* cA3, const double* cA4,
                                     const double* cB1, const double* cB2, const double* cB3,
                                     const double* cB4, const int* lA_of_shell,
                                     const int* lB_of_shell, int nshA, int nshB, int ldA, int ldB,
                                     int c);

// The reverse of the scatter: adds the weighted quadrants of the shell pairs
// of the 2c complex matrices (per set large, then small; rowsA = 2 nfA,
// colsB = 2 nfB) into the primitive spinor blocks of the table.
void gint_gather_prim_blocks_spinor(double* const* table, const double* mats, const double* cA1,
                                    const double* cA2, const double* cA3, const double* cA4,
                                    const double* cB1, const double* cB2, const double* cB3,
                                    const double* cB4, const int* lA_of_shell,
                                    const int* lB_of_shell, int nshA, int nshB, int rowsA,
                                    int colsB, int c);

// Pair densities of c sets of two complex 2 nfA x 2 nfB matrices (large, then
// small component; layout as the output of gint_prim_2c_spinor). Per pair and
// set one Hermite vector of ncomp(Lsum) doubles (pair prefactor not applied):
// the spin-summed large density with the product operator, the spin-summed
// small density with grad a . grad b and its z, x, y spin parts with the
// components of grad a x grad b. Stores P in each record, zeroes c ncomp(Lsum)
// doubles of its buffer, sets buf2 = buf and links the next record's buf
// behind it (the list's spare record included). Pair lists built with two
// extra orders.
void gint_prim_1e_stl_spinor(prim_pair_rec* pairs, int npairs, const double* A, const double* B,
                             const shell_set_rec* setA, const shell_set_rec* setB,
                             const double* mats, int c);

// Centre derivatives of the same densities: per pair and set six vectors
// (d/dAx, d/dAy, d/dAz, d/dBx, d/dBy, d/dBz; A the centre of the row
// functions), 6c ncomp(Lsum) doubles linked as above. Pair lists built with
// three extra orders.
void gint_prim_1e_stl_spinor_grad(prim_pair_rec* pairs, int npairs, const double* A,
                                  const double* B, const shell_set_rec* setA,
                                  const shell_set_rec* setB, const double* mats, int c);

} // namespace talvero
