// Products of the block model density with symmetric matrices and their
// derivatives: e = <P, G> (full-matrix Frobenius product, so the pair blocks
// count twice), its gradients by the eigenvectors, energies and rotation
// angles for the per-block and the total-trace model, the Hessian-vector
// product of tr(P F), and the per-block target slopes s_b = <G_bb, Zhat_b>
// (Zhat_b the unit-trace response of block b) with their derivatives. Every
// denominator operation here works in the functions' basis. Layouts of U,
// eps, the angles and the gradients as in mbfx_model_density.hpp; G and F
// packed symmetric of order offs[nblk]. Js: nblk vectors of d = n_theta + N
// values (the angles of all blocks, then the energies). Serial.
#pragma once

namespace talvero {

// e = <P, G>, per-block model (overwritten).
void oos_model_density_dot(double* e, const double* U, const double* eps, const double* G,
                           const double* F, const double* c, const int* offs, int nblk);
// GU, Ge = derivatives of e by U and eps (overwritten).
void oos_density_dot_vjp(double* GU, double* Ge, const double* U, const double* eps,
                         const double* G, const double* F, const double* c, const int* offs,
                         int nblk);
// The same by the angles (at zero rotation) and eps.
void oos_density_dot_vjp_rot(double* Gtheta, double* Ge, const double* U, const double* eps,
                             const double* G, const double* F, const double* c, const int* offs,
                             int nblk);
// Derivatives of e of the total model (trace a).
void oos_density_dot_total_vjp(double* GU, double* Ge, const double* U, const double* eps,
                               const double* G, const double* F, double a, const int* offs,
                               int nblk);
void oos_density_dot_total_vjp_rot(double* Gtheta, double* Ge, const double* U,
                                   const double* eps, const double* G, const double* F, double a,
                                   const int* offs, int nblk);
// Derivative along (dU, deps) of the outputs of oos_density_dot_vjp with
// G = F held (overwritten).
void oos_density_energy_hvp(double* GU, double* Ge, const double* U, const double* eps,
                            const double* dU, const double* deps, const double* F,
                            const double* c, const int* offs, int nblk);
// Hessian of tr(P F) in the angles and energies applied to (dtheta, deps).
void oos_density_energy_hvp_rot(double* Htheta, double* He, const double* U, const double* eps,
                                const double* dtheta, const double* deps, const double* F,
                                const double* c, const int* offs, int nblk);
// s_b = <G_bb, Zhat_b> (overwritten).
void oos_density_trace_slope(double* s, const double* U, const double* eps, const double* G,
                             const int* offs, int nblk);
// s_b = derivative of <G_bb, Zhat_b> along (dU_b, deps_b).
void oos_density_trace_slope_jvp(double* s, const double* U, const double* eps, const double* dU,
                                 const double* deps, const double* G, const int* offs, int nblk);
void oos_density_trace_slope_jvp_rot(double* s, const double* U, const double* eps,
                                     const double* dtheta, const double* deps, const double* G,
                                     const int* offs, int nblk);
// Derivatives of sum_b sigma_b <G_bb, Zhat_b> by U and eps (overwritten).
void oos_density_trace_slope_vjp(double* GU, double* Ge, const double* U, const double* eps,
                                 const double* G, const double* sigma, const int* offs, int nblk);
void oos_density_trace_slope_vjp_rot(double* Gtheta, double* Ge, const double* U,
                                     const double* eps, const double* G, const double* sigma,
                                     const int* offs, int nblk);
// Vector b of Js = gradient of <G_bb, Zhat_b> by the d parameters (overwritten).
void oos_density_trace_slope_jacobian(double* Js, const double* U, const double* eps,
                                      const double* G, const int* offs, int nblk);

} // namespace talvero
