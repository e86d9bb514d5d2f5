// Potentials of the QM model's one-centre charge distributions at points,
// and the Cartesian derivatives of the charge-charge radial term of a pair.
//
// Point potential block of one atom and one point: over pairs of the
// atom's functions (shells l = 0..L, shell l at l^2), the potential at the
// point of the distribution of each function pair in the model's multipole
// expansion: shell pair (n, g) carries the multipoles k = |n-g|, |n-g|+2,
// .., n+g with amplitudes A, each falling off as A / r^(k+1). The block is
// (a+1)^2 x (b+1)^2, the row index fastest. One-set form (a = b, rows and
// columns one set, symmetric): the amplitudes run over g = 0..b (outer), n
// = 0..g, k ascending; the k = 0 entry of a diagonal pair is not read, its
// value is 1/r. Two-set form (rows a set of highest l a, columns one of
// highest l b): n = 0..a, and the k = 0 term of a pair n = g is zero (its
// slot is not read either). A shell pair takes min(n, g) + 1 entries.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// out = the block of the point for the atom at `atom` (nothing when a or b
// is negative). The point must not lie on the atom.
void qm_point_potential_block(double* out, const double* point, const double* atom, const double* amplitudes, int a,
                              int b, int two_set);

// Developer check of the one-set block against the general pair block in
// the point-charge limit (exponent 100 in every radial record): prints
// "V0:", the block and "max=%7.1e" with the largest deviation; returns it.
// The two-set form (a rows, b columns) is checked against the rectangular
// pair block.
double qm_point_potential_block_check(const double* point, const double* atom, const double* amplitudes, int a,
                                      int b, int two_set);

// The radial term f(r) of the record (screened Coulomb with the 1/r tail,
// scale 1, no cut-off) at r = |R_a - R_b|: order 0 out[0] = f; order 1 the
// gradient by R_a (3 values); order 2 its Hessian (xx, yx, yy, zx, zy, zz).
void qm_pair_coulomb_cart_derivs(double* out, const double* Ra, const double* Rb, const qm_radial_rec& record,
                                 int order);

// values[j] += sum over atoms A of <P1_AA, block(point j, A; "qa", L1, L1)>
// with P1 packed over the first-set functions of the n atoms.
void qm_point_potential_onecentre(double* values, const double* P1, const double* points, const double* positions,
                                  const int* elements, const qmdata_rec* qmdata, int q, int n);

// values[j] += 2 sum over atoms A of <D_A, block(point j, A; "q1a", L2, L1)>
// with D_A atom A's second-by-first block: of the N2 x N1 cross matrix
// (column-major) when cross != 0, else of the packed matrix over the N1 +
// N2 functions (second-set rows after N1). Atoms without a second set add
// nothing.
void qm_point_potential_mixed(double* values, const double* D, const double* points, const double* positions,
                              const int* elements, const qmdata_rec* qmdata, int q, int n, int cross);

// Stops the whole job.
[[noreturn]] void qm_stop();

} // namespace talvero
