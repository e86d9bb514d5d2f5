// Density and charge models of the QM energy driver (negative model
// numbers -2 .. -128) and its reference-energy mode (driver mode -5).
//
// Charge equilibration (models -16, -32, -63, -64): the neighbour matrix of
// the pair cut-offs, the atoms' environment values qn, the per-atom "una"
// parameters, the charge kernel and the equilibrated electron counts qu
// (qm_terms_charge.hpp); the atomic charges du = valence electrons - qu.
//   -64, -63: atom_values = qn (-64) or du (-63); nothing else is written.
//   -36: the atom-block density of the core matrix at Na electrons per spin
//        (closed shells only), fitted by the block solver of the analysis
//        suite (identity blocks and unit orbital energies at the start).
//   -32: the same with the per-atom counts held at qu/2 per spin (the atoms
//        carry the charges du).
//   -16: the density of -32 from the plain core matrix, and the full model
//        energy at it (twice the per-spin density), with the nuclear
//        gradient through the block fit and the charge equilibration.
//   other models: electronegativity charges, continuous (-128) or integer.
// The block solver's status goes to a.status; the driver does not stop on
// it. Models other than -16 give no energy and leave a.energy untouched.
//
// Reference-energy mode: the reference energy of mode t (0 for one atom,
// -1 for two, -2 for more) plus sum_i H_ii D0_i with the core matrix of mode
// t; fock_out gets the first fock_out_len values of H, coulomb_export the
// two-centre blocks of the block tensor with the one-centre parameter
// tensors of mode t, over the first set or (by its length) both sets.
#pragma once

#include "models/qm_scf/qm_scf_models.hpp"

namespace talvero {

void qm_energy_density_models(const qm_energy_args& a, const qm_scf_counts& k);
void qm_energy_reference_mode(const qm_energy_args& a, const qm_scf_counts& k);

// Whether the driver's model gives an energy (every model but the charge
// and density models other than -16) and molecular orbitals (not the
// density models).
bool qm_model_gives_energy(int model);
bool qm_model_gives_orbitals(int model);
// Whether it gives a dipole (and, with a Hessian, dipole derivatives): the
// core-orbital model and the self-consistent models 1 to 3; the
// one-electron model, model 4 and the density and charge models have no
// dipole term.
bool qm_model_gives_dipole(int model);
// Whether its energy takes an outside electric field: the core-orbital
// model and the self-consistent models 1 to 4; the one-electron model
// ignores a field and the density and charge models refuse one.
bool qm_model_reads_field(int model);

} // namespace talvero
