// The MBF projection analysis of a converged SCF: per atom and angular
// momentum, atomic functions from the atom's own shells (free-atom or
// density-derived, optionally optimised), the core and valence ones kept as
// molecular basis functions (MBFs), adapted to the occupied orbitals,
// orthonormalised, localised by their bond dipoles and aligned with the
// atomic functions; with the energies, populations, multipoles and bond
// orders in every stage. Collective.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct mbf_projection_args {
  record_name<double> coef_a, coef_b; // final MBF coefficients (N x M) or none
  record_name<double> fock_a, fock_b; // final MBF-basis Fock matrices or none
  record_name<double> bonds;          // bond orders (K(K-1)/2) or none
  record_name<double> overlap;        // packed AO overlap
  double vmix = 0.0;                  // virtual mixing weight of the span completion
  double w = 0.0;                     // weight of the free-atom energy term
  record_name<double> moments;        // 3 (level 1) or 9 packed moment matrices
  record_name<double> Ca, Cb, ea, eb;
  record_name<double> oa, ob;         // occupation numbers or none
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<ecp_atom_rec> ecp;      // or none
  int* Nc = nullptr;
  int* No = nullptr;
  int na = 0, nb = 0;
  int closed = 0;
  int mode = 1;       // 0, -1, -2 (read "$at_c") or 1 (optimised contractions)
  int level = 1;      // multipole level
  int print = 0;      // matrix listings
  double* populations = nullptr; // per-atom electron populations of the final basis (K) or none
};

void mbf_projection_analysis(const mbf_projection_args& a);

} // namespace talvero
