// Analytic second derivatives of the fitted-density SCF/DFT energy for the
// 3N nuclear coordinates and the three field components at once (npert =
// 3N + 3 perturbations, nuclear p = 3A + k, field 3N + k): the set-up with
// the density-fixed terms, the first-order Fock and overlap quantities in
// the occupied-orbital basis, and the assembly of the response terms after
// the coupled-perturbed solve (scf/response/cpks_solver.hpp).
//
// Layouts: the second-derivative record is the packed lower triangle of the
// npert x npert matrix (scf/response/hessian_one_electron.hpp). Closed shell
// (`restrict` set and Na == Nb) keeps alpha blocks only, otherwise every
// per-perturbation quantity is an alpha block followed by a beta block:
//   "Y", "X": nva x Na (virtual index fastest) per spin, Lvo doubles;
//   "S1", "W1": the occupied-occupied blocks, packed, Loo doubles.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/grid_record.hpp"

#include <cstdint>

namespace talvero {

// Names of every record the chain reads or writes.
struct scf_hessian_records {
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<basis_rec> fit_basis;
  record_name<ecp_atom_rec> ecp; // null: none
  record_name<grid_rec> grid{};
  record_name<double> hessian;
  record_name<double> dipole_deriv; // 3N x 3: row i holds H(3N + k, i), k = x, y, z
  record_name<double> polariz;      // packed field block: xx, yx, yy, zx, zy, zz
  // Converged SCF.
  record_name<double> Ca{};
  record_name<double> Cb{};
  record_name<double> ea{};
  record_name<double> eb{};
  record_name<double> Da{};
  record_name<double> Db{};
  record_name<double> D{};
  record_name<double> W{};
  record_name<double> da{};
  record_name<double> db{};
  record_name<double> fa{};
  record_name<double> fb{};
  record_name<double> atomic_d{};
  record_name<double> invA{};
  // Response records.
  record_name<double> S1{};
  record_name<double> W1{};
  record_name<double> X;
  record_name<double> Y{};
  record_name<double> leX{};
  record_name<double> leAX{};
  record_name<double> Ca1{};
  record_name<double> Cb1{};
  record_name<double> F1Ca{};
  record_name<double> F1Cb{};
  record_name<double> da1{};
  record_name<double> db1{};
  record_name<double> fa1{};
  record_name<double> fb1{};
  record_name<double> faa{};
  record_name<double> fbb{};
  record_name<double> fab{};
  // Two-electron model: 0 the fitted Coulomb and exchange-correlation terms
  // above; 1 Hartree-Fock over four-centre integrals (Coulomb of D, exact
  // exchange of Da, Db), with the exchange screening records and the work
  // records of the two-electron derivative and response matrices (Fax, Fbx)
  // and of the first-order densities (Dax, Dbx).
  int hartree_fock;
  record_name<mixed_layout> estimates{};
  record_name<int> owners{};
  record_name<double> Fax;
  record_name<double> Fbx;
  record_name<double> Dax;
  record_name<double> Dbx;
  // The stored four-centre integral record of every process (null: the
  // response matrices come from integrals recomputed per build).
  record_name<mixed_layout> eri{};
  // Four-centre Kohn-Sham (with hartree_fock set, integral-direct): the
  // fraction of exact exchange and its operator parameters (null: 1/r),
  // and the functional whose exchange-correlation terms are integrated on
  // the grid with the stored weights of the main point set (null: none).
  double exchange_fraction = 1.0;
  const double* exchange_op = nullptr;
  const functional_rec* functional = nullptr;
  record_name<double> grid_weights{};
};

// The standard names of the SCF and response records, with the given
// core-potential record (or null) and result records.
scf_hessian_records scf_hessian_default_records(record_name<ecp_atom_rec> ecp, record_name<double> hessian,
                                                record_name<double> dipole_deriv, record_name<double> polariz);

// Collective. The products F1C_j = G_j C_occ (records F1Ca, F1Cb) of the
// two-electron response G_j to the density change C_occ C1_j^T + C1_j C_occ^T
// of each spin, C1_j slot j of Ca1 (Cb1), for count slots: the fitted
// Coulomb-plus-XC response or, with hartree_fock set, the four-centre
// Coulomb and exact-exchange response.
void scf_hessian_response_products(const scf_hessian_records& r, const scf_data_rec& scf,
                                   int four, int count);

// Perturbations per batch of the perturbed Fock matrices and of the
// response solver: the `scf_data_rec` value n1 (3 max(2, n1)) for a closed
// shell, half of it otherwise, rounded down to whole atoms (at least 3).
int scf_hessian_batch(const scf_data_rec& scf, int closed);

// Collective. Prints the banner, starts the timer "ANALYTIC SECOND
// DERIVATIVES", writes the density-fixed terms to the second-derivative
// record and allocates the first-order fit records "da1", "db1", "fa1",
// "fb1" (nfit (3N + 3) each) and the fit-space kernels "faa" (and "fbb",
// "fab" when open); the fitted Coulomb and exchange-correlation second
// derivatives fill them.
void scf_hessian_setup(const scf_hessian_records& r, const scf_data_rec& scf,
                       const functional_rec& functional, int four);

// Collective. Allocates and fills "Y" (right-hand sides), "S1", "W1",
// allocates "X", and subtracts the W1.S1 traces from the second-derivative
// record; "S1", "W1" and the batch scratch are freed again.
void scf_hessian_perturbed_fock(const scf_hessian_records& r, const scf_data_rec& scf, int four);

// Sizes of the response assembly.
struct scf_hessian_sizes {
  int restrict_;
  int n3; // 3N
  int na;
  int nb;
  int nbf;
  int batch; // the scf_data_rec value n1
};

// Collective. Adds f (X_p . Y_q + X_q . Y_p) (f = 2 closed, 1 open) to every
// element of the second-derivative record, writes it back with the
// dipole-derivative (3N x 3) and polarisability (6 doubles) records, and
// closes the timer "ANALYTIC SECOND DERIVATIVES". The dot products are
// spread over the processes when every process has the memory, else the
// master forms them alone. A restricted open shell stops the run.
void scf_hessian_assemble(record_name<double> hessian, record_name<double> dipole_deriv, record_name<double> polariz,
                          record_name<double> X, record_name<double> Y, const scf_hessian_sizes& sizes);

// The response-term addition itself on the master's packed npert x npert
// matrix H (other processes: null): distributed != 0 spreads the dot
// products over the processes, else the master forms them alone. Both give
// the same sums. Collective.
void scf_hessian_add_response(double* H, const char* X, const char* Y, std::int64_t L, int npert,
                              int closed, std::int64_t u, int distributed);

} // namespace talvero
