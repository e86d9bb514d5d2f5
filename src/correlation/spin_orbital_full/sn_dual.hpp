// CCD&MP2 and CCSD&MP2 of the full-spin-basis family: the virtual spin
// orbitals that lie most within the span of a second basis (Nw = m - nc - No
// of them, the "leading" virtuals) get the coupled-cluster terms, every
// doubles excitation gets the first-order (MP2) terms, and both parts are
// solved as one amplitude vector. With the second basis equal to the main
// one the methods are plain spin-orbital CCD and CCSD.
#pragma once

#include "correlation/spin_orbital_full/sn_records.hpp"

namespace talvero {

// What the drivers of the family receive: the record set, the nuclear
// repulsion and the spin-orbital counts n, m, nc and No.
struct so_nn_method_inputs {
  so_nn_record_set r;
  double e_nuc = 0.0;
  int n = 0, m = 0, nc = 0, No = 0;
};

// The virtual orbitals rotated so that the first Nw lie most within the span
// of the second basis, each group canonical among itself.
struct so_split_inputs {
  double* Cv = nullptr;         // out: n x Nv, the split virtual orbitals
  const double* Cno = nullptr;  // n x n spin orbitals (virtuals the last Nv columns)
  const double* F = nullptr;    // n x n Fock matrix in the spin basis
  const double* Snm = nullptr;  // n x m overlap with the second basis
  const double* Smm = nullptr;  // m x m overlap of the second basis
  int n = 0, m = 0, k = 0;      // k = nc + No
};

// Combinations of the second basis whose overlap eigenvalue falls below
// this are dropped as linearly dependent.
inline constexpr double so_second_basis_dependence = 1e-7;

// Returns Nw = (number of independent second-basis combinations) - k; a
// count outside 0 .. n - k stops the run with a message.
int so_split_virtual_space(const so_split_inputs& s);

// What a driver of the family hands back: the total energy of its last
// pass and whether its final iteration reached the threshold.
struct so_nn_result {
  double energy = 0.0;
  bool converged = false;
};

// The two drivers: print " E0=", the phase-1 (MP2) and phase-2 iteration
// lines, and return the total energy E0 + the correlation energy of the
// last pass (the CCSD&MP2 singles energy sum Fwo T1 included) and whether
// phase 2 converged.
so_nn_result so_run_ccd_mp2(const so_nn_method_inputs& a);
so_nn_result so_run_ccsd_mp2(const so_nn_method_inputs& a);

} // namespace talvero
