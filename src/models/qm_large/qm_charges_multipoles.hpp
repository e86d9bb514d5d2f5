// Condensed descriptions of an atom's density block for the interactions
// of distant atoms: a scalar shell charge and Cartesian multipole moments,
// each with its transpose (from an atomic potential back to a Fock block, so
// that the Fock term is the derivative of the interaction energy).
//
// Atom block: dense row-major over the atom's functions, shell l at index
// l^2 with 2l+1 real solid harmonics. Primary form (Lp+1)^2 x (Lp+1)^2,
// symmetric; mixed form (Lp+1)^2 rows (primary) x (Ls+1)^2 columns
// (secondary). A per-function vector holds the atoms' (Lp+1)^2 segments one
// after the other.
//
// Parameters of an atom's entry: Lp and Ls (the first and second set's
// highest shell), the shell weights p_l = the prefactors of the "ag6"
// (exponent, prefactor) pairs, the primary multipole weights "qa" and the
// mixed ones "q1a". Multipole weights are one value per triple (j, k, l):
// j = 0..Lp; k = 0..j (primary) or 0..Ls (mixed); l = |j-k|, |j-k|+2, ..
// j+k.
//
// Moment vector of an atom of multipole order K (0..3): the Cartesian
// components of orders 0..K, order l at offset l(l+1)(l+2)/6 with
// (l+1)(l+2)/2 components in the order of gint_cart_to_sph. A potential
// vector has the same layout.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Highest multipole order of the moment vectors.
constexpr int QM_MAX_MULTIPOLE_ORDER = 3;
// Length of a moment vector of order K.
constexpr int qm_moment_length(int k) { return (k + 1) * (k + 2) * (k + 3) / 6; }

// One atom: q += sum_l weights[l] (sum of the diagonal of shell l of the
// primary block).
void qm_block_shell_charge(double* q, const double* block, const double* weights, int lp);
// One atom: q += sum_l weights[l] (sum of the 2l+1 entries of shell l).
void qm_vector_shell_charge(double* q, const double* x, const double* weights, int lp);
// One atom: the diagonal of shell l of the block += weights[l] v.
void qm_block_shell_potential(double* block, double v, const double* weights, int lp);
// One atom: the 2l+1 entries of shell l += weights[l] s.
void qm_vector_shell_potential(double* x, double s, const double* weights, int lp);

// All atoms in order (each adds into its output; callers zero it).
void qm_shell_charges_blocks(double* charges, const double* const* blocks, const int* z, const qmdata_rec* q,
                             int n);
void qm_shell_charges_vector(double* charges, const double* x, const int* z, const qmdata_rec* q, int n);
void qm_shell_potential_blocks(double* const* blocks, const double* potential, const int* z, const qmdata_rec* q,
                               int n);
void qm_shell_potential_vector(double* x, const double* values, const int* z, const qmdata_rec* q, int n);

// One atom: adds the moments of orders 0..order of its block (mixed 0:
// primary form with `weights` the primary weights; else mixed form) to
// moments.
void qm_block_multipoles(double* moments, const double* block, const double* weights, int lp, int ls, int order,
                         int mixed);
// One atom, the transpose: adds to the Fock block the terms of the
// potential vector; in the primary form the (k, j) sub-block is set to the
// transpose of the updated (j, k) one.
void qm_multipole_block_fock(double* block, const double* potential, const double* weights, int lp, int ls,
                             int order, int mixed);

// All atoms: moments[i] (length qm_moment_length(orders[i])) += the moments
// of blocks[i]. Stops the run for an order outside 0..3.
void qm_atom_multipoles(double* const* moments, const double* const* blocks, const int* orders, const int* z,
                        const qmdata_rec* q, int mixed, int n);
// The highest order l of a coupling table (the triple order above, a the
// row shell up to a_max, b up to a (mode 0) or b_max) with a nonzero
// weight; -1 for a_max < 0. Mode 0 (primary): at least 0 once any triple
// is visited, the (a, a, 0) weights not examined; mode nonzero (mixed):
// the (a, a, 0) triples skipped, -1 when no weight is nonzero.
int qm_max_coupling_order(const double* table, int b_max, int a_max, int mode);
// orders[i] = the multipole order of atom i's primary shell pairs (mode 0,
// weights "qa") or of its primary by secondary pairs (mode nonzero, "q1a";
// -1 without a second set). An order above 3 stops the run. Returns the
// total length of the moment vectors.
int qm_atom_multipole_orders(int* orders, const int* z, const qmdata_rec* q, int mode, int n);

// All atoms: blocks[i] += the Fock terms of potentials[i].
void qm_atom_multipole_fock(double* const* blocks, const double* const* potentials, const int* orders,
                            const int* z, const qmdata_rec* q, int mixed, int n);

} // namespace talvero
