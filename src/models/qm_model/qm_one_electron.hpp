// The one-electron QM model: the Fock matrix is the core matrix itself, so
// one diagonalisation per spin gives orbitals, energies and densities.
#pragma once

namespace talvero {

struct qm_one_electron_args {
  double shift = 1e-8;               // level shift of the start's unoccupied space
  double* energy = nullptr;          // in/out: the occupied orbital energies are added
  double* orbitals = nullptr;        // out: nb x nb per spin, one orbital per column
  double* orbital_energies = nullptr;  // out: nb per spin, ascending
  double* density = nullptr;         // out: packed total density
  double* spin_density = nullptr;    // out: packed spin density
  const double* core = nullptr;      // packed core matrix H
  const double* start = nullptr;     // start orbitals in the layout of `orbitals`, or null
  int na = 0;
  int nb_electrons = 0;
  int nb = 0;                        // basis size
  int closed = 1;                    // 1: one orbital set
};

// Closed: min(Na, Nb) doubly and |Na - Nb| singly occupied orbitals of one
// set; open: Na alpha and Nb beta orbitals of two sets. The start orbitals
// only order levels that are degenerate in H.
void qm_one_electron_solution(const qm_one_electron_args& a);

} // namespace talvero
