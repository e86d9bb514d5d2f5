// Stage routines between the record-based SCF and the collective Coulomb,
// exact-exchange and exchange-correlation integral routines: each loads
// "Molecule" and "Basis" (the exchange-correlation stage the names it is
// given), reads its inputs and the target's contents on the master, runs the
// routine on every process, writes the target back on the master and, for
// the derivative stages, prints its timer line. Packed matrices hold n(n+1)/2
// doubles; k-matrix records hold them one after another; gradients 3N
// doubles; derivative-matrix records 3N packed matrices (matrix 3 atom + c).
// All are collective; record names matter on the master only.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// target := the Coulomb matrices J[D] of the k densities.
void scf_stage_coulomb_matrices(const char* target, const char* density, int k, double cut);
// gradient += the nuclear gradient of 1/2 D.J[D]. "Coulomb-type Gradient".
void scf_stage_coulomb_gradient(const char* gradient, const char* density, double cut);
// Hessian (packed 3N x 3N) += the second nuclear derivatives of 1/2 D.J[D]
// at fixed density. "Coulomb-type 2nd Derivatives".
void scf_stage_coulomb_hessian(const char* hessian, const char* density, double cut);
// target += dJ[D]/dX at fixed density. "Coulomb-type 1st Derivatives".
void scf_stage_coulomb_deriv_matrices(const char* target, const char* density, double cut);
// The gradient stage into "G_tmp" and the one-matrix Coulomb stage into
// "H_tmp", for the finite-difference checks.
void scf_stage_coulomb_gradient_tmp(const char* density, double cut);
void scf_stage_coulomb_matrix_tmp(const char* density, double cut);

// Exact-exchange settings shared by the exchange stages: the shell-pair
// estimate record and the (atom, L) unit-pair owner table record, the
// scale, the integral cut, the operator parameters (3 doubles or null for
// 1/r) and the restricted flag (one density, "a", for both spins).
struct scf_exchange_stage {
  const char* estimates = nullptr;
  const char* owners = nullptr;
  double scale = 1.0;
  double cut = 0.0;
  const double* op = nullptr;
  int restricted = 1;
  // Coulomb terms from the same integrals. Matrix stages: also add coulomb
  // times the Coulomb matrix of the total density (restricted: of each
  // density itself). Second-derivative stage: nonzero adds the Coulomb
  // second derivatives (the density a the alpha one), scale applying to both.
  double coulomb = 0.0;
};

// targets := scale K[D] (or += with add != 0) for the k densities of
// density a (and b when unrestricted). With estimate != 0 the estimates and
// the owner table are computed ("integral estimates") and written, else
// read. With coulomb_target (k = 1, add = 0, x.coulomb = 0) the same
// integrals also give the Coulomb matrix J of the total density (restricted:
// twice density a), unscaled, into that record.
void scf_stage_exchange_matrices(const char* target_a, const char* target_b,
                                 const char* density_a, const char* density_b,
                                 const scf_exchange_stage& x, int estimate, int k, int add,
                                 const char* coulomb_target = nullptr);
// Computes and writes the shell-pair estimates and the owner table of the
// exchange settings ("integral estimates"), without an exchange matrix.
void scf_stage_exchange_estimates(const scf_exchange_stage& x);
// gradient += scale times the exact-exchange gradient of density a (and b
// when unrestricted), with the stored owner table. "Two-Electron Gradient".
void scf_stage_exchange_gradient(const char* gradient, const char* density_a,
                                 const char* density_b, const scf_exchange_stage& x);
// targets += scale dK[D]/dX for every coordinate (3N matrices per spin).
// "Two-Electron 1st Derivatives".
void scf_stage_exchange_deriv_matrices(const char* target_a, const char* target_b,
                                       const char* density_a, const char* density_b,
                                       const scf_exchange_stage& x);
// Hessian (packed 3N x 3N) += scale times the second nuclear derivatives
// of the exact-exchange energy of density a (and b when unrestricted) at
// fixed densities, with the stored owner table. "Two-Electron 2nd
// Derivatives".
void scf_stage_exchange_hessian(const char* hessian, const char* density_a,
                                const char* density_b, const scf_exchange_stage& x);

// Records and settings shared by the exchange-correlation stages: the
// molecule, basis and grid records, the functional and the restricted flag
// (closed shell: density a for both spins; b is never read or written).
struct scf_xc_stage {
  record_name<molecule_rec> molecule{};
  record_name<basis_rec> basis{};
  record_name<grid_rec> grid{};
  functional_rec functional{};
  int restricted = 1;
};

// Weight records and flags of the potential stage: construct != 0 rebuilds
// the grid adaptively for the densities and stores it (" grid:" lines);
// with new_weights != 0 the weights of the second point set (when a record
// is named) and of the main set are computed and written, else the main
// weights are read from their record.
struct scf_xc_weights {
  const char* main = nullptr;
  const char* second = nullptr;
  int construct = 0;
  int new_weights = 0;
};

// targets := the XC potential matrices of the densities; exchange and
// correlation energies into *ex and *ec (master).
void scf_stage_xc_potential(const char* target_a, const char* target_b, const char* density_a,
                            const char* density_b, const scf_xc_stage& s,
                            const scf_xc_weights& w, double* ex, double* ec);
// targets += the response of the XC potential at the densities to each of
// the k perturbed densities (k packed matrices per spin), with the stored
// main weights.
void scf_stage_xc_response(record_name<double> target_a, record_name<double> target_b, record_name<double> perturbed_a,
                           record_name<double> perturbed_b, record_name<double> density_a, record_name<double> density_b,
                           const scf_xc_stage& s, record_name<double> weights, int k);

// gradient += the exchange-correlation gradient of the densities (closed
// shell: density a for both spins) on the grid. "Ex. - Corr.  Gradient".
void scf_stage_xc_gradient(record_name<double> gradient, record_name<double> density_a, record_name<double> density_b,
                           record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<grid_rec> grid,
                           functional_rec functional, int restricted);
// Hessian += the XC second derivatives of the densities held fixed, the
// grid points and partition weights moving with the atoms (first 3N(3N+1)/2
// packed elements of the record). "Ex. - Corr.  2nd Derivatives".
void scf_stage_xc_hessian(const char* hessian, const char* density_a, const char* density_b,
                          const scf_xc_stage& s);
// targets += dF_xc/dX at fixed densities for every coordinate (3N packed
// matrices per spin), the partition weights and points moving with the
// atoms. "Ex. - Corr.  1st Derivatives".
void scf_stage_xc_deriv_matrices(const char* target_a, const char* target_b,
                                 const char* density_a, const char* density_b,
                                 const scf_xc_stage& s);

} // namespace talvero
