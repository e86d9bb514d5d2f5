// Short-range and full electrostatics of the site multipoles of the MM
// force field against the atom charges. Site moments: real solid-harmonic
// ranks 1..L per atom, (L+1)^2 - 1 components, the atoms' components
// concatenated in atom order.
//
// Pair classes of a site i and a partner f: excluded (a bond partner of
// code >= 1 whose "eb" entry has mv = 0), listed (any other bond partner
// or a near partner), far (the rest). Listed pairs are damped by the
// steepness of the ranks (flag 0: the permanent set, flag 1: the induced
// set) and the partners' parameters, with the cut-off (r0_i + r0_f) / 2.
//
// The theory-MM forms add only what turns the undamped interaction of all
// pairs (the Cartesian site fields) into the damped one: the damping
// remainder of listed pairs and the removal of excluded pairs. The sites
// are dealt over the processes by their running count; outputs are partial
// sums for the caller to add up. The MM_1 forms run on one process over
// all pairs and return the whole interaction matrix with its coordinate
// derivatives.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// Blocks of unit site moments of ranks 1..L at rA against a unit charge at
// rB (R = rA - rB) times the radial factor of the kind: derivative order d
// gives 1, 4 or 10 rows (value; x, y, z; xx, xy, yy, xz, yz, zz) of
// M = (L+1)^2 - 1 doubles, rank l at l^2 - 1. p holds the steepness of
// ranks 1..3 (null: none), a_partner the partner's charge steepness.
void mm_multipole_charge_blocks(double* out, const double* rA, const double* rB,
                                const double* p, int kind, int L, double a_partner, double r_cut,
                                int d);

// Theory MM, every process: adds to V (dE/dmu, per site component), phi
// (dE/dq, per atom) and the gradient its share of the listed and excluded
// pairs. mu is read only for phi and the gradient. Null outputs are skipped.
void mm_multipole_charge_term(double* V, double* phi, double* gradient, const double* mu,
                              const double* q, const int* ranks, const mm_term_lists& lists,
                              int flag);

// Theory MM_1, one process, all pairs: Bm (N rows of M_tot, zeroed first)
// holds the value blocks of every site against the unit charge of each
// atom; added to: gradient (3N), packed Hessian (3N), dV/dx ((3N) x M_tot)
// and dphi/dx ((3N) x N), rows by coordinate.
void mm_multipole_charge_term_mm1(double* Bm, double* gradient, double* hessian, double* dVdx,
                                  double* dphidx, const double* mu, const double* q,
                                  const int* ranks, const mm_term_lists& lists, int flag);

} // namespace talvero
