// Solvers of the masked orbital fit (the objective of mbfx_masked_objective):
// Newton steps on the explicit Hessian over the free entries of the rows
// (each row keeps its pivot fixed: the objective does not change when a row
// is scaled), and conjugate directions with a secant line search, which
// form no Hessian. Both update B (m rows of n) and, with flag, the
// centroids b in place on the master; both are collective.
#pragma once

namespace talvero {

// At most maxit Newton iterations with the trust radius 1/16; converged
// when the largest step component is at most 1e-6. Stops the run, before it
// takes any work space, when the Hessian of order m(n - 1) (+ 3m with flag)
// does not fit into the memory stack. Returns 0 when converged, 1 when not
// (also when a row's mask keeps none of its coefficients).
int mbfx_masked_fit_newton(const double* F, double* B, double* b, const double* R,
                           const int* offs, int nblk, double a, double d, double wE, double wf,
                           double ws, double wc, double wr, double wq, int m, int flag,
                           int maxit);

// Bytes of master work space that mbfx_masked_fit_newton needs for np
// parameters over m rows of n.
double mbfx_masked_newton_bytes(long long np, int n, int m);

// At most maxit conjugate-direction iterations; converged when the largest
// row norm of the gradient (and triple norm of the centroid gradient) is at
// most gconv. Returns 0 when converged, 1 when not.
int mbfx_masked_fit_conjugate(const double* F, double* B, double* b, const double* R,
                              const int* offs, int nblk, double a, double d, double wE,
                              double wf, double ws, double wc, double wr, double wq,
                              double gconv, int m, int flag, int maxit);

} // namespace talvero
