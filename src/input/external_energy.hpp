// SCRIPT theory: energies and gradients from an outside program.
#pragma once

namespace talvero {

// Collective; mode 0 energy, 1 gradient, 2 Hessian.
void job_external_energy(int mode);

} // namespace talvero
