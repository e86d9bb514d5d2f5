// Charge model of the QM model: the atom-pair kernel of the charge
// equilibration and the equilibration itself.
//
// Pair term V_ij: the saturated radial function of the "sdb" record of the
// two atoms' types at r = |R_i - R_j| with the cut-off r0(i) + r0(j); a
// starred record scales the exponent by the harmonic mean of the two
// entries' "asdb" first values and the amplitude by the product of their
// second values. The kernel L (packed N x N) has L_ij = V_ij for i != j and
// L_ii = -sum_{j != i} V_ij, so every row sums to zero.
//
// Equilibration: the electron counts x = p + L z of the regularised step in
// the range of L (qm_pattern_range_step.hpp) with p the environment values
// of the atoms, q and s two per-atom parameters and the regulariser sd; L z
// sums to zero, so the counts keep the sum of p.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// out[0] = V of the pair (order 0), out[0..2] its gradient by the position
// of the first atom (order 1), or out[0..5] its second derivatives by that
// position (order 2 and above), packed (xx, xy, yy, xz, yz, zz).
void qm_pair_term(double* out, const double* pos_a, const double* pos_b, int entry_a, int entry_b,
                         const qmdata_rec* qmdata, int order);

// The packed kernel L of n atoms.
void qm_pair_charge_kernel(double* L, const double* coords, const int* z, const qmdata_rec* qmdata, int n);

// Adds to gradient (3n) the derivative of sum over all i, j of L_ij P_ij
// (P packed symmetric).
void qm_pair_charge_gradient(double* gradient, const double* P, const double* coords, const int* z,
                             const qmdata_rec* qmdata, int n);

// Electron counts out (n) of the equilibration.
void qm_charge_equilibration(double sd, double* out, const double* env, const double* q, const double* s,
                             const double* L, int n);

// W (packed) with dE = sum over all i, j of W_ij dL_ij for a function E of
// the counts whose gradient by the counts is h.
void qm_charge_equilibration_response(double sd, double* W, const double* h, const double* env, const double* q,
                                      const double* s, const double* L, int n);

} // namespace talvero
