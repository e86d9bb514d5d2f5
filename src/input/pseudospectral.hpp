// Pseudospectral theory words (prefix PS_).
#pragma once

namespace talvero {

// Collective; print is the print option list, four the Hamiltonian code.
void job_ps_theory(const char* theory, const char* print, int four, int mode);

} // namespace talvero
