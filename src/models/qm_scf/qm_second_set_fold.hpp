// Second-order folding of the QM model's second function set into the
// first: with the coupling G (N x N2, [i][a] at i N2 + a) and the level gaps
// delta_ia = levels[N + a] - levels[i], X0 = G/delta, s_i = sum_a X0^2
// averaged over the shell of i, w = 1/(1 + s) and X = w X0, the Fock
// correction is F2 = -(X G^T + G X^T)/2 (packed N x N) and W is half the
// derivative of Tr(F2 P) with respect to G (the dependence of w included).
#pragma once

namespace talvero {

// shells: the zero-terminated first-set shell sizes. Computed on the
// calling process alone (every process that calls it gets the result).
void qm_fold_second_set(double* F2, double* W, const double* G, const double* P, const double* levels,
                        const int* shells, int n, int n2);

} // namespace talvero
