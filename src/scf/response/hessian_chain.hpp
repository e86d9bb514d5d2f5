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

#include <cstdint>

namespace talvero {

// Names of every record the chain reads or writes.
struct scf_hessian_records {
  const char* molecule;
  const char* basis;
  const char* fit_basis;
  const char* ecp; // null: none
  const char* grid;
  const char* hessian;
  const char* dipole_deriv; // 3N x 3: row i holds H(3N + k, i), k = x, y, z
  const char* polariz;      // packed field block: xx, yx, yy, zx, zy, zz
  // Converged SCF.
  const char* Ca;
  const char* Cb;
  const char* ea;
  const char* eb;
  const char* Da;
  const char* Db;
  const char* D;
  const char* W;
  const char* da;
  const char* db;
  const char* fa;
  const char* fb;
  const char* atomic_d;
  const char* invA;
  // Response records.
  const char* S1;
  const char* W1;
  const char* X;
  const char* Y;
  const char* leX;
  const char* leAX;
  const char* Ca1;
  const char* Cb1;
  const char* F1Ca;
  const char* F1Cb;
  const char* da1;
  const char* db1;
  const char* fa1;
  const char* fb1;
  const char* faa;
  const char* fbb;
  const char* fab;
  // Two-electron model: 0 the fitted Coulomb and exchange-correlation terms
  // above; 1 Hartree-Fock over four-centre integrals (Coulomb of D, exact
  // exchange of Da, Db), with the exchange screening records and the work
  // records of the two-electron derivative and response matrices (Fax, Fbx)
  // and of the first-order densities (Dax, Dbx).
  int hartree_fock;
  const char* estimates;
  const char* owners;
  const char* Fax;
  const char* Fbx;
  const char* Dax;
  const char* Dbx;
  // The stored four-centre integral record of every process (null: the
  // response matrices come from integrals recomputed per build).
  const char* eri;
  // Four-centre Kohn-Sham (with hartree_fock set, integral-direct): the
  // fraction of exact exchange and its operator parameters (null: 1/r),
  // and the functional whose exchange-correlation terms are integrated on
  // the grid with the stored weights of the main point set (null: none).
  double exchange_fraction = 1.0;
  const double* exchange_op = nullptr;
  const functional_rec* functional = nullptr;
  const char* grid_weights = nullptr;
};

// The standard names of the SCF and response records, with the given
// core-potential record (or null) and result records.
scf_hessian_records scf_hessian_default_records(const char* ecp, const char* hessian,
                                                const char* dipole_deriv, const char* polariz);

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
void scf_hessian_assemble(const char* hessian, const char* dipole_deriv, const char* polariz,
                          const char* X, const char* Y, const scf_hessian_sizes& sizes);

// The response-term addition itself on the master's packed npert x npert
// matrix H (other processes: null): distributed != 0 spreads the dot
// products over the processes, else the master forms them alone. Both give
// the same sums. Collective.
void scf_hessian_add_response(double* H, const char* X, const char* Y, std::int64_t L, int npert,
                              int closed, std::int64_t u, int distributed);

} // namespace talvero
