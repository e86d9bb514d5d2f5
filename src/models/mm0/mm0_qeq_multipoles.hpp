// The default MM0 model: charge equilibration with higher-order atomic
// charge energies, pair charge-transfer shifts of the charge coefficients
// and induced atomic multipoles (orders 1..3, charge-dependent
// polarisabilities) to second order in their interaction; with the analytic
// gradient, dipole, field Hessian, dipole derivatives and Hessian.
#pragma once

#include "models/mm0/mm0_model.hpp"

namespace talvero {

// The model call of the dispatch for every model number without a variant
// of its own. The charges come from the quadratic model; the higher-order
// and induction terms act on them through Lagrange multipliers in every
// derivative, which need the hardness and Coulomb matrix positive definite
// (otherwise a call with any derivative output, the dipole included, stops
// with a message; the energy alone is defined for any nonsingular matrix).
// The gradient may be null.
void mm0_model_eem(const mm0_model_call& call);

// The charges q of the quadratic model and the corrected charges o (q plus
// the multipliers) of the same evaluation (N values each).
void mm0_eem_charges(double* q, double* o, const mm0_model_call& call);

} // namespace talvero
