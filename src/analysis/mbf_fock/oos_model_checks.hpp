// Finite-difference checks of the block-model products and residual
// derivatives at fixed block rotations R and orbital energies e (no fit
// inside). Layouts as in mbfx_model_density.hpp: R per block a column-major
// n_b x n_b matrix, e one value per function, M packed symmetric of order
// N = off[nblk], t one trace target per block. Both run on the calling
// process alone (the master) and only print.
#pragma once

namespace talvero {

// "E = %15.10lf (%13.10lf)": Tr(D M) of the products kernel and its
// difference from the trace over the model density D; then per block
// "g(%2d) = %12.8lf (%12.8lf)": the target slope of Tr(D M) and its
// difference from central differences in that target (step 2^-16).
void oos_density_dot_check(const double* R, const double* e, const double* M, const double* t,
                           const int* off, int nblk);

// For every parameter (the rotation angles, then the orbital energies),
// central differences of step 2^-16 (rotations applied by plane rotations
// to copies of R) against: the gradient of Tr(D M) ("%3d: %12.8lf
// (%12.8lf)"), the Jacobian column of the idempotency residual (the column,
// then its difference from the differences), and the derivative of the
// target slopes (a line "     ux:", the values, their differences). flag is
// the residual's representation (1 the functions' basis, 0 the block
// eigenbases). Ends with "max = %12.10lf", the largest Jacobian difference.
void oos_residual_derivs_check(const double* R, const double* e, const double* M,
                               const double* t, const int* off, int nblk, int flag);

} // namespace talvero
