// One in-core correlated calculation on a converged closed-shell SCF: the
// record set over the active orbitals, the integral blocks, the method
// dispatcher, and the release of every record of the run.
#pragma once

#include "runtime/record_name.hpp"

#include <functional>
#include <string_view>

namespace talvero {

struct icc_run_args {
  record_name<double> orbitals;         // "Ca": nbasis columns of nbasis
  record_name<double> orbital_energies; // "ea": nbasis doubles (PT4SDQ_V only)
  record_name<double> fock_j;           // packed H + J of the SCF "FJ" (PT4SDQ_V only)
  record_name<double> overlap;          // packed AO overlap "S"
  record_name<double> fock;             // packed AO Fock matrix "Fa"
  record_name<double> dipoles;          // packed moment matrices "Sxyz", or none
  const char* ao_integrals = nullptr;   // stored AO two-electron integrals
  std::string_view word;                // the method word (theory word less "R_")
  int natoms = 0, nbasis = 0, ncore = 0;
  int nocc = 0;                         // doubly occupied orbitals above the core
  int nstate = 0, state = 0;            // the two values of the control key `state`
  // Prints the atom populations of count orbital columns from first of an
  // orbital record (the words on localised orbitals show those of the
  // localised occupied orbitals).
  std::function<void(record_name<double> orbitals, int first, int count)> populations;
};

// Returns the energy of the selected solver (the correlation energy of the
// ground-state methods, the excitation energy of CI singles). The words
// ending "_L" work on Boys-localised occupied and virtual orbitals (a copy of
// the orbitals; the caller's record is not changed). PT4SDQ_V works on
// copies of the orbitals and orbital energies whose virtual parts are
// rotated into the eigenvectors of fock_j within the virtual space (the
// caller's records are not changed either). One process only; a method
// word of no solver stops the run with a message. The store holds the
// same records afterwards as before.
double icc_run(const icc_run_args& a);

} // namespace talvero
