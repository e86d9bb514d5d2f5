// Square-root density fit: the density written as D = P^2 of a sparse
// symmetric P with a sparse complement Q (P^2 + Q^2 = I) and the electron
// count Tr P^2 = No, minimising Tr(F P^2) by an augmented Lagrangian with
// trust-region Newton steps in P and Q.
//
// n: matrix order, c = n(n+1)/2 packed elements (element (i, j), i >= j, at
// i(i+1)/2 + j). Patterns are ascending lists of packed indices: d (Ld
// entries) carries P and Q, u (Lu entries) the multiplier matrix Lambda.
// Variables, K = 2 Ld + Lu + 1 doubles: x (P on d), y (Q on d), z (Lambda on
// u), lambda (electron-count multiplier). With R = I - P^2 - Q^2 and
// cN = No - Tr P^2 the Lagrangian is
//   Lv = Tr(F P^2) + lambda cN + nu/2 cN^2 + Tr(Lambda R) + mu/2 Tr(R R).
// A derivative with respect to a pattern element (i, j) counts both (i, j)
// and (j, i). The gradient's layout is the variables' layout; its lambda
// entry is cN.
//
// All three routines are collective (their matrix products and
// diagonalisations are): every process calls them with the same n, Ld, Lu;
// the values and results are those of the master.
#pragma once

namespace talvero {

// Value Lv, gradient (gx, gy, gz) and cN at the variables (x, y, z, lambda).
void oos_sqrt_density_lagrangian(double* Lv, double* gx, double* gy, double* gz, double* cN,
                                 const double* F, double mu, double nu, const double* x,
                                 const double* y, const double* z, double lambda,
                                 const int* dlist, const int* ulist, int Ld, int Lu, int n,
                                 int No);

// The exact product of the Hessian of Lv in all K variables with the
// direction (dx, dy, dz, dlambda), in the gradient's layout.
void oos_sqrt_density_hessvec(double* hx, double* hy, double* hz, double* hlambda,
                              const double* F, const double* x, double mu, double nu,
                              const double* y, const double* z, double lambda, const double* dx,
                              const double* dy, const double* dz, double dlambda,
                              const int* dlist, const int* ulist, int Ld, int Lu, int n, int No);

// Driver. Patterns from the packed mask (d: mask > 0, u: mask mask > 0), start
// P = D0, Q = I - D0, Lambda = D0 F D0 on the patterns, lambda = 0.
// inner = 0: prints the gradient and Hessian against central differences
// and the Hessian's eigen-decomposition at the start; D0 is unchanged.
// inner > 0: outer cycles of multiplier and weight updates, each of at most
// inner Newton passes; D0 becomes P P at the end.
void oos_sqrt_density_fit(double* D0, const double* F, const double* mask, int n, int No,
                          int inner, int outer);

} // namespace talvero
