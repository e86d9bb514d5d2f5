// Kernels around the stationary 4 x 4 block T of f(T) = 1/2 |S + T^2|^2
// (Frobenius norm) over symmetric T of trace v, T = dm_block_density(S, v):
// the Hessian of f in the nine trace-free parameters p (T = D(p) + v e0 e0^T,
// D = dm_sp_params_to_block) and its absolute-value inverse, the
// sensitivities of T to S and v, and the first and second derivatives of an
// outer energy E = <G, T> by the adjoint method. Symmetric 4 x 4 matrices
// are packed lower triangles (00, 10, 11, 20, 21, 22, 30, 31, 32, 33);
// variables of S are its packed entries, an off-diagonal one standing for
// both symmetric positions; results over 11 variables put v last.
#pragma once

namespace talvero {

// W = S + T^2 with T = T(p, v): *value = <W, W>; grad = its gradient in p.
void dm_t4_form1(double* value, double* grad, const double* p, const double* S, double v);
// The derivative of dm_t4_form1 along the parameter direction R9: value
// 2 <W, RT + TR> and its gradient in p.
void dm_t4_form2(double* value, double* grad, const double* R9, const double* p,
                 const double* S, double v);
// The derivative with respect to v of the gradient of f at T (9 values).
void dm_t4_grad_pair(double* out, const double* T, const double* S);
// Twice the derivative with respect to v of the gradient in p of
// <R, d f> (R = D(R9)): 2 grad9(C0(RT + TR) + C0(R) T + T C0(R) + C0(T) R + R C0(T)).
void dm_t4_hess3(double* out, const double* R9, const double* T);
// Rows k = 0..9 (9 values each): 2 grad9(R E_k + E_k R).
void dm_t4_hess5(double* out, const double* R9);
// The results of dm_t4_hess3 and dm_t4_hess5 formed the other way: from
// products with the unit matrix E_00, and directly from the entries of R.
void dm_t4_hess2(double* out, const double* R9, const double* T);
void dm_t4_hess4(double* out, const double* R9);
// Packed 9 x 9: 4 (Q9(2 (RT + TR)) + XC(T, R) + XC(R, T)).
void dm_t4_hess6(double* out, const double* R9, const double* T);
// Packed 9 x 9 Hessian of f in p: 2 (Q9(S + 2 T^2) + SQ(T)).
void dm_t4_hess1(double* out, const double* T, const double* S);
// Packed 9 x 9 absolute-value inverse of dm_t4_hess1. A singular Hessian
// stops the run with a message.
void dm_t4_inverse_op(double* out, const double* T, const double* S);
// Rows k = 0..9 of the response right-hand sides: grad9(T E_k + E_k T).
void dm_t4_lmat_cols(double* out, const double* T);
// out (11 x 10): row j the packed dT/dy_j for y = (S entries, v).
void dm_t4_response(double* out, const double* T, const double* S);
// For E = <G, T>: out[k] = dE/dS_k for a diagonal entry, half of it for an
// off-diagonal one (the symmetric-matrix convention), out[10] = dE/dv / 2.
void dm_t4_solve_energy(double* out, const double* G, const double* T, const double* S);
// The same 11 values through the rows of the response (adjoint route).
void dm_t4_response_grad(double* out, const double* G, const double* T, const double* S);
// The same 11 values through the response matrices (forward route).
void dm_t4_response_apply(double* out, const double* G, const double* T, const double* S);
// Packed 11 x 11: twice the Hessian of E = <G, T> over (S entries, v).
void dm_t4_solve_hess(double* out, const double* G, const double* T, const double* S);

// Developer checks against central differences (step 2^-16, factor 2^15);
// each prints its lines and returns the largest deviation. form1: the
// gradient ("g(%d) = ...") and the Hessian 4 (Q9(S + 2T^2) + SQ(T)) rows of
// <W, W> in the parameters of T; form2: the same for dm_t4_form2 with R =
// grad9(G) and its Hessian dm_t4_hess6 ("max="); solve: the first
// derivatives of dm_t4_solve_energy ("z(%d,%d) = ...") and the rows of
// dm_t4_solve_hess over the entries of S and v, T rebuilt by the block
// solver; response: the rows of dm_t4_response ("%d,%d: max=", "q: max=").
// form2_hess: the derivatives of the dm_t4_form2 value ("z(%d,%d) = ...")
// and of its gradient (rows of dm_t4_hess5, "max=") by the entries of S;
// along v the value against 4 dm_t4_form5 ("zq  = ..."), the second
// derivative against dm_t4_form6 ("zqq = ...", from the differences of
// dm_t4_form5 with T00 moved, then the pure second difference of the value,
// printed only), the gradient against dm_t4_hess3 ("zhq: max=") and the
// gradient in S against dm_t4_first_row_grad ("zyq: max=").
double dm_t4_check_form1(const double* T, const double* S);
double dm_t4_check_form2(const double* T, const double* S, const double* G);
double dm_t4_check_form2_hess(const double* T, const double* S, const double* G);
double dm_t4_check_solve(const double* S, double v, const double* G);
double dm_t4_check_response(const double* S, double v);

// A T + T A for packed A and T = D(p).
void dm_t4_sandwich(double* out, const double* A, const double* p);
// 1/2 <R, C0(S + T^2) + T C0(T) + C0(T) T> for R = D(R9).
double dm_t4_form3(const double* R9, const double* T, const double* S);
// <first columns: R with S> + <first columns: R with T^2> +
// <first columns: T with R T + T R>, R = D(R9).
double dm_t4_form4(const double* R9, const double* T, const double* S);
// <first columns: R with S> + c(R, T, T) + c(T, R, T) + c(T, T, R),
// c(X, Y, Z) = (X Y Z)_00, R = D(R9).
double dm_t4_form5(const double* R9, const double* T, const double* S);
// 4 C0(R) with its entry 00 halved, R = D(R9).
void dm_t4_first_row_grad(double* out, const double* R9);
// 16 <first columns of R and T> + 8 R00 T00, R = D(R9).
double dm_t4_form6(const double* R9, const double* T);

// The per-atom response of a p-atom's density block D = I + X to its H
// block and trace target, X = dm_block_density(H, target):
// J (10 x 11, column-major: column j the packed dX/dy_j, y = (H entries,
// target)); the adjoint r of G (first ten the symmetric-matrix gradient of
// <G, D> in H, the eleventh half its target derivative); the packed 11 x 11
// second-order response S (twice the Hessian of <G, D> over y).
inline void dm_block_response_jac(double* J, const double* X, const double* H) {
  dm_t4_response(J, X, H);
}
inline void dm_block_response_adjoint(double* r, const double* G, const double* X,
                                      const double* H) {
  dm_t4_response_grad(r, G, X, H);
}
inline void dm_block_response_hess(double* S, const double* G, const double* X,
                                   const double* H) {
  dm_t4_solve_hess(S, G, X, H);
}

} // namespace talvero
