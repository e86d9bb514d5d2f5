// Two-centre Coulomb metric of a fit basis.
#pragma once

namespace talvero {

struct basis_rec;

// V (packed symmetric over the fit functions, master) = (P|Q); kind and
// parameter select the operator (parameter <= 0: 1/r). Collective.
void int2e_aux_coulomb_metric(double* V, const basis_rec* fit, int kind, double parameter);

} // namespace talvero
