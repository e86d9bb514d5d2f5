// Fitted functions of the NDDO parameter record: one-variable terms of the
// interatomic distance (plain, with a Coulomb term, with a damped
// inverse-power tail) and three-variable terms of the three-centre blocks,
// each with its first derivatives.
#pragma once

namespace talvero {

struct nddo_fit_term_rec;
struct nddo_triple_term_rec;

// f = exp(-a r) P(r), P = sum_{k<n} c_k r^k; df (when not null) = df/dr.
void nddo_radial_fit_eval(double* f, double* df, const nddo_fit_term_rec* t, double r);
// f = exp(-a r) (P(r) + q/r), r > 0.
void nddo_radial_fit_eval_coulomb(double* f, double* df, const nddo_fit_term_rec* t, double r);
// f = exp(-a r) P(r) + q a^m G_(m-1)(a r) for m > 0 (G_j(x) = gamma(j+1, x)/
// (j! x^(j+1))): the tail tends to q/r^m at large r and to q a^m/m! at 0.
void nddo_radial_fit_eval_tail(double* f, double* df, const nddo_fit_term_rec* t, double r);

// F = exp(-(2 a_s s + a_r r)) sum c[(k n_s + j) n_t + i] t^i s^j r^k and,
// when ft is not null, dF/dt, dF/ds, dF/dr (fs, fr then needed too).
void nddo_fitted_function_3d(double* f, double* ft, double* fs, double* fr,
                             const nddo_triple_term_rec* t, double tv, double sv, double rv);
void nddo_fitted_function_3d_value(double* f, const nddo_triple_term_rec* t, double tv,
                                   double sv, double rv);
// Prints the derivatives against central differences (step 1e-4):
// "t,s,r=...", then "ft=%15.12lf (%15.12lf)" and the same for s and r, the
// number in parentheses the analytic minus the numerical value.
void nddo_fitted_function_3d_check(const nddo_triple_term_rec* t, double tv, double sv,
                                   double rv);

} // namespace talvero
