// Assembly of analytic nuclear gradients of SCF energies from the densities
// the SCF left in named records: nuclear repulsion, the one-electron terms
// (overlap traced with the energy-weighted density, kinetic energy, nuclear
// attraction), the homogeneous-field term and, for Hartree-Fock, the
// four-centre two-electron term. The gradient is 3N doubles, atom-major
// (x, y, z of atom 1, then atom 2 ...), hartree/bohr; it lives on the
// master, which reads and writes every record. All calls are collective.
//
// The energy-weighted density record holds -sum_s D_s F_s D_s (the sign the
// SCF writes), so that its trace with the overlap derivative is the overlap
// term itself.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/grid_record.hpp"

namespace talvero {

// Writes to `out` the nuclear repulsion (with_repulsion != 0, else zero),
// overlap (traced with W), kinetic, nuclear-attraction (with_attraction !=
// 0) and field terms. field: 3 doubles, read on the master only; a zero
// field adds nothing. ecp: the potential record (effective core potentials
// or kinetic-energy corrections) or null. relativistic != 0 selects the
// scalar-relativistic (summed) integral family. Timer "One-Electron
// Gradient".
void scf_grad_one_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp,
                           record_name<double> D, record_name<double> W, record_name<double> out, double cut,
                           const double* field, int with_repulsion, int with_attraction,
                           int relativistic);

// The full Hartree-Fock gradient into `out`: one-electron terms with P =
// 2 Da (closed != 0) or Da + Db, then the two-electron term from the
// shell-pair estimates "QNN" (timer "Two-Electron Gradient"). With
// state > 0 the gradient of that CI-singles state: slot state - 1 of the
// relaxed difference densities DaN (DbN) and energy-weighted densities
// WaCIS (WbCIS) joins P and W (closed shell: one spin's, counted twice),
// and the two-electron term adds the state's difference and transition
// densities DaT (DbT). The names are ignored when state is 0.
void scf_grad_hf(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp, record_name<double> Da,
                 record_name<double> Db, record_name<double> W, double cut, record_name<double> DaN, record_name<double> DbN,
                 record_name<double> WaCIS, record_name<double> WbCIS, record_name<double> DaT, record_name<double> DbT,
                 record_name<double> out, const double* field, int state, int closed);

// gradient (3N record) += sum_k Tr(w_k d<r_k>/dX), w_x, w_y, w_z the three
// packed matrices of the record wxyz; a null wxyz leaves the gradient
// record untouched. relativistic != 0: the dipole matrices of the
// scalar-relativistic (summed) functions. Timer "One-Electron 2nd
// Derivatives".
void scf_grad_add_field_overlap(const char* molecule, const char* basis, const char* wxyz,
                                const char* gradient, double cut, int relativistic = 0);

// Record names of the fitted-density gradient assemblers: the densities and
// energy-weighted density, the fit coefficients and fitted potentials, the
// reference density of the grid partition and the gradient written.
struct scf_grad_dft_records {
  record_name<molecule_rec> molecule{};
  record_name<ecp_atom_rec> ecp{};
  record_name<basis_rec> basis{};
  record_name<basis_rec> fit_basis{};
  record_name<grid_rec> grid{};
  record_name<double> out{};
  record_name<double> W{};
  record_name<double> Da{};
  record_name<double> Db{};
  record_name<double> da{};
  record_name<double> db{};
  record_name<double> fa{};
  record_name<double> fb{};
  record_name<double> atomic_d{};
};

// Gradient of the open-shell singlet DFT energy 2 E_0 - E_1 into out. The
// two determinants are two components of every record: Da and Db hold two
// packed spin densities each (determinant 0, then 1), da the fit
// coefficients and fa the fitted potentials of alpha 0, alpha 1, beta 0,
// beta 1 (db and fb are not read); W is the model's energy-weighted density.
// The fit terms are those of the exact metric inverse (invert 0 or 1, or no
// shift). "D" receives the total density.
void scf_grad_open_singlet(const scf_grad_dft_records& r, double cut,
                           const functional_rec& functional);

// Gradient of a TDDFT excited state into out, from the records the TDDFT
// gradient stage leaves: Da (Db) hold per spin the relaxed state's density,
// the reference density and the transition density; da (db) the fit
// coefficients of the reference, the relaxed difference and the transition
// density; fa (fb) the matching fitted potentials and, fourth, the
// second-order exchange-correlation vector; W the state's energy-weighted
// density. restricted != 0: one spin (Db, db, fb are not read). The relaxed
// dipole moment goes to the record `dipole` (null: not written); `field`
// names the record of the homogeneous field (null or missing: none).
// relativistic != 0 selects the scalar-relativistic integral families.
// refine: the factored fit metric and the solve that made the fit vectors;
// the shifted and refined solve (invert >= 2, shift > 0) adds its own
// metric terms (none without a metric record).
struct scf_fit_solve_terms {
  const char* metric = nullptr; // factored metric record ("invA")
  int invert = 0;
  double shift = 0.0;
};
void scf_grad_excited_dft(const scf_grad_dft_records& r, double cut, const char* dipole,
                          const char* field, const functional_rec& functional, int relativistic,
                          int restricted, const scf_fit_solve_terms& refine = {});

// Gradient of the Dirac-Coulomb DFT energy (large- and small-component
// densities) into "Gradient", from the records the Dirac-Coulomb SCF leaves
// (scf/relativistic/dirac_dft_scf.hpp).
void scf_grad_dirac_dft(const scf_data_rec& scf, const functional_rec& functional);

} // namespace talvero
