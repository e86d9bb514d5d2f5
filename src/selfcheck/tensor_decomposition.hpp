// Developer checks of the small dense optimisation kernels: trust-region
// Newton fits of sums of rank-one terms to a three-way array T (na x nb x nc,
// element (i, j, k) at i + na (j + nb k)). The objective is
// f = 0.5 |T - sum_r a_r x b_r x c_r|^2 with its exact gradient and packed
// Hessian (lower triangle, rows in the variable order (a, b, c), or
// (FA, FB, FC) with term r's vectors contiguous). No job calls them.
#pragma once

namespace talvero {

// f, gradient g (na + nb + nc) and packed Hessian H of one term a x b x c.
void test_tensor_rank1_terms(double* f, double* g, double* H, const double* T, const double* a,
                             const double* b, const double* c, int na, int nb, int nc);
// The same for R terms at once: factors FA (na R), FB (nb R), FC (nc R).
void test_tensor_cp_terms(double* f, double* g, double* H, const double* T, const double* FA,
                          const double* FB, const double* FC, int na, int nb, int nc, int R);
// Fits one term from the largest element of T, then deflates T by it;
// a, b, c receive the term. Prints the start, one line per iteration and
// the deflated f.
void test_tensor_rank1_newton(double* T, double* a, double* b, double* c, int na, int nb, int nc);
// Fits R terms from the given starting factors (overwritten by the result);
// T is not changed. Prints the spectrum, steps and one line per iteration.
void test_tensor_cp_newton(const double* T, double* FA, double* FB, double* FC, int na, int nb,
                           int nc, int R);

} // namespace talvero
