// Time-dependent DFT excited states of a converged fitted-density
// Kohn-Sham reference by full linear response: the lowest K excitation
// energies omega as square roots of the eigenvalues of
// Omega = D^2 + D^(1/2) Q D^(1/2), Q the fitted Coulomb plus
// exchange-correlation coupling; transition moments, oscillator strengths
// and the "Electronic Spectrum" table.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

struct corr_tddft_inputs {
  const scf_data_rec* scf = nullptr;   // sizes, restrict flag, thresholds, iterations
  functional_rec functional{};
  double reference_energy = 0.0;       // SCF energy, for the state lines
  int states = 6;                      // K
  int selected = 0;                    // from 0
  int gradient = 0;                    // nonzero: the relaxed densities of the selected state
};

// Collective. Returns on the master the excitation energy of the selected
// state (0 elsewhere). With the gradient flag the selected state's relaxed
// densities follow (corr_tddft_gradient_stage). Reads "Ca", "Cb", "ea", "eb", "Sxyz", "da", "db",
// "invA", "grid_W" and the molecule, basis, fit-basis and grid records; all
// work records are freed before the return. Needs 1 <= K <= L (the number
// of single excitations), selected < K and a local or gradient functional.
// With memory to spare the ground-state kernels on the grid, the fit
// integrals and the grid values are kept between the Davidson steps.
double corr_tddft_excited_states(const corr_tddft_inputs& in);

} // namespace talvero
