// Self-consistent models of the QM energy driver run by the orbital
// optimiser: model 1 (the combined-set SCF: with a second function set the
// orbitals span both sets), models 2 and 3 (the primary SCF with the pair
// coupling terms and the second set folded in through the mixed core block
// and the cross tensor by the plain or normalised mixing), model 4 (the
// primary-set SCF plus the second-order energy of the second set), and the
// core-orbital model -1 (orbitals of the plain core matrix, the model
// energy at their density, with the same second-set fold as models 2 and
// 3). They give the energy, orbitals (not model -1), Fock matrices and (all
// but model 4) the dipole, and for models 1 to 3 and -1 the nuclear
// gradient: at fixed densities for the stationary SCF models, with the
// orbital relaxation through the plain core matrix for model -1 (in a field
// too). Model 1 (over both sets when there is a second one) and models 2
// and 3 without second-set functions also give the nuclear Hessian, the
// dipole derivatives and the polarizability through the orbital response
// (qm_response.hpp); models 2 and 3 with a second set stop for them as not
// available; model 4 refuses gradients, model -1 second derivatives.
#pragma once

#include "models/qm_model/qm_energy.hpp"

namespace talvero {

struct qm_scf_counts {
  int nb = 0, ns = 0, nalpha = 0, nbeta = 0;
};

// Models 1 to 4 and -1 of the driver (driver mode 0 for model 1). Outputs that the
// driver zeroed stay zero unless a model fills them.
void qm_energy_self_consistent(const qm_energy_args& a, const qm_scf_counts& k);

// Adds the nuclear gradient at fixed densities: the reference energy, the
// first-set core matrix with the total density h, the block tensor through
// its element weights `products`, the pair matrix through `pair_weights`
// (or null) and the field term of a.field. second != 0: h, D0 and
// `products` cover both function sets (the combined-set model), and the
// second-set core and tensor terms are added.
void qm_scf_gradient(double* gradient, const double* h, const double* D0, const int* pattern, const double* products,
                     const double* pair_weights, const qm_energy_args& a, int second = 0);

} // namespace talvero
