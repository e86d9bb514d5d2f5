// Small geometric routines of the model Hamiltonians, optimisers and path
// codes: a frame attached to a vector with its derivatives, torsion
// wrapping, field-gradient axes with their derivatives, the partition of
// atoms over processes and a writer of fragments as a molecule group.
#pragma once

#include <cstdint>

namespace talvero {

// Frame block (90 doubles) of the vector p (not zero): 0-8 the frame e1, e2,
// e3 (e3 = p/|p|, e2 perpendicular to p in the plane of its two largest
// components, e1 = e2 x e3); order >= 1 also 9 + 9k the frame differentiated
// by component k of p; order >= 2 also 36 + 9(k(k+1)/2 + l), k >= l, the
// second derivatives.
void mol_unit_vector_derivs(double* frame, const double* p, int order);

// Developer check of mol_unit_vector_derivs against central differences
// (step 1e-4); prints the blocks and their deviations.
void mol_check_unit_vector_derivs(const double* p);

// Atoms closer than this (bohr) are taken for one atom given twice: their
// nuclear repulsion and basis functions leave no meaningful energy.
inline constexpr double MOL_MIN_SEPARATION = 0.1;

// The first pair of the n atoms (3n coordinates) found closer than limit by
// a sweep over the atoms sorted by x: a and b (0-based, a < b) and their
// distance; -1 when no pair is that close.
double mol_pair_closer_than(const double* x, int n, double limit, int* a, int* b);

// Wraps the values of the torsions (kind 3) of an internal-coordinate list
// (5 ints per record, ended by kind 0; one value per record) into [-pi, pi].
void mol_wrap_torsions(double* values, const int* list);

// Principal axes of the point-charge field-gradient tensor at atom c (the
// other atoms with integer charges): axes (9) the eigenvectors A0, A1, A2 in
// ascending order of eigenvalue. derivs (n x 27, optional): per atom and
// Cartesian direction the changes of the 9 axis components, by first-order
// perturbation with (nearly) degenerate pairs uncoupled.
void mol_efg_axes_derivs(int n, const int* charges, const double* positions, int c, double* axes,
                         double* derivs);

// Shell-pair statistics of each atom pair from the packed shell-pair
// estimates (pairs at or above threshold counted; function-count products
// summed), the neighbour lists (natom ints per atom, ended by -1 when
// shorter), the partition of the atoms (part in: start assignment, out: the
// result) and per part the counts (load1) and function-pair sums (load2) of
// its atoms' rows.
void mol_plan_atom_distribution(const double* estimates, const int* first_function,
                                const int* first_shell, int* neighbours, int* part,
                                std::int64_t* load1, double threshold, std::int64_t* load2,
                                int natom, int nparts);

// Improves the assignment part (values 0 ... nparts-1) of natom items with
// the weights w (natom x natom, row i at i natom) by pair swaps and single
// moves that reduce the cut between parts while keeping the loads near
// balance (at most 128 passes); prints the part loads and the table of
// weights between parts.
void mol_partition_atoms(const int* weights, int* part, int natom, int nparts);

// Writes the atoms fragment by fragment (fragment numbers 0 ... nfragments
// - 1) as a "$molecule" group in angstrom, "/" between fragments.
void mol_print_fragments_group(const double* positions, const int* Z, const int* fragment,
                               int natom, int nfragments);

} // namespace talvero
