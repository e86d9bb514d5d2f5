// The MPBF analysis of a converged SCF: every atom receives its core and
// valence functions, first as optimised shell contractions of its own
// shells, then relaxed into general combinations of all of the atom's AO
// functions (polarised functions) that minimise the sum of the occupied
// orbital energies of the SCF Fock matrix solved in their span, held close
// to complete spherical shells by the shell-structure penalty. The
// polarised functions are ordered by their core character, projected onto
// the SCF orbitals, orthonormalised, localised by their bond dipoles and
// aligned with the atoms; energies, populations and bond orders of every
// stage are printed and the final Fock matrices stored. Collective.
#pragma once

#include "analysis/mbf/free_atoms.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct mbf_mpbf_args : mbf_scf_inputs {
  record_name<double> fock_a, fock_b; // final packed Fock matrices, or none
  record_name<double> moments;        // the x, y, z first-moment matrices first
  int* Nc = nullptr;                  // outputs or null
  int* No = nullptr;
};

void mbf_mpbf_analysis(const mbf_mpbf_args& a);

} // namespace talvero
