// Full first and second derivatives of the block model of
// mbfx_model_density.hpp with respect to the d = n_theta + N parameters
// (the rotation angles of all blocks in block order, then the orbital
// energies: entry n_theta + k for function k), all in the eigenbasis form
// (every block expressed in the eigenbasis of its atom block(s), t = 0).
// Layouts of U, eps, F, the targets c, the residual r and the seed w as in
// mbfx_model_density.hpp; there r has d values. nblk <= 0 leaves every
// output untouched. Serial.
#pragma once

namespace talvero {

// Jr (d x d, column-major): column k = derivative of r (per-block model) by
// parameter k.
void oos_idem_residual_jacobian(double* Jr, const double* U, const double* eps, const double* F,
                                const double* c, const int* offs, int nblk);
// H (packed symmetric d x d, overwritten) = Hessian of f = w . r.
void oos_idem_residual_hessian(double* H, const double* U, const double* eps, const double* w,
                               const double* F, const double* c, const int* offs, int nblk);
// Js (nblk vectors of d values, vector b at b*d, overwritten): vector b =
// gradient of the trace slope s_b = <W_b Delta_b, Zhat_b>.
void oos_trace_slope_jacobian(double* Js, const double* U, const double* eps, const double* w,
                              const double* F, const double* c, const int* offs, int nblk);

} // namespace talvero
