// Reports of the QM model's first-set density: the atomic charge and spin
// table with shell populations, and the atom-pair analysis, which measures
// every off-diagonal atom block and splits it by the |m| classes of its
// components in the frame of the atom pair. D and Ds are packed symmetric
// (Ds null for a closed shell), ref the reference occupation of every
// function, offsets the first-set offset table (natoms + 1). An atom block
// holds 1, 4, 9 or 16 functions (shells l = 0 .. L, components m = 0, +1,
// -1, +2, -2, ...). They print on the master.
#pragma once

namespace talvero {

// The charge table: per atom the charge (reference minus population), the
// spin and the shell populations (spin populations with Ds).
void qm_print_atom_charges(const double* D, const double* Ds, const double* ref, const int* offsets, const int* Z,
                           int natoms);

// For every atom pair j < i whose block (atom j's functions as rows) has a
// sum of squares (with the Ds block) of at least threshold: the pair, that
// sum and the table of |m| classes of the block rotated into the frame whose
// z axis runs along coords[j] - coords[i].
void qm_print_pair_blocks(double threshold, const double* D, const double* Ds, const double* coords,
                          const int* offsets, const int* Z, int natoms);

// Adds the squared elements of a rotated (Lj+1)^2 x (Li+1)^2 block
// (column-major) to the packed class table over |m| = 0 .. max(Lj, Li):
// class {p, q} at max(p,q)(max(p,q)+1)/2 + min(p,q).
void qm_accumulate_m_classes(double* classes, const double* block, int Lj, int Li);

// x_k = 1/sqrt(x_k^2 + a^2), k < n, in place.
void qm_softened_inverse(double* x, int n, double a);

// Developer diagnostic of a dense 4 x 4 s-p block M (order s, p0, p+1,
// p-1) along the Cartesian direction v (x, y, z): the unit vector in p
// order (z, x, y), the 2 x 2 s / p-along-v block d with its products and
// their one-rotation eigenvalues, the p-p block, its projection
// perpendicular to v with eigenvalues and vectors, and the real roots of
// the cubic that couples the two. Labels "z:", "D:", "d:", "dd:", "o:",
// "c:", "s =", "p:", "A:", "a:", "C:", "h =", "n="; 6 digits.
void qm_print_sp_block_analysis(const double* M, const double* v);

} // namespace talvero
