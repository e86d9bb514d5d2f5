// Configuration-class CI driver: orbital spaces and classes, the frozen-core
// operator and the integrals over the correlated orbitals, one of the
// solvers (stored element list, or Davidson over sigma vectors), and the
// state report.
#pragma once

#include <vector>

namespace talvero {

struct mcscf_gci_args {
  const char* integrals = nullptr; // every process's stored AO integral record
  double e_nuc = 0.0;
  int Nc = 0;         // frozen core orbitals
  double eps = 1e-6;  // residual-norm threshold
  int No = 0, Nf = 0; // inactive occupied and active orbitals
  int Na = 0, Nb = 0; // active electrons
  int N = 0;          // orbitals (basis functions)
  int M = 1;          // states
  int b = 0;          // solver: 1 stored list, 0 sigma vectors, -1 contracted
  int c = 4;          // class selector (excitation level)
};

// Collective. Returns on the master the M state energies (core energy
// included); every record it makes is freed before it returns.
std::vector<double> mcscf_gci_driver(const mcscf_gci_args& a);

} // namespace talvero
