// Dipole operator of the QM model: local to each atom, the atom's position
// times the unit matrix plus one-centre transition moments between shells
// whose angular momenta differ by one. The stored matrices carry the
// electron's charge: X_k = -(moments_k + pos_k 1). Moment parameters per
// entry: "qa" (first set with itself), "q1a" (second set rows by first set
// columns), "q2a" (second set with itself), grouped by shell pair (l2
// outer 0..lb, l1 inner 0..(rect ? la : l2)), min(l1, l2) + 1 values each;
// the first value of a group with |l1 - l2| = 1 is its dipole moment.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Three dense (la+1)^2 x (lb+1)^2 blocks (x, y, z; column-major) of one
// atom's moments; rect 0 the square symmetric form (la = lb).
void qm_dipole_shell_blocks(double* out, const double* mu, int la, int lb, int rect);
// First-set diagonal blocks of the three packed matrices (step doubles apart).
void qm_dipole_first(double* X, const double* pos, const int* z, const qmdata_rec* q, long long step,
                     int natoms);
// Second-by-first blocks: rect nonzero into three dense N2 x N1 matrices,
// else into the packed matrices at rows N1 + (second-set offset).
void qm_dipole_mixed(double* X, const double* pos, const int* z, const qmdata_rec* q, long long step,
                     int natoms, int rect);
// Second-set diagonal blocks of the packed matrices (after the N1 first-set functions).
void qm_dipole_second(double* X, const double* pos, const int* z, const qmdata_rec* q, long long step,
                      int natoms);
// Zeroes and fills the three packed matrices over both sets (step T = N(N+1)/2).
void qm_dipole_matrices(double* X, const double* pos, const int* z, const qmdata_rec* q, int natoms);
// The operator on the atoms' own blocks of a sparse store, without the
// electron's sign: blocks[i] is atom i's own block, dense column-major,
// first set by first set, or with mixed nonzero second-set rows by first-set
// columns (an atom without a second set is skipped): vec_k -= the sum of
// X_k times the block elements over all atoms (the electronic dipole of the
// blocks).
void qm_dipole_sparse(const double* const* blocks, double* vec, const double* pos, const int* z,
                      const qmdata_rec* q, int mixed, int natoms);

} // namespace talvero
