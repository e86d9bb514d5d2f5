// Link-by-link check of the intermediates of the trace-target gradient,
// from an independent implementation that forms the second-derivative
// tensors of the residual component by component.
//
// With (R, e) the solution of the block model for (M, t), L = Tr(D M),
// J = dr/dx, r_t = dr/dt, X = dx*/dt = -P J^T r_t, y = -P grad_x L and
// lambda = J y (P the regularised inverse of J^T J, eigenvalues floored at
// 2^-24, times the largest when that exceeds 1), the selector picks u (len =
// nrot + N values for sel < 0, nblk values otherwise) and V = du/dt (d x
// nblk, column-major):
//   -5 lambda, total; -4 y, total; -3 J m (m: 0 on the angles, 1 on the
//   energies), total; -2 J 1, at fixed x; -1 grad_x L, total; 0 the reduced
//   gradient L_t + r_t^T lambda, total (the reduced Hessian); 1 r_t^T 1, at
//   fixed x; 2 r_t^T 1, total.
// Totals follow x*(t) with the rotation angles taken about the solution:
// quantities that depend on the frame of the angles (the angle rows of
// grad_x L and y, for instance) move with the frame under re-solved
// differences, which the totals do not include. All residual derivatives
// are taken in the functions' basis. A selector outside -5 .. 2 stops the
// run. Every routine is collective; arrays on the master only.
#pragma once

namespace talvero {

// u and, when V is not null, V for the selector.
void oos_trace_target_chain_derivs(double* u, double* V, const double* R, const double* e,
                                   const double* M, const double* t, const int* off, int nblk,
                                   int sel);

// u alone.
void oos_trace_target_chain_value(double* u, const double* R, const double* e, const double* M,
                                  const double* t, const int* off, int nblk, int sel);

// Solves for (M, t) (tolerance 2^-20), prints "u:" and u, "v:" and V, then
// per block i, from t_i -+ 2^-12 (re-solved when resolve != 0): "v:" with
// column i of V and "  " with its difference from the differences of u;
// ends with "max = %10.8lf", the largest difference. t is displaced and
// restored.
void oos_trace_target_chain_check(double* R, double* e, const double* M, double* t,
                                  const int* off, int nblk, int sel, int resolve);

} // namespace talvero
