// Developer test of a spread functional of n vectors: with three packed
// symmetric n x n matrices X_1..X_3 (one after another), column v_i of V has
// the expectation vector m_ic = (v_i.X_c v_i)/(v_i.v_i), and the spread is
// f(V) = sum over pairs i > j of |m_i - m_j|^2. V, G, D, HD: n x n dense
// column-major. No job calls these.
#pragma once

namespace talvero {

// f by the pairwise sum (0 for n <= 1).
double test_spread_pairs(const double* X, const double* V, int n);
// f = n sum_i |m_i|^2 - sum_c S_c^2 (S_c = sum_i m_ic) and G = df/dV.
double test_spread_gradient(double* G, const double* X, const double* V, int n);
// HD = the derivative of G along D.
void test_spread_hessian_vector(double* HD, const double* X, const double* V, const double* D,
                                int n);
// 500 steps of length 0.01 along the gradient from V = I, printing f, the
// gradient norm and the curvature along the step, then V.
void test_spread_ascent(const double* X, int n);

} // namespace talvero
