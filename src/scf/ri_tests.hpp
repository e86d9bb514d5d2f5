// In-memory checks of density fitting on small systems: every diagonal
// two-electron integral against its fitted value, the denominator scaling
// of three-index arrays used by the fitted test iterations, and the
// exponent penalty of the fit-basis optimisation.
#pragma once

namespace talvero {

struct basis_rec;

// RITEST task (one process): for every orbital pair i >= j prints
// " %2d %2d %12.8lf %12.8lf" with j, i, the exact (ij|ij) and its excess
// over the Coulomb-metric fit, (ij|ij) - w.V^-1 w with w_P = (ij|P); the
// excess is never negative and zero for a fit basis holding the product.
void ri_test_diagonal_errors();

// X[i][j][k] = Y[i][j][k] / sqrt(2 (B_kk - A_jj)) for count x a x b arrays
// (last index fastest); only the diagonals of the a x a A and b x b B
// (column-major) are read. X may be Y.
void ri_scale_by_denominators(const double* A, const double* B, double* X, const double* Y,
                              int count, int a, int b);

// Penalty that keeps the exponents of one atom's fit shells apart: for each
// atom and each pair k < l of its distinct exponents, r = ln(e_k / e_l) and
// s = exp(-r^2) add w s to the returned sum and their derivatives to the
// exponent gradient g (one entry per distinct exponent, atom after atom).
double ri_fit_exponent_penalty(const basis_rec* fit, double* g, double w);

} // namespace talvero
