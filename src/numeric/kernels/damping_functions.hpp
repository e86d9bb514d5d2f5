// Scalar damping, cut-off, switching and step functions with analytic
// derivatives, and the smeared occupation numbers of fractional-occupation
// SCF. Derivative output: out[k] = k-th derivative in x for k = 0..nderiv
// (a negative nderiv acts as 0). Pure functions apart from the printed
// derivative checks.
#pragma once

namespace talvero {

// Tang-Toennies damping f_n(x) = 1 - e^(-x) sum over k <= n of x^k/k! and
// up to three derivatives (n <= 0 acts as 0).
void spf_tang_toennies(double* out, int n, int nderiv, double x);
// f_n(x) alone, by the same algorithm.
double spf_tang_toennies_value(int n, double x);
// Prints f_n and its three derivatives at x, each with its deviation from
// the central difference of the derivative below (step 1e-4 x).
void spf_tang_toennies_check(int n, double x);

// e^(-x) up to x = c - w, then blended smoothly to 0 with all derivatives
// at x = c (0 beyond); nderiv 0..3. Short: w = 1.4825738233405736; long:
// w = 3.158310080245582.
void spf_exp_cutoff_short(double* out, int nderiv, double x, double c);
void spf_exp_cutoff_long(double* out, int nderiv, double x, double c);
// B(u) = exp(-u (1 + q e^(-p/u)/(w - u))) and its derivatives in u up to the
// third, for 0 < u < w.
void spf_exp_cutoff_blend(double* out, int nderiv, double u, double w, double p, double q);
// 1 - S(x) sum over k <= n of x^k/k!, S the long cut-off; nderiv 0..2.
// Equals f_n(x) where S = e^(-x), and 1 with zero derivatives for x >= c.
void spf_damped_series(double* out, int n, int nderiv, double x, double c);
// A_n(x) = (1/n!) integral over t in [0,1] of t^n e^(-x t) dt.
double spf_incomplete_gamma_series(int n, double x);

// s(x) = tanh(sqrt(3) x/(1 - x^2)) on (-1, 1), -1 for x <= -1, 1 for
// x >= 1; nderiv 0..3.
void spf_smooth_step(double* out, int nderiv, double x);
// The same step with exactly two derivatives (out[0..2]).
void spf_smooth_step2(double* out, double x);
// The same step formed from e^(sqrt(3)/(1-x)) and e^(sqrt(3)/(1+x)); these
// overflow close to +-1 (the result is then NaN).
void spf_smooth_step_exp(double* out, int nderiv, double x);
// Prints s and its derivatives at x = -1, -0.998, ..., 1 with their
// deviations from central differences of spf_smooth_step2.
void spf_smooth_step_check();

// (sqrt((1+x)^2 + w^2) - sqrt((1-x)^2 + w^2))/2, a smooth clamp of x to
// [-1, 1]; nderiv 0..2.
void spf_soft_clamp(double* out, int nderiv, double x, double w);
// acos of the soft clamp (acos(x) when w == 0); nderiv 0..2.
void spf_acos_soft(double* out, int nderiv, double x, double w);
// c + d c tanh((x - c)/(d c)); nderiv 0..2.
void spf_tanh_saturate(double* out, int nderiv, double x, double c, double d);
// Logistic function 1/(1 + e^x) without overflow; nderiv 0..2.
void spf_fermi(double* out, int nderiv, double x);
// Prints f, f', f'' at x = i a/n, i = -n..n, with the deviations of f' and
// f'' from central differences of step h.
void spf_fermi_check(int n, double a, double h);

// Polynomial step: 1 for t < -1, 0 for t > 1, else
// 1/2 - (35t - 35t^3 + 21t^5 - 5t^7)/32.
double spf_poly_step(double t);
// occ[i] = spf_poly_step((e[i] - mu)/w); returns the sum.
double spf_poly_step_occupations(double* occ, const double* e, int n, double mu, double w);
// Smeared occupations of n levels (energies ascending) summing to N, by
// bisection on the Fermi level mu; mode 2: absolute width w, other modes:
// width |w mu| (plain aufbau filling when the highest level needed lies at
// or above 0). Returns the number of leading positive occupations; -1 (every
// occupation 0) when an energy, w or N is not finite.
int spf_fermi_occupations(double* occ, const double* e, int n, int mode, double w, double N);

} // namespace talvero
