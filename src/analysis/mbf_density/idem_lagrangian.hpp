// Kernels of the idempotent density model of the minimal-basis Fock
// analysis. For a symmetric Y with masked form P = Y∘W the Lagrangian
//   L(Y) = Tr(F P) - mu (Tr P - N) + Tr(A (P^2 - P)) - (s/2) Tr((P - Y) Y)
// has the gradient G = W∘(F - mu I + A P + P A - A) - s (P - Y) and the
// Hessian product H(D) = W∘(A D_W + D_W A) - s (D_W - D), D_W = D∘W; the
// constraint P^2 - P has the Jacobian J(D) = P D_W + D_W P - D_W and the
// transpose J^T(X) = W∘(X P + P X - X).
//
// Every matrix is packed symmetric (element (i, j), i >= j, at
// i(i+1)/2 + j; c = n(n+1)/2 doubles) and gradients are taken in the trace
// metric <X, Y> = Tr(X Y). Products go through the collective mat_mult: all
// processes call the routines together, the operands and results exist on
// the master only (the other processes may pass null pointers). Work space
// is taken on the master from the memory stack and released before return.
#pragma once

namespace talvero {

// E = L(Y), G its gradient, GA = P^2 - P (the gradient in A) and
// dmu = -(Tr P - N) (the gradient in mu).
void oos_idem_lagrangian(double* E, double* G, double* GA, double* dmu, const double* F,
                         const double* Y, double N, double mu, double s, const double* A,
                         const double* W, int n);

// R = W∘(A D_W + D_W A) - s (D_W - D).
void oos_idem_hessian_product(double* R, const double* D, const double* A, const double* W,
                              int n, double s);

// R = P^2 - P, P = Y∘W.
void oos_idem_residual(double* R, const double* Y, const double* W, int n);

// R = W∘(X P + P X - X) = J^T(X); R may not be X.
void oos_idem_constraint_adjoint(const double* X, double* R, const double* Y, const double* W,
                                 int n);

// direction >= 0: M1 = J(M2) = P (M2∘W) + (M2∘W) P - M2∘W;
// direction < 0: M2 = J^T(M1).
void oos_idem_constraint_jacobian(double* M1, double* M2, const double* Y, const double* W,
                                  int n, int direction);

// Master only, no messages. The explicit Hessian on coefficient vectors
// over the unit matrices E_b (1 at a diagonal position b, 1/2 at both
// mirrors of an off-diagonal b): a packed symmetric matrix of order c
// (c(c+1)/2 doubles) whose column b is the packed value of H(E_b).
void oos_idem_hessian_matrix(double* H, const double* A, const double* W, int n, double s);

// Master only, no messages. Dense column-major c x c matrix K whose column
// b is the packed value of W∘(E_b X_W + X_W E_b), X the matrix the
// coefficient vector B stands for (off-diagonal elements half the
// coefficients): the derivative of H(X) along the multiplier E_b. The last
// argument is not used.
void oos_idem_multiplier_kernel_matrix(double* K, const double* B, const double* W, int n,
                                       double unused);

} // namespace talvero
