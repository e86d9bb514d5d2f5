// Denominator kernels of the minimal-basis Fock analysis: elementwise
// division of a matrix by sums of two orbital energies with derivatives and
// adjoints, the eigenbasis denominator operator A(Q) = -R[(R^T Q S)/D]S^T
// (the solution of E X + X G = -Q for E = R diag(e) R^T, G = S diag(f) S^T)
// with its forward derivative and reverse-mode gradients, and the one-block
// fixed-trace densities P = I/2 + A(Q + mu I) built on it.
//
// Matrices are dense column-major; element (j, i) of an n_r x n_c matrix is
// at j + i*n_r, the row belongs to the first energy vector (e or v), the
// column to the second (f or q). Every kernel forms the reciprocal w = 1/d
// first and multiplies by it. A zero energy sum is not guarded in the
// elementwise kernels. Everything here is serial.
#pragma once

namespace talvero {

// ---- elementwise kernels ------------------------------------------------
// X = Q/(a(v_j + q_i) + b); X may be Q.
void mbfx_divide_scaled_denominator(double* X, const double* Q, const double* v, const double* q,
                                    int nr, int nc, double a, double b);
// X = w R and dX = -a w^2 (dv_j + dq_i) R, w = 1/(a(v_j + q_i) + b).
void mbfx_divide_denominator_with_deriv(double* X, double* dX, const double* R, const double* v,
                                        const double* q, const double* dv, double a, double b,
                                        const double* dq, int nr, int nc);
// Value, the two first derivatives along (dv1, dq1), (dv2, dq2) and the mixed
// second derivative of w R.
void mbfx_divide_denominator_second_deriv(double* X, double* dX1, double* dX2, double* dXX,
                                          const double* R, const double* v, double a, double b,
                                          const double* q, const double* dv1, const double* dq1,
                                          const double* dv2, const double* dq2, int nr, int nc);
// t = a w^2 A B: gv_j += sum_i t, gq_i += sum_j t (minus the gradient of
// sum A B w); gv and gq may be one array.
void mbfx_denominator_energy_grad(const double* A, const double* B, double* gv, double* gq,
                                  const double* v, const double* q, double a, double b, int nr,
                                  int nc);
// The derivative of the previous accumulation along (dv, dq).
void mbfx_denominator_energy_grad_deriv(const double* A, const double* B, double* gv, double* gq,
                                        const double* v, const double* q, double a, double b,
                                        const double* dv, const double* dq, int nr, int nc);
// X = Q/(e_j + f_i); X may be Q.
void mbfx_divide_energy_sums(double* X, const double* Q, const double* e, const double* f, int nr,
                             int nc);
// Y = w M, dY = w dM - (de_j + df_i) w^2 M; Y may be M, dY may be dM.
void mbfx_divide_energy_sums_deriv(double* Y, double* dY, const double* M, const double* dM,
                                   const double* e, const double* f, const double* de,
                                   const double* df, int nr, int nc);
// In place M := w M, E := w E; ge_j and gf_i receive the sums of E M (new).
void mbfx_divide_energy_sums_adjoint(double* M, double* E, double* ge, double* gf, const double* e,
                                     const double* f, int nr, int nc);
// Adjoint of the derivative form: ge_j, gf_i += (w E) dY + (w M) dEY with
// dY = w dM + s M, dEY = w dE + s E, s = -(de_j + df_i) w^2; then in place
// M := w M, dM := dY, E := w E, dE := dEY.
void mbfx_divide_energy_sums_deriv_adjoint(double* E, double* dE, double* M, double* dM,
                                           double* ge, double* gf, const double* e,
                                           const double* f, const double* de, const double* df,
                                           int nr, int nc);
// W = 1/(e_j + f_i).
void mbfx_energy_sum_reciprocals(double* W, const double* e, const double* f, int nr, int nc);
// W and W1 = W2 = -W^2.
void mbfx_energy_sum_reciprocal_derivs(double* W, double* W1, double* W2, const double* e,
                                       const double* f, int nr, int nc);
// W, W1 = W2 = -W^2 and W11 = W12 = W22 = 2 W^3.
void mbfx_energy_sum_reciprocal_second_derivs(double* W, double* W1, double* W2, double* W11,
                                              double* W12, double* W22, const double* e,
                                              const double* f, int nr, int nc);
// W and the Jacobians of the vector W (length N = nr*nc) with respect to e
// (Je, N x nr) and f (Jf, N x nc), column-major with leading dimension N.
void mbfx_energy_sum_reciprocal_jacobians(double* W, double* Je, double* Jf, const double* e,
                                          const double* f, int nr, int nc);

// ---- the denominator operator ------------------------------------------
// X = A(Q): M = R^T Q S when tin (else Q), Y = M/D, X = -R Y S^T when tout
// (else -Y).
void mbfx_apply_denominator(double* X, const double* Q, const double* R, const double* S,
                            const double* e, const double* f, int nr, int nc, int tin, int tout);
// dX: the derivative of A(Q) (tin = 1) along (dR, dS, de, df), Q fixed.
void mbfx_apply_denominator_deriv(double* dX, const double* Q, const double* R, const double* S,
                                  const double* e, const double* f, const double* dR,
                                  const double* dS, const double* de, const double* df, int nr,
                                  int nc, int tout);
// gR, gS, ge, gf += the gradient of <G, A(Q; tin, 1)> with respect to R, S,
// e and f. gR may be gS and ge may be gf (symmetric use).
void mbfx_apply_denominator_adjoint(double* gR, double* gS, double* ge, double* gf,
                                    const double* Q, const double* G, const double* R,
                                    const double* S, const double* e, const double* f, int nr,
                                    int nc, int tin);
// gR, gS, ge, gf += the gradient of <G, dX>, dX the derivative form above
// with the same tout; Q and the directions fixed.
void mbfx_apply_denominator_deriv_adjoint(double* gR, double* gS, double* ge, double* gf,
                                          const double* G, const double* Q, const double* R,
                                          const double* S, const double* e, const double* f,
                                          const double* dR, const double* dS, const double* de,
                                          const double* df, int nr, int nc, int tout);

// ---- fixed-trace responses of one block (S = R, f = e, n x n) -------------
// The shift mu fixing the trace divides by the trace t_W of the identity
// response; t_W = 0 (or not finite) stops the run with a message.
void mbfx_eigenbasis_fixed_trace(double* P, const double* Q, const double* e, int n, double N);
void mbfx_eigenbasis_fixed_trace_deriv(double* P, double* dP, const double* Q, const double* e,
                                       const double* de, int n, double N);
// ge += gradient of <G, P>; Q becomes Q + mu I and G its projected form.
void mbfx_eigenbasis_fixed_trace_adjoint(double* ge, double* G, double* Q, const double* e, int n,
                                         double N);
// P = I/2 + A(Q; tin, tout) + mu A(I; tin, tout), tr P = N.
void mbfx_denominator_fixed_trace(double* P, const double* Q, const double* R, const double* e,
                                  int n, int tin, double N, int tout);
// X = A(Q) - (tr A(Q)/t_W) W, tin = 1: tr X = 0.
void mbfx_denominator_zero_trace(double* X, const double* Q, const double* R, const double* e,
                                 int n, int tout);
// The transpose of the zero-trace map with tout = t.
void mbfx_denominator_zero_trace_adjoint(double* X, const double* G, const double* R,
                                         const double* e, int n, int t);
// P (tin = 1) and its derivative dP along (dR, de).
void mbfx_fixed_trace_response_deriv(double* P, double* dP, const double* Q, const double* R,
                                     const double* e, const double* dR, double N,
                                     const double* de, int n, int tout);
// gR, ge += gradient of <G, P>; Q and G are left unchanged.
void mbfx_fixed_trace_response_adjoint(double* gR, double* ge, const double* G, const double* Q,
                                       const double* R, const double* e, double N, int n,
                                       int tout);
// gR, ge += gradient of <G1, P> + <G2, dP>. On return Q holds mu' I and G1,
// G2 their projected forms.
void mbfx_fixed_trace_deriv_adjoint(double* gR, double* ge, double* G2, double* G1, double* Q,
                                    const double* R, double N, const double* e, const double* dR,
                                    const double* de, int n, int tout);
// W = A(I; 1, tout)/tr A(I; 1, tout).
void mbfx_unit_trace_response(double* W, const double* R, const double* e, int n, int tout);
// *out = <A(I), G>/t_W, the derivative of <G, P> with respect to N.
void mbfx_unit_trace_response_dot(double* out, const double* G, const double* R, const double* e,
                                  int n, int tout);
// The derivative of the previous value along (dR, de).
void mbfx_unit_trace_response_dot_deriv(double* out, const double* G, const double* R,
                                        const double* e, const double* dR, const double* de, int n,
                                        int tout);
// gR, ge += gradient of <G, N A(I)/t_W>.
void mbfx_unit_trace_response_adjoint(double* gR, double* ge, const double* G, const double* R,
                                      const double* e, int n, double N, int tout);

// Shared small helpers of the denominator files.
// <X, Y> over n elements.
double mbfx_denominator_dot(const double* X, const double* Y, long n);
// 1/t after checking that t is a usable trace of the identity response.
double mbfx_denominator_trace_inverse(double t, const char* where);

} // namespace talvero
