// Model potentials: FREP, H0 and the 6-12 pair potential.
#pragma once

namespace talvero {

// Arguments are record names; mode 0 energy, 1 gradient, 2 Hessian.
void job_frep_theory(const char* energy, const char* gradient, const char* hessian,
                     const char* molecule, const char* parameters, int mode);
void job_h0_theory(const char* energy, const char* gradient, const char* hessian,
                   const char* molecule);
void job_pair_potential_6_12(const char* energy, const char* gradient, const char* molecule,
                             int mode);

} // namespace talvero
