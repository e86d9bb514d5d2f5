// Matrix-free Krylov solvers over internal coordinates built from the sparse
// B-matrix products. Each returns 1 when the iteration limit ended the loop.
#pragma once

namespace talvero {

// (B B^T) y = r0; with o (n doubles) bordered by one extra unknown whose
// Cartesian column is o.
int ic_solve_bbt(double* y, const double* r0, const double* o, const double* B, const int* list,
                 int n, double tol, int count, int maxit);

// (P Q^T) y = r0 by minimal-residual directions, one line per iteration.
int ic_solve_bbt_mixed(double* y, const double* r0, const double* P, const double* Q,
                       const int* list, int n, double tol, int count, int maxit);

// [[I + sum_k c_k D2_k, B^T], [B, 0]] (x, lambda) = (bx, bq) by conjugate
// gradients on the normal equations.
int ic_solve_newton_system(double* x, double* lambda, const double* bx, const double* bq,
                           const double* c, const double* B, double tol, const double* D2,
                           const int* list, int n, int count, int maxit);

} // namespace talvero
