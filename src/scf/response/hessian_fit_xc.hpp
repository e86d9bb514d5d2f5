// Explicit (density-fixed) fitted Coulomb and exchange-correlation second
// derivatives of the fitted-density Kohn-Sham energy, and the first-order
// fit quantities of the nuclear perturbations that the coupled-perturbed
// response needs.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

// Record names, in the order the DFT driver passes them.
struct scf_hess_coulomb_xc_records {
  const char* Molecule;
  const char* Basis;
  const char* Basis2;
  const char* Grid;
  const char* Hessian;  // packed lower triangle of order 3N + 3; the 3N block is added to
  const char* Da;       // packed spin density matrices (closed shell: Da alone)
  const char* Db;
  const char* invA;     // factored fit metric of the SCF
  const char* da;       // fit coefficients of the spin densities
  const char* db;
  const char* fa;       // fitted Kohn-Sham potentials of the SCF
  const char* fb;
  const char* atomic_d; // reference (atomic) density of the density-based partitions
  const char* faa;      // XC kernel over the fit basis: packed (closed: the only one)
  const char* fbb;      // open shell: packed
  const char* fab;      // open shell: full, row = beta function, column = alpha function
  const char* da1;      // first-order fit coefficients, nfit x (3N + 3), first 3N written
  const char* db1;
  const char* fa1;      // first-order fitted potentials, same layout
  const char* fb1;
};

// Collective. Adds to the nuclear block of records.Hessian the fitted
// Coulomb and XC second derivatives with the density matrices held fixed
// and the fit coefficients re-solved (three-centre and metric second
// derivatives, the grid terms with moving points and partition weights,
// and the relaxation of the fit coefficients and potentials), writes the
// kernel records and the first 3N columns of da1, db1, fa1, fb1
// (closed shell: db1 = da1, fb1 = fa1). The kernel and first-order records
// are allocated here when they do not exist. Timers "Coulomb-type 2nd
// Derivatives", "Ex. - Corr.  2nd Derivatives", "Coulomb-type 1st
// Derivatives", "Ex. - Corr.  Response", "Ex. - Corr.  1st Derivatives".
// relativistic != 0 stops the run (no relativistic fitted integrals in this
// version).
void scf_hess_coulomb_xc(const scf_hess_coulomb_xc_records& records, const scf_data_rec& scf,
                         const functional_rec& functional, int relativistic);

} // namespace talvero
