// Energy driver of the QM model for one geometry. Model 0 (the one-electron
// model): reference energy, first-set core matrix, one diagonalisation per
// spin, and the nuclear gradient by the Hellmann-Feynman form
// E0' + tr(D dH/dx) (the orbitals are eigenvectors of H). The DIIS path
// (model 1 with a non-zero driver mode, or driver mode -4 for any other
// model): reference energy, core matrix and the block tensor, then the DIIS
// SCF with fixed or smeared occupations; it gives the energy, orbitals and
// densities but no gradient, dipole or Hessian. Model 1 in driver mode 0,
// models 2 and 3 and model 4 run the orbital
// optimiser (models/qm_scf) for energies, orbitals and (not model 4) the
// dipole and nuclear gradient; model -1 gives the energy and gradient at
// the orbitals of the plain core matrix. Model 0 (without the plain core)
// and models 1 to 3 (model 1 without a second function set) give the
// nuclear Hessian, models 1 to 3 also the dipole derivatives and the
// polarizability; the density and charge models refuse them. A gradient
// asked of model 4 or of the DIIS path is refused, never returned as
// zeros.
#pragma once

#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct qm_energy_args {
  double* energy = nullptr;            // required; set, never added to
  double* gradient = nullptr;          // 3N, or null
  double* dipole = nullptr;            // 3, or null (zero for model 0)
  double* hessian = nullptr;           // packed 3N x 3N, or null
  double* dipole_derivs = nullptr;     // 9N, or null
  double* polarizability = nullptr;    // 6, or null
  double* orbital_energies = nullptr;  // nb per spin, or null
  double* density_out = nullptr;       // packed, per spin, or null
  double* atom_values = nullptr;       // N, or null
  double* bond_orders = nullptr;       // N(N-1)/2, or null
  double* fock_out = nullptr;          // packed, see fock_out_len, or null
  // Packed four-index tau of the two-centre store (DIIS path, reference
  // mode) and of the one-centre store (DIIS path), asked for by a positive
  // length: P(P+1)/2 with P = n(n+1)/2 over both sets places the second-set
  // part too, the first set's length (nb in place of n) the first set alone.
  double* coulomb_export = nullptr;
  double* onecentre_export = nullptr;
  long long coulomb_export_len = 0;
  long long onecentre_export_len = 0;
  const double* start_occupations = nullptr;  // DIIS path: nb per spin vector, in [0, 1], or null
  int* status = nullptr;               // DIIS path: 0 converged, 1 not, or null
  const double* start_orbitals = nullptr;  // nb x nb per spin (DIIS path: n x n over both sets), or null
  double* orbitals_out = nullptr;      // nb x nb per spin, or null
  // The whole orbital space (qm_orbital_space_size functions, both sets for
  // the combined-set SCF) per spin: a start taken as it is, preferred to
  // start_orbitals by the self-consistent models, and their orbitals out.
  const double* start_orbitals_all = nullptr;
  double* orbitals_out_all = nullptr;
  const double* coords = nullptr;      // 3N, bohr
  const double* field = nullptr;       // not read by model 0
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  const qmctrl_rec* ctrl = nullptr;
  int natoms = 0;
  int charge = 0;
  int multiplicity = 1;
  int closed = 1;
  int driver_mode = 0;                 // DIIS path: > 0 smeared occupations
  int iterate = 1;                     // 0: one build of the start (DIIS path)
  long long fock_out_len = 0;          // model 0: np (H per spin); DIIS path: the first values
  int density_transform = 0;           // 3: every atom-pair block X of density_out becomes X X^T X
  double smear_width = 0.25;
  double electron_offset = 0.0;
  int print = 0;
};

void qm_energy(const qm_energy_args& a);

// Functions of the orbital space of the set's model for the atoms z: both
// sets for model 1 with a second set, the first set otherwise.
int qm_orbital_space_size(const int* z, const qmdata_rec* q, int natoms);

// Whether the driver gives the nuclear Hessian of the set's model, and the
// polarizability (with the dipole derivatives).
bool qm_has_analytic_hessian(const qmdata_rec* q);
bool qm_has_analytic_polarizability(const qmdata_rec* q);

// The second-set flag of an export of `len` doubles over nb first-set and
// n functions in all: 1 for the length over all n, 0 for that over the
// first set; any other length stops the run with a message naming `what`.
int qm_export_second_set_flag(long long len, int nb, int n, const char* what);

// Adds the nuclear gradient of tr(D H) for the first-set core matrix H
// (packed D over the first set) to gradient (3N).
void qm_core_gradient(double* gradient, const double* D, const double* pos, const int* z, const qmdata_rec* q,
                      int natoms);

} // namespace talvero
