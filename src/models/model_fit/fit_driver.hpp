// Rules of the parametrisation set-up that the task applies per molecule:
// the default difference step, the electron counts of the QM and DM
// models, the energy-window weight factor and the cost estimates.
#pragma once

#include "models/qm_params/fit_param_rec.hpp"

namespace talvero {

// The difference step used when `optimize` gives none: 2^-12 for the DM
// model (code 6), 1e-4 for every other model.
double qm_fit_default_d1(int model);

// Beta count nb = (valence - charge - multiplicity + 1)/2 and alpha count
// nb + multiplicity - 1. 0 on success; -1 when the numerator is negative or
// odd, the multiplicity below 1, or the alpha electrons exceed the orbitals.
int qm_fit_electron_counts(int valence, int charge, int multiplicity, int orbitals, int* n_alpha,
                           int* n_beta);

// Weight factor exp(-(E - eo)/ew) of the energy window (1 when ew <= 0).
// 0 on success; -1 when the factor is not a finite number.
int qm_fit_window_factor(double E, double eo, double ew, double* factor);

// Free parameters that concern the molecule (atomic numbers z, N atoms):
// those with a name whose ranges hold its atoms. lists: nf + 1 offsets
// into descriptors.
int qm_fit_molecule_np(const fit_param_rec* descriptors, const int* lists, int nf, const int* z,
                       int N);

// Cost of one evaluation: 5e-5 N^3 for the QM model (code 8), 1e-6 N^2
// otherwise, once more times N at derivative level 2.
double qm_fit_cost(int model, int N, int deriv);

} // namespace talvero
