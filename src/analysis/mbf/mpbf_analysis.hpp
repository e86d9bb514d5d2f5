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

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct mbf_mpbf_args {
  record_name<double> fock_a, fock_b; // final packed Fock matrices, or none
  record_name<double> overlap;        // packed AO overlap
  record_name<double> moments;        // the x, y, z first-moment matrices first
  record_name<double> Ca, Cb, ea, eb;
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<ecp_atom_rec> ecp;      // or none
  int* Nc = nullptr;                  // outputs or null
  int* No = nullptr;
  int na = 0, nb = 0;
  int closed = 0; // one set of orbitals: Cb and eb are not read
};

void mbf_mpbf_analysis(const mbf_mpbf_args& a);

} // namespace talvero
