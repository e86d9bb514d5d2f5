// The pair switch vector of the DM pair-coordinate models and the reports
// of the switch vector, the pair coordinates and the atom blocks.
//
// Pairs j = 1 .. N-1 (later atom), k = 0 .. j-1, R = X_k - X_j. Per pair the
// switch s1 = F(k1 (r - r1)) of the pair's "ob" entry, and for a pair of two
// flagged atoms the stored 2 s2 of the second channel; F(x) = 1/(1 + e^x).
// Length N(N-1)/2 + Na(Na-1)/2. types: type index of every atom.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// Length of the switch vector.
int dm_switch_vector_length(const int* flags, int N);

// Writes S.
void dm_pair_switch_vector(double* S, const double* X, const int* flags, const int* types,
                           const dmdata_rec* params, int N);
// Clears J (3N rows of the vector length) and writes dS/dX; returns N, or 0
// when N < 2.
int dm_pair_switch_vector_dgeom(double* J, const double* X, const int* flags, const int* types,
                                const dmdata_rec* params, int N);
// grad (3N) += d(w . S)/dX.
void dm_pair_switch_vector_grad(double* grad, const double* w, const double* X, const int* flags,
                                const int* types, const dmdata_rec* params, int N);
// Hess (packed 3N x 3N) += d2(w . S)/dX2.
void dm_pair_switch_vector_hess(double* Hess, const double* w, const double* X, const int* flags,
                                const int* types, const dmdata_rec* params, int N);

// " %2d %2d %8.6lf" per pair (and " %8.6lf" for the second entry of a
// flagged pair), one line each. The first argument is not read.
void dm_print_pair_switch_vector(const void* unused, const double* S, const int* flags, int N);
// The pair coordinates W (layout 0 atom-hybrid, else pair-hybrid) of pairs
// whose |t| or |q|^2 reaches the threshold.
void dm_print_pair_coords(const double* W, const double* X, const int* flags, int N, int layout,
                          double threshold);
// " %2d d = %10.8lf" per atom (a flagged atom's trace, then its block).
void dm_print_atom_blocks(const double* blocks, const int* flags, int N);

} // namespace talvero
