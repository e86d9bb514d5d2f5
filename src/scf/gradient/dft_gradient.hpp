// Analytic nuclear gradient of the fitted-density Kohn-Sham energy.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/grid_record.hpp"

namespace talvero {

// Record names of the gradient's inputs and its result.
struct scf_dft_gradient_records {
  record_name<molecule_rec> Molecule;
  record_name<basis_rec> Basis;
  record_name<basis_rec> Basis2{};
  record_name<ecp_atom_rec> ECP; // null: none
  record_name<grid_rec> Grid{};
  record_name<double> Gradient{};
  record_name<double> Da{};
  record_name<double> Db{};
  record_name<double> D{};
  record_name<double> W{}; // -sum_s D_s F_s D_s
  record_name<double> da{}; // fit coefficients of the spin densities
  record_name<double> db{};
  record_name<double> fa{}; // fitted Kohn-Sham potentials: total fit plus the XC potential of the spin
  record_name<double> fb{};
  record_name<double> atomic_d{};
  record_name<double> invA{}; // factored fit metric of the SCF
  int orbital_c6 = 1; // 0: a nonlocal C6 term whose gradient the caller adds
};

// Collective; writes the 3N gradient (hartree/bohr, atom-major) of the
// converged SCF of the same geometry to records.Gradient: the one-electron
// and field terms, the fitted Coulomb terms (three-centre with the fitted
// potentials, two-centre metric terms, including those of the shifted and
// refined metric solve of invert >= 2), and the exchange-correlation term
// on the grid with the derivatives of the partition weights. Timers
// "One-Electron Gradient", "Coulomb-type Gradient", "Ex. - Corr.  Gradient".
// four != 0: the scalar-relativistic one-electron and fitted Coulomb
// derivatives.
void scf_dft_gradient(const scf_dft_gradient_records& records, double thr,
                      const scf_data_rec& scf, const functional_rec& functional,
                      const double* field, int four);

} // namespace talvero
