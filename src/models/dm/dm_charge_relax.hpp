// The DM model's charge-relaxation evaluator (model codes -17 and -16):
// integer start charges from the level filling, then charge flow along the
// switched bonds that minimises a quadratic energy of the electron excesses.
// It computes no energy.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// Relaxed electron excesses e = e0 + J p* of the atoms, p* the minimiser of
//   sum_a (chi_a e_a + eta_a e_a^2 / 2) + (ws0/2) p^T J p + (ws1/2) p^T p
// over the flow vector p (J the switch Laplacian of the "sa" weights): with
// K = J diag(eta) J + ws0 J + ws1 I, e = e0 - J K+ J (eta e0 + chi), K+ the
// inverse through the eigenvalue magnitudes. out (optional, n values): for
// model code -17 the integer-stage charges -e0, otherwise the populations
// valence + e. flag (optional): 1 when the lowest eigenvalue of K is not
// positive, else 0. print: the per-atom table of e0 and e. Stops the run
// with a message on an element without a type, an atom without a named
// type, coincident atoms, more electrons than levels, ws1 = 0 or a
// singular K.
void dm_eval_charge_relax(double* out, const double* R, const int* Z, int* flag,
                          const dmdata_rec* dm, int Q, int n, int print);

} // namespace talvero
