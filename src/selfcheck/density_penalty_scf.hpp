// An SCF check whose Fock matrix pulls the orbitals towards a reference
// density: F = H0 + (1 - 1/N) J[D0] + J[lambda (D - D0)], N = 2a electrons,
// J the Coulomb matrix from stored two-electron integrals. One line per
// iteration: number, E = Tr(lambda (D - D0) J), its change, the largest
// orbital-gradient element and the step size.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// Record names of the density-penalty SCF check (the master's records).
struct density_penalty_records {
  record_name<double> H0;        // packed one-electron Hamiltonian
  record_name<mixed_layout> integrals; // stored two-electron integral record
  record_name<double> D0;        // packed reference density (C C^T convention)
  record_name<double> F;         // written: packed Fock matrix
  record_name<double> Cmo;       // n x n orbitals, first a occupied (read, written)
  record_name<double> e;         // written: n orbital energies
};

// Collective. Iterates at most count passes; converged when the largest
// orbital-gradient element is below threshold, after which one canonical
// pass follows. F, Cmo and e end with the last Fock matrix and the orbitals
// and energies of the last pass.
void test_density_penalty_scf(const density_penalty_records& r, double lambda, double threshold,
                              int a, int n, int count);

} // namespace talvero
