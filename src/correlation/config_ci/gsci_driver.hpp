// Spin-orbital CI driver: integrals over the correlated orbitals of the
// frozen core, their spin-orbital expansion, the class tables and lists,
// the Davidson states, the CI vector listing, and the contracted fit of
// every state with its remainder.
#pragma once

#include <vector>

namespace talvero {

struct corr_gsci_args {
  const char* integrals = nullptr; // every process's stored AO integral record
  double e_nuc = 0.0;
  int Ncore = 0;      // frozen core orbitals
  double eps = 1e-6;  // residual-norm threshold
  int Nd = 0;         // doubly occupied correlated orbitals below the active space
  int Nact = 0;       // active orbitals
  int na = 0, nb = 0; // active electrons (only the sum counts)
  int n = 0;          // basis functions
  int nstates = 1;
};

// Collective. Reads "H" and "Ca". Returns on the master the state energies
// (E0 included); every record it makes is freed before it returns.
std::vector<double> corr_gsci_driver(const corr_gsci_args& a);

} // namespace talvero
