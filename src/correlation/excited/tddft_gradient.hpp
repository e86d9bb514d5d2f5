// The gradient stage of a TDDFT excited state: from the selected state's
// vector ("td.XI", scaled by (1/omega)^(1/2) and, closed shell, by
// 1/sqrt(2)) the unrelaxed difference density, the orbital Lagrangian with
// the first- and second-order exchange-correlation response, the Z-vector
// solution and the relaxed densities that the gradient assembly contracts
// with integral derivatives.
#pragma once

#include "correlation/excited/tddft_response.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

// Collective. Writes "Da" ("Db"): slot 0 the relaxed excited-state density
// of the spin, slot 1 the ground-state density, slot 2 the transition
// density (X + Y); "D" the relaxed total density; "W" the energy-weighted
// density; slot 1 of "da", "db", "fa", "fb" the fit vectors of the relaxed
// difference density, slot 2 those of the transition density, slot 3 of
// "fa", "fb" the second-order exchange-correlation vectors.
void corr_tddft_gradient_stage(const scf_data_rec& scf, const functional_rec& functional,
                               const corr_tddft_response_records& base, double omega, int Kmax);

} // namespace talvero
