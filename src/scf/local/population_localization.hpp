// Population localisation by Jacobi sweeps: maximises the sum over vectors
// of their squared populations on blocks of components (atoms or shells).
//
// Vector sets hold n vectors of len doubles one after the other. A block
// list holds nb + 1 ascending integers; block A covers components
// blocks[A] .. blocks[A+1]-1. All routines are serial.
#pragma once

namespace talvero {

// Mulliken-type sweeps: the population of vector i on block A is the sum of
// V(mu,i) W(mu,i) over the block (W = S V, or W = V in an orthonormal basis).
// Rotates the vectors of V, and of W along with them when W is a different
// array, in place; reports the populations before and after.
void lri_localize_jacobi_sweeps_blocks(double* V, double* W, const int* blocks, int len, int n,
                                       int nb);

// Prints the sum of squared populations and the population columns sorted
// by decreasing sum. Changes nothing.
void lri_localization_report(const double* V, const double* W, const int* blocks, int len, int n,
                             int nb);

// Orthonormal-basis sweeps over the n vectors of A (length blocks[nb], or
// nb without blocks, when every component is its own block), applying the
// same column rotations to U (n x n) when given. Returns the number of
// completed sweeps before the first sweep without rotation, -nsweep when
// every sweep rotated, 0 when nsweep <= 0.
int lri_jacobi_sweeps_smax(double* A, double* U, const int* blocks, int nb, int n, int nsweep,
                           double thr);

// Pair terms of vectors p and q over the blocks: e = 4 sum M_A O_A and
// S = sum M_A^2 - 4 sum O_A^2 with M_A = sum (p^2 - q^2), O_A = sum p q;
// both 0 without blocks.
void lri_pair_block_terms(double* e_out, double* S_out, const double* p, const double* q,
                          const int* blocks, int nb);

} // namespace talvero
