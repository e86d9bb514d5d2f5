// SCRIPT theory: energies and derivatives from an outside program.
#pragma once

namespace talvero {

// Writes the geometry to "z<pid>.in", runs the command named by the
// environment variable "energy" (default "energy") as
// "command < z<pid>.in > z<pid>.out" and stores "Energy", "Gradient" and, in
// mode 2, "Hessian" from its output. mode: 0 energy, 1 gradient, 2 Hessian;
// other (special) modes are passed on unchanged. Master only; the other
// processes return at once.
void job_external_energy(int mode);

} // namespace talvero
