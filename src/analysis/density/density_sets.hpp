// Energy terms and derivative matrices of model energies built from linear
// combinations of stored density matrices (the excited-state models that mix
// ground- and excited-state densities). Coulomb through the density fit,
// exchange-correlation on the grid with the fitted densities.
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

// Record names: molecule, orbital basis, fit basis, grid, the output record
// of the Nd derivative matrices, the Nd stored packed densities, the packed
// one-electron Hamiltonian, the factored Coulomb metric of the fit basis and the
// weights of the grid's first point set.
struct density_set_records {
  const char* molecule;
  const char* basis;
  const char* fit_basis;
  const char* grid;
  const char* output;
  const char* densities;
  const char* hamiltonian;
  const char* metric_factor;
  const char* weights;
};

// What defines the model energies. P (Nd x 2Ns, column-major): column 2j
// mixes the alpha density of set j, column 2j+1 its beta density. Q (Ns x
// Ne, column-major): model energy i = base + sum_j Q(j, i) E(set j).
struct density_set_model {
  const double* P;
  const double* Q;
  double base;
  double threshold;  // integral screening of the Coulomb fit steps
  functional_rec functional;
  int Nd, Ns, Ne;
  // How the metric factor was stored and is solved with, as the SCF keeps
  // it (scf/ri/fit_solver.hpp): the layout code `invert` and the shift.
  int invert = 0;
  double shift = 0.0;
};

// Results on the master: E (Ne model energies), Eh, EJ, Ex, Ec (Ns each).
struct density_set_results {
  double* E;
  double* Eh;
  double* EJ;
  double* Ex;
  double* Ec;
};

// Collective (P and Q read on the master). Prints the rows "E(h):", "EJ:",
// "E(h+J):", "Ex:", "Ec:" and "E(h+J+xc):" and writes to the output record,
// for every stored density k, F_k = dE/dD_k of the summed model energies
// (the Nd packed matrices one after another).
void prop_density_set_energies(const density_set_records& names, const density_set_model& model,
                               const density_set_results& out);

} // namespace talvero
