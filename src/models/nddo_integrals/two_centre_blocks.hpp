// Two-centre blocks of fitted NDDO terms, as nddo_two_centre_block_fitted
// builds them: a pair of s shells (la = lb = 0, met for every pair of
// hydrogen-like atoms) in closed form, where the bond frame and its rotation
// matrices (1 for l = 0 in every orientation) cost far more than the one
// radial record; every other pair through the general builder. The numbers
// are the same.
#pragma once

namespace talvero {

struct nddo_fit_term_rec;

// Arguments and result as nddo_two_centre_block_fitted.
int nddo_two_centre_block(double* block, const double* A, const double* B,
                          const nddo_fit_term_rec* terms, int la, int lb, int mode, int deriv);

} // namespace talvero
