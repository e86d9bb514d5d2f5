// CIS-DFT excited states of a closed-shell Kohn-Sham reference: each state
// is an amplitude vector over occupied-virtual pairs whose energy is the
// density-functional energy of densities built from it, 2 E(alpha-excited)
// - E(triplet), made stationary by DIIS-accelerated preconditioned steps.
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

// Record names: molecule, orbital basis, fit basis, grid, orbitals and
// their energies, one-electron Hamiltonian, factored fit metric and grid
// weights.
struct cis_dft_records {
  const char* molecule;
  const char* basis;
  const char* fit_basis;
  const char* grid;
  const char* orbitals;
  const char* energies;
  const char* hamiltonian;
  const char* metric_factor;
  const char* weights;
};

struct cis_dft_settings {
  double threshold;  // largest residual norm accepted
  functional_rec functional;
  double base;       // constant energy added to every state energy
  double ground;     // ground-state energy the excitation energies refer to
  double cut;        // integral screening of the Coulomb fit steps
  int states, nocc, norb, iterations;
  int invert = 0;    // fit-metric layout and shift as the SCF stored them
  double shift = 0.0;
};

// Collective. Creates and frees the "cis." work records, prints the
// iterations and " state %2d: E = %15.8lf, DE = %11.8lf" lines; E (master,
// states doubles) receives the state energies in ascending order: the
// lowest `states` of the states followed from unit vectors at the smallest
// orbital-energy differences, `states` and a margin above them
// (corr_singles_followed_roots), over the orbitals with each degenerate
// set turned along the basis functions (an orientation that does not
// change with the process count). Needs 1 <= states <= nocc*(norb - nocc).
// States that end at the iteration limit stop the run with status 1 and no
// result.
void scf_cis_dft_states(const cis_dft_records& names, const cis_dft_settings& s, double* E);

} // namespace talvero
