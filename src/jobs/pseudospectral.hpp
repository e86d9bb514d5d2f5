// Pseudospectral theory words (prefix PS_) and the empty hooks of the
// evaluation chain.
#pragma once

namespace talvero {

// Collective. One-electron integrals, the pseudospectral grid and its SCF;
// of the arguments only four (the Hamiltonian code) is used.
void job_ps_theory(const char* theory, const char* print, int four, int mode);

// Evaluation of a quantum-chemical theory with "direct" = -255: computes
// nothing and writes no record.
void job_empty_evaluation_hook(const char* orbitals_a, const char* orbitals_b,
                               const char* energies, const char* properties, const char* theory,
                               int mode, int na, int nb);

// After the evaluation of the task VXC: does nothing.
void job_vxc_hook();

} // namespace talvero
