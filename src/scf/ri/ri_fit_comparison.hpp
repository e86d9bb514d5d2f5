// What the fit comparison of the dense model tests reads beyond the
// records of the RI-HF reference: the fit metric beside its inverse and the
// charge and first moments of every fit function.
#pragma once

namespace talvero {

// Master: the new record `blocks` with the packed inverse metric of
// `inverse_metric` (block 0), zeros (block 1) and the packed Coulomb metric
// of the fit basis (block 2), and the integral and x, y, z moments of every
// fit function (M x 4, fit function fastest) in `fit_moments`.
void ri_fit_comparison_records(const char *molecule, const char *fit_basis,
                               const char *inverse_metric, const char *blocks,
                               const char *fit_moments);

} // namespace talvero
