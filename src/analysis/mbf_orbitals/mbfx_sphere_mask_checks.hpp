// Developer checks of the orbital centres and sphere masks: every
// derivative of mbfx_sphere_masks.hpp against central differences, the
// analytic values first and the differences after them in parentheses or on
// the next line, with the largest deviations. Serial (the calling process
// prints); inputs are perturbed one at a time and restored exactly.
//
// Layouts as in mbfx_sphere_masks.hpp: m atoms xyz (3 each), weights w (m),
// centre X (3), per-atom vectors 3 and dense 3 x 3 matrices 9 ((k, l) at
// 3k + l).
#pragma once

namespace talvero {

// The self-consistent centre from X (in and out; no start option, no
// print) with only the masks f, their centre gradients g (3 per atom) and
// dX_b = dX*/dw_b (3 per atom). Returns 0 when converged, else -1.
int mbfx_self_consistent_centre_first(double* f, double* g, double* dX, double* X,
                                      const double* xyz, const double* w, double a, double d,
                                      int m);

// At the fixed centre X, from the mask switch alone: rw_b = dr/dw_b (3),
// rww_b = (2 f_b^2/S^2)(x_b - T/S) (3), f2_b = f_b^2 and, when dJ is given,
// dJ/dw_b (9) of the centre residual r = X - T/S. Zero when S = 0.
void mbfx_residual_weight_derivs(double* rw, double* rww, double* f2, double* dJ,
                                 const double* X, const double* xyz, const double* w, double a,
                                 double d, int m);

// J and the second derivatives K of r at X against differences of r and J
// (step 1e-4 in each coordinate of X): lines "x:", "y:", "z:" and "xx:" ..
// "zz:".
void mbfx_check_centre_residual(const double* X, const double* xyz, const double* w, int m,
                                double a, double d);

// The centre's weight derivatives: masks ("w:"), then per atom dX_b ("xp:"),
// the mask changes ("wp:", "d:") and the second derivatives of the centre
// ("xpp:", "dxpp:") against re-solved centres at w_b +- 1e-8; "max=" the
// largest mask-derivative deviation.
void mbfx_check_centre_weight_derivs(const double* X, const double* xyz, const double* w, int m,
                                     double a, double d);

// dr/dw_b ("p:") and dJ/dw_b ("xp:", "d:") against differences of r and J
// at w_b +- 1e-4.
void mbfx_check_residual_weight_derivs(const double* X, const double* xyz, const double* w, int m,
                                       double a, double d);

// The second weight derivatives of r ("pp:", "d:") against differences of
// mbfx_residual_weight_derivs at w_b +- 1e-4; "max=" the largest deviation.
void mbfx_check_residual_weight_derivs2(const double* X, const double* xyz, const double* w,
                                        int m, double a, double d);

// For the orbital s over the blocks offs: the centroid's change ("oc:"),
// the mask derivatives of the centroid form ("cc:", "ccmax=") and of the
// self-consistent form from the centre X ("sc:", "scmax="), and the change
// of the centre-derivative columns that the second-order outputs give
// ("cxc:", "cxcmax="), against differences at s_u +- 1e-4.
void mbfx_check_orbital_sphere_mask(const double* s, const double* xyz, const double* X,
                                    const int* offs, int m, double a, double d);

} // namespace talvero
