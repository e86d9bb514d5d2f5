// Spin-orbital CCSD excited states: the CCSD ground state in the coefficient
// form (doubles holding t2 + 1/2 T1^T1) iterated on its energy-dependent
// projections, then NE - 1 states, each from a CIS vector, as the
// eigenproblem of e^-T H e^T over the singles and doubles X with the fixed
// ground amplitudes (the products H e^T X projected on the singles and
// doubles, then taken through e^-T). Two routes of the same products: the
// stored-triples one forms
// the triples and quadruples arrays, the factored one reaches them through
// the non-linear singles and doubles kernels.
#pragma once

#include "correlation/spin_orbital/so_ccsd.hpp"

#include <cstdint>

namespace talvero {

// Work of the stored-triples products: two vvoo arrays, the triples
// ((Nv No)^3) and the quadruples ((Nv No)^4).
struct so_ccsdsd_n8_work {
  double *Z, *W, *U3, *U4;
};

// The ground projections of the factored route: R overwritten with
// (Fvo, V) + the linear terms + the non-linear singles and doubles terms at
// (T1, T2), before the unlinked E T is taken off; *E the quotient energy
// (<Fvo, T1> + 1/4 <V, T2> + <R, T>_w) / (1 + <T, T>_w). S: a vvoo array.
void so_ccsdsd_ground_residual(double* E, double* R1, double* R2, const double* T1,
                               const double* T2, const so_blocks_view& b, double* S, so_dims d);

// The excited product of the stored-triples route: Y = (X1, X2 + X1^T1), the
// triples T1 X2 + X1 T2 in w.U3 and the quadruples in w.U4, and HX
// overwritten with the projections of H on them (no constant term).
void so_ccsdsd_n8_product(double* HX1, double* HX2, double* Y1, double* Y2, const double* X1,
                          const double* X2, const double* T1, const double* T2,
                          const so_blocks_view& b, const so_ccsdsd_n8_work& w, so_dims d);

// The same product through the non-linear kernels.
void so_ccsdsd_product(double* HX1, double* HX2, double* Y1, double* Y2, const double* X1,
                       const double* X2, const double* T1, const double* T2,
                       const so_blocks_view& b, so_dims d);

// Thresholds and pass limits of the two phases.
struct so_ccsdsd_settings {
  double ground_threshold = 1e-8;
  int ground_passes = 128;
  double state_threshold = 1e-6;
  int state_passes = 32;
};

// Both drivers: prints the ground and excited passes and fills E[0] with the
// ground energy and E[s], s = 1 .. NE - 1, with the energies of the states
// (all relative to the reference determinant). Needs 2 <= NE <= Nv No + 1
// (the entry checks it). The ground state or a state that ends at its pass
// limit stops the run with status 1 and no result.
void so_ccsdsd_solve(const so_call& c, bool stored_triples, const so_ccsdsd_settings& s,
                     double* E);

// The drivers of "CCSDSD_N8" and "CCSDSD": so_ccsdsd_solve with the default
// settings. They store the converged ground-state CCSD energy in the slot
// (the excited states are printed) and write no record.
void so_ccsdsd_n8_run(const so_call& c);
void so_ccsdsd_run(const so_call& c);

} // namespace talvero
