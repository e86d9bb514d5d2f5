// Two-electron tensors of the QM model per entry of a sparse atom-pair
// pattern, in the forms that the sparse Fock builds read. The pattern is in
// compressed rows: entries start[i] .. start[i+1]-1 of row i, column atoms
// nbr[e], one block pointer per entry. Pair numbers p(x, y) = M(M+1)/2 +
// min(x, y), M = max(x, y); T(n) = n(n+1)/2.
//
// One set (mixed 0): entry (i, i) holds the 8-fold one-centre tensor of
// atom i (T(T(n_i)) doubles) with the field terms of every other atom of
// i's row in the environment list added; entry (i, g), g != i, the [ii|gg]
// tensor, pair x pair with i's pair slow (T(n_i) T(n_g) doubles), the
// lighter element (g for equal ones) as the first centre of the radial
// terms, so that (i, g) and (g, i) hold transposes of each other.
//
// Cross sets (mixed 1): entry (i, i) holds [i1i1|i1i2] (pair x mixed),
// entry (i, g) [i1i1|g1g2] then [g1g1|i1i2] (qm_pair_cross_tensors).
// Without second-set functions these blocks are empty.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <cstdint>

namespace talvero {

// Doubles of the block of entry (i, g).
std::int64_t qm_pair_2e_entry_size(const int* elem, const qmdata_rec* q, int i, int g, int mixed);

// Writes the block of entry (i, g) into out (overwriting). env_nbr and
// env_start give the environment rows of the field terms (read for g = i
// in one-set mode only); tail is the radial tail mode of the pair blocks.
void qm_pair_2e_entry_tensor(double* out, const double* pos, const int* elem, const qmdata_rec* q, int i, int g,
                             const int* env_nbr, const int* env_start, int mixed, int tail);

// Fills blocks[e] for every entry e of the pattern (nbr, start).
void qm_build_pair_2e_tensors(double* const* blocks, const double* pos, const int* elem, const qmdata_rec* q,
                              const int* nbr, const int* start, const int* env_nbr, const int* env_start, int mixed,
                              int n_atoms, int tail);

} // namespace talvero
