// Block model density of the minimal-basis Fock analysis and its
// idempotency residual with first derivatives.
//
// Each atom block b (offs[b] .. offs[b+1]-1, n_b functions, N = offs[nblk])
// has orthonormal eigenvectors U_b (n_b x n_b column-major, blocks one after
// another) and orbital energies eps_b (eps[offs[b] ..]). With D_ji the
// denominator response of the blocks j and i (forward transform on,
// back-transform flag t), the model density is
//   P_bb = I/2 + D_b(F_bb) + lambda_b D_b(I)  (tr P_bb = c_b per block, or one
//          lambda for all blocks with sum_b tr P_bb = a: the total model),
//   P_ji = X_ji = D_ji(F_ji) for j < i,
// and the residual block R_b is the diagonal block b of P^2 - P. F is packed
// symmetric of order N. t = 1 expresses every block in the functions' basis,
// t = 0 in the eigenbasis of its atom block(s); seeds use the same
// representation.
//
// Residual r: per block the packed triangle of R_b with its diagonal halved,
// blocks one after another; the seed w has that layout and W_b is its block
// read as a full symmetric matrix, so f = w . r = <W, R>/2 summed over blocks.
// Angles theta: per block n_b(n_b-1)/2 strictly packed antisymmetric
// entries; a direction acts as dU_b = U_b K(dtheta_b). Gradients GU (layout
// of U), Ge (N values), Gtheta (layout of theta). All kernels are serial;
// nblk <= 0 leaves every output untouched.
#pragma once

namespace talvero {

// r of the per-block model (overwritten).
void oos_idem_residual(double* r, const double* U, const double* eps, const double* F,
                       const double* c, const int* offs, int nblk, int t);
// r of the total model with total trace a.
void oos_idem_residual_total(double* r, const double* U, const double* eps, const double* F,
                             const int* offs, int nblk, double a, int t);
// GU, Ge = derivatives of f = w . r (per-block model) by U and eps (overwritten).
void oos_idem_residual_vjp(double* GU, double* Ge, const double* U, const double* eps,
                           const double* w, const double* F, const double* c, const int* offs,
                           int nblk, int t);
// Gtheta, Ge of the same f by the angles (at zero rotation) and eps.
void oos_idem_residual_vjp_rot(double* Gtheta, double* Ge, const double* U, const double* eps,
                               const double* w, const double* F, const double* c, const int* offs,
                               int nblk, int t);
// GU, Ge = derivative along (dU, deps) of the outputs of
// oos_idem_residual_vjp (w held; overwritten).
void oos_idem_residual_hvp(double* GU, double* Ge, const double* U, const double* eps,
                           const double* dU, const double* deps, const double* w, const double* F,
                           const double* c, const int* offs, int nblk, int t);
// Hessian of f in the angles and energies applied to (dtheta, deps).
void oos_idem_residual_hvp_rot(double* Htheta, double* He, const double* U, const double* eps,
                               const double* dtheta, const double* deps, const double* w,
                               const double* F, const double* c, const int* offs, int nblk,
                               int t);
// dr = derivative of r (per-block model) along (dU, deps).
void oos_idem_residual_jvp(double* dr, const double* U, const double* eps, const double* dU,
                           const double* deps, const double* F, const double* c, const int* offs,
                           int nblk, int t);
// dr along (dtheta, deps).
void oos_idem_residual_jvp_rot(double* dr, const double* U, const double* eps,
                               const double* dtheta, const double* deps, const double* F,
                               const double* c, const int* offs, int nblk, int t);
// Derivative of r (total model) along (dU, deps).
void oos_idem_residual_total_jvp(double* dr, const double* U, const double* eps, const double* dU,
                                 const double* deps, const double* F, double a, const int* offs,
                                 int nblk, int t);
// The same along (dtheta, deps).
void oos_idem_residual_total_jvp_rot(double* dr, const double* U, const double* eps,
                                     const double* dtheta, const double* deps, const double* F,
                                     double a, const int* offs, int nblk, int t);

// Derivatives by the matrix operand, G packed symmetric like F. GF holds a
// gradient in Frobenius form: df = <GF, dF> over the full matrix for every
// symmetric dF (off-diagonal blocks receive half the block derivative).
// dr = derivative of r (per-block model, targets held) along F -> F + G.
void oos_idem_residual_fock_jvp(double* dr, const double* U, const double* eps, const double* F,
                                const double* G, const double* c, const int* offs, int nblk,
                                int t);
// The same for the total model (total target held).
void oos_idem_residual_total_fock_jvp(double* dr, const double* U, const double* eps,
                                      const double* F, const double* G, const int* offs, double a,
                                      int nblk, int t);
// GF += gradient of f = w . r (per-block model) by F.
void oos_idem_residual_fock_vjp(double* GF, const double* F, const double* w, const double* U,
                                const double* eps, const double* c, const int* offs, int nblk,
                                int t);
// GF += the same for the total model.
void oos_idem_residual_total_fock_vjp(double* GF, const double* F, const double* w,
                                      const double* U, const double* eps, const int* offs,
                                      double a, int nblk, int t);
// Y (packed, overwritten) = change of the per-block model density when F
// changes along G; the total-trace form holds the total trace instead.
void oos_density_response(double* Y, const double* G, const double* U, const double* eps,
                          const int* offs, int nblk);
void oos_density_response_total(double* Y, const double* G, const double* U, const double* eps,
                                const int* offs, int nblk);

// Derivatives by the per-block trace targets c. Zhat_b = D_b(I)/tr D_b(I)
// is dP_bb/dc_b; the trace slope s_b = <W_b Delta_b, Zhat_b> is df/dc_b and
// the trace curvature <W_b Zhat_b, Zhat_b> is ds_b/dc_b. sigma: nblk values.
// dr_b = packed sigma_b (Zhat_b Delta_b + Delta_b Zhat_b), diagonal halved.
void oos_idem_residual_trace_jvp(double* dr, const double* U, const double* eps, const double* F,
                                 const double* c, const double* sigma, const int* offs, int nblk,
                                 int t);
// Jc: nblk vectors of d values; vector b holds dr/dc_b (eigenbasis form).
void oos_idem_residual_trace_jacobian(double* Jc, const double* U, const double* eps,
                                      const double* F, const double* c, const int* offs, int nblk);
// s_b += <W_b Delta_b, Zhat_b>.
void oos_trace_slope(double* s, const double* w, const double* U, const double* eps,
                     const double* F, const double* c, const int* offs, int nblk, int t);
// s_b += sigma_b <W_b Zhat_b, Zhat_b>.
void oos_trace_curvature_jvp(double* s, const double* w, const double* U, const double* eps,
                             const double* sigma, const int* offs, int nblk, int t);
// Hc packed nblk x nblk: element (b, b) += <W_b Zhat_b, Zhat_b>; the others
// are not touched.
void oos_trace_curvature(double* Hc, const double* w, const double* U, const double* eps,
                         const int* offs, int nblk, int t);
// GU, Ge = derivatives of sum_b sigma_b s_b by U and eps (overwritten).
void oos_trace_slope_vjp(double* GU, double* Ge, const double* U, const double* eps,
                         const double* w, const double* F, const double* c, const double* sigma,
                         const int* offs, int nblk, int t);
void oos_trace_slope_vjp_rot(double* Gtheta, double* Ge, const double* U, const double* eps,
                             const double* w, const double* F, const double* c,
                             const double* sigma, const int* offs, int nblk, int t);
// s_b = derivative of s_b along (dU, deps), or (dtheta, deps) (overwritten).
void oos_trace_slope_jvp(double* s, const double* U, const double* eps, const double* dU,
                         const double* deps, const double* w, const double* F, const double* c,
                         const int* offs, int nblk, int t);
void oos_trace_slope_jvp_rot(double* s, const double* U, const double* eps, const double* dtheta,
                             const double* deps, const double* w, const double* F,
                             const double* c, const int* offs, int nblk, int t);

} // namespace talvero
