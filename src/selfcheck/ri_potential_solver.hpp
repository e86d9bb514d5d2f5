// A check of the fit-space potential: searches for the local potential
// sum_P x_P (mn|P) whose lowest h doubly occupied orbitals reproduce the fit
// of a reference density, by Gauss-Newton steps with the static response of
// the fit space, the fitted charge held at 2h - 1.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// Record names (the master's records; the three-index pair on every
// process).
struct ri_potential_records {
  record_name<double> S;              // packed o x o overlap
  record_name<double> H0;             // packed o x o one-electron Hamiltonian
  record_name<mixed_layout> layout;   // sparse three-index layout
  record_name<double> values;         // sparse three-index values
  record_name<double> Vinv;           // packed t x t inverse Coulomb metric
  record_name<double> q;              // t fit-function charges
  record_name<double> Cmo;            // written: o x o orbitals
  record_name<double> e;              // written: o orbital energies
  record_name<double> D0;             // packed reference density
  record_name<double> F;              // allocated here and freed: potential plus H0
  record_name<double> x;              // written: t potential coefficients
};

// Collective. At most 32 iterations; ends when the step is 1e-6 or
// shorter. x holds the last accepted coefficients, Cmo and e the orbitals of
// the last iteration.
void test_ri_potential_solver(const ri_potential_records& r, int h, int o, int t);

} // namespace talvero
