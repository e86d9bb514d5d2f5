// Orbital-value model of the density of a packed symmetric matrix F over
// atom blocks, and the derivative kernels its fits need.
//
// One positive value a_k per function. Block (j, i) of F is divided
// elementwise by a_k + a_l (diagonal blocks) or by (a_k + a_l) z_ji^2 + y_ji
// (off-diagonal blocks, j < i), with the pair switch z and its complement y
// packed over atom pairs (pair (j, i) at i(i+1)/2 + j; z and y null: z = 1,
// y = 0). The residual matrix X (the density minus I/2, up to sign) is
//   total trace N:   X_bb = (F_bb + x I)/(a_k + a_l), X_ji = z^2 F_ji/den,
//                    with one multiplier x for all blocks so that
//                    D = I/2 - X has trace N;
//   block targets q: X_bb = D_bb - I/2, D_bb the fixed-trace response of the
//                    block eigenbasis kernels with Tr D_bb = q_b,
//                    X_ji = F_ji/(a_k + a_l).
// The idempotency residual per function is g_k = (sum_l X_kl^2 - 1/4)/2, the
// diagonal of (D^2 - D)/2. The energy and response members use the density
// D_bb = (I/2 when flag) - (F_bb + x I)/(a_k + a_l), D_ji = -z F_ji/den
// (factor z on the off-diagonal blocks); with flag 0 the I/2 and N drop out
// and D is traceless.
//
// Inner products of packed matrices run over the full symmetric matrices;
// gradients by a packed matrix are in Frobenius form (dL = <P, dF> over the
// full matrix). n-vector outputs are overwritten; members whose output is
// "added" accumulate into it. With G < 1 there is nothing to compute. The
// values a must keep every denominator positive; a vanishing sum of 1/(2 a_k)
// (no multiplier) stops the run with a message. Master only, serial.
#pragma once

namespace talvero {

// g from the per-block targets q, and from the total trace N.
void oos_diag_residual_targets(double* g, const double* a, const double* F, const double* q,
                               const int* offs, int G);
void oos_diag_residual(double* g, const double* a, const double* F, const double* z,
                       const double* y, const int* offs, double N, int G);

// dg = J_a da, the derivative of g along da.
void oos_diag_residual_jvp_targets(double* dg, const double* a, const double* da,
                                   const double* F, const double* q, const int* offs, int G);
void oos_diag_residual_jvp(double* dg, const double* a, const double* da, const double* F,
                           const double* z, const double* y, double N, const int* offs, int G);

// u = J_a^T v, the gradient in a of v . g.
void oos_diag_residual_vjp_targets(double* u, const double* a, const double* v, const double* F,
                                   const double* q, const int* offs, int G);
void oos_diag_residual_vjp(double* u, const double* a, const double* v, const double* F,
                           const double* z, const double* y, double N, const int* offs, int G);

// dg = J_F dF, the derivative of g along the packed direction dF of F.
void oos_diag_residual_matrix_jvp(double* dg, const double* a, const double* F, const double* dF,
                                  const double* z, const double* y, double N, const int* offs,
                                  int G);
// The derivative of J_F dF along da, and u = the gradient in a of v . (J_F dF)
// (its transpose over da and v).
void oos_diag_residual_matrix_jvp_deriv(double* out, const double* a, const double* da,
                                        const double* F, const double* dF, const double* z,
                                        double N, const double* y, const int* offs, int G);
void oos_diag_residual_matrix_jvp_vjp(double* u, const double* a, const double* v,
                                      const double* F, const double* dF, const double* z,
                                      double N, const double* y, const int* offs, int G);

// The second derivative of g along da and db, and u = the gradient in a of
// v . (J_a da) (its transpose over db and v for the same da).
void oos_diag_residual_second_deriv(double* out, const double* a, const double* da,
                                    const double* db, const double* F, const double* z, double N,
                                    const double* y, const int* offs, int G);
void oos_diag_residual_jvp_vjp(double* u, const double* a, const double* da, const double* v,
                               const double* F, const double* z, double N, const double* y,
                               const int* offs, int G);

// u = the gradient in a of E = <W, D> (flag 1: total trace N; flag 0:
// traceless), and its derivative along da (flag 1).
void oos_diag_energy_grad(double* u, const double* a, const double* W, const double* F,
                          const double* z, const double* y, double N, const int* offs, int G,
                          int flag);
void oos_diag_energy_hessvec(double* out, const double* a, const double* da, const double* W,
                             const double* F, const double* z, double N, const double* y,
                             const int* offs, int G);

// P (packed, overwritten) = the traceless first-order density of a
// perturbation V at fixed a: P_bb = -(V_bb - mu I)/(a_k + a_l) with mu making
// Tr P = 0, P_ji = -z V_ji/den; and its derivative along da.
void oos_diag_density_response(double* P, const double* V, const double* a, const double* z,
                               const double* y, const int* offs, int G);
void oos_diag_density_response_deriv(double* P, const double* V, const double* a,
                                     const double* da, const double* z, const double* y,
                                     const int* offs, int G);

// P (packed) += J_F^T v, the gradient by F of v . g (flag 1: total trace N;
// flag 0: traceless X), and += its derivative along da (flag 1).
void oos_diag_residual_matrix_vjp(double* P, const double* F, const double* v, const double* a,
                                  const double* z, const double* y, double N, const int* offs,
                                  int G, int flag);
void oos_diag_residual_matrix_vjp_deriv(double* P, const double* F, const double* v,
                                        const double* a, const double* da, const double* z,
                                        double N, const double* y, const int* offs, int G);

} // namespace talvero
