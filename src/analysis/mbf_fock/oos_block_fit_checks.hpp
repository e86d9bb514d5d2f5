// Central-difference checks of the derivatives of the block fits: the
// idempotency residual by the block matrices and orbital energies, the fit
// density response, the total gradient of the packed-block fit, the
// parameter gradient of the packed-block density product, the adjoint of
// the fitted density product and the block energy gradient. Each prints the
// analytic values beside their differences from the numeric ones.
//
// Layouts: R per block a column-major n_b x n_b matrix, e one value per
// function, M, G, S, W, F0 packed symmetric of order N = off[nblk], t one
// trace target per block, P the packed-block parameters (oos_packed_fit.hpp),
// pw packed over block pairs. A packed position (r, c), c <= r, is printed
// with the labels (c+1, r+1). Gradients by M are in the full-matrix form,
// so a displaced off-diagonal packed entry (which moves both mirror
// entries) has its difference halved: factor 0.5*4096 on the diagonal and
// 0.25*4096 off it for the step 2^-12. The largest differences are NaN when
// any difference is not a number.
//
// Work space comes from the memory stack on the master, which alone prints;
// the input matrices are displaced in copies and never changed.
#pragma once

namespace talvero {

// Serial. Prints the residual blocks ("d(%2d):"), then for every entry i of
// R followed by every e_i (step 2^-16) "%3d:", the derivative column of the
// residual for the unit change of that entry and its difference from the
// central difference, and at the end "max = %12.10lf", the largest
// |difference|. flag 0: residual in the block eigenbases, 1: in the
// functions' basis. Per-block targets t are required.
void oos_residual_deriv_check(const double* R, const double* e, const double* M,
                              const double* t, const int* off, int nblk, int flag);

// Collective. Fits R, e to M (targets t, or n_total when t is null; jac_mode
// as for oos_newton_rotation_solve), prints "Dx:" with the fit density
// response X along G, "D1:" with the difference (D+ - D-)*2048 of the model
// densities refitted at M +- 2^-12 G, "diff: max = %6.0e" and X - D1. Ends
// with R, e refitted to M.
void oos_fit_density_response_check(double* R, double* e, const double* G, const double* M,
                                    const double* t, const int* off, double n_total, int nblk,
                                    int jac_mode);

// Collective. Fits P to M, prints "D:" with oos_kron_fit_matrix_grad, then
// per packed entry of M "D(%2d,%2d) = %12.8lf (%12.8lf)" against central
// differences of Tr(W D) refitted at each displaced M, then "Dn:", "diff:
// max = %5.0e" and the differences. g0 enters the analytic side only (the
// differences vanish only for g0 null). Ends with P refitted to M.
void oos_kron_fit_matrix_grad_check(double* P, const double* g0, const double* W,
                                    const double* M, const int* off, int nblk, double n_total);

// Serial, no refit. Per parameter "fa(%3d) = %13.10lf (%13.10lf)" with
// oos_kron_density_dot_param_grad and its difference from central
// differences of Tr(W D) in that parameter, then "g,gn:" and the two
// columns.
void oos_kron_density_dot_param_grad_check(const double* P, const double* W, const double* M,
                                           const int* off, int nblk, double n_total);

// Serial. Fits R, e to M and t (serial solver), then "u(%2d) = %12.8lf
// (%12.8lf)" per block for the target gradient of Tr(D S) of
// oos_fit_density_dot_adjoint, "D:" with its matrix gradient and "D(%2d,%2d)
// = %12.8lf (%12.8lf)" per packed entry of M, each against central
// differences with the fit redone at the displaced input. Ends with R, e
// refitted to M and t.
void oos_fit_density_dot_adjoint_check(double* R, double* e, const double* S, const double* M,
                                       const double* t, const int* off, int nblk);

// Collective. Prints "E = %18.12lf" and "G:" of oos_block_energy_eval at M,
// per packed entry "G(%2d,%2d) = %12.8lf (%12.8lf)" against central
// differences of E and "H: " with the differenced gradient (one Hessian
// column), then "Gn:", "diff: max = %5.0e" and the differences. P is left
// as the last evaluation refitted it.
void oos_block_energy_grad_check(const double* M, const double* F0, double* P, const double* pw,
                                 const int* off, int second_order, double n_total, double w_idem,
                                 double w_dev, double w_blk, double tol, int nblk);

} // namespace talvero
