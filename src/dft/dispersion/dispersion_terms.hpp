// Local C6-type model terms of the nonlocal dispersion built on the VV10
// quantities w0(n, g) and kappa(n), g = |grad n|^2, and a few damped
// variants of the density factor.
//
// Layout of a function of (n, g) ("six"): value, d/dn, d/dg, d2/dn2,
// d2/dn dg, d2/dg2; of a function of n alone ("three"): value, d/dn,
// d2/dn2. nderiv 0 writes the value, 1 adds the first derivatives, 2 the
// second (elements beyond the order are not touched). n > 0.
#pragma once

namespace talvero {

// A = n kappa^(-3/2) (three), B = w0/kappa (six).
void disp_c6_density_term(double* A, double* B, int nderiv, double n, double g, double C, double b);
// A = n w0^(-3/2) (six), B = kappa/w0 (six).
void disp_c6_frequency_term(double* A, double* B, int nderiv, double n, double g, double C,
                            double b);
// A as above; B = c0 + c0 s tanh((kappa/w0 - c0)/(c0 s)) (six).
void disp_c6_frequency_term_saturated(double* A, double* B, int nderiv, double n, double g,
                                      double C, double b, double c0, double s);
// F = p1 k2 n^(1/4) exp(-u^4), u = g p2 k1 n^(-7/3) (six).
void disp_c6_gauss_damped(double* F, int nderiv, double n, double g, double p1, double p2);
// F = p1 k2 n^(1/4)/(1 + u^m), u as above (six).
void disp_c6_power_damped(double* F, int nderiv, double n, double g, double p1, double p2,
                          double m);
// F[0] = k3 n^(1/4) (1 + (3/(4 pi)) p g^2/n^5)^(-3/4).
void disp_c6_rational(double* F, double n, double g, double p);
// F[0] = p2/sqrt(1 + (p1 g^2 n^(-8/3))^m); nderiv is not used.
void disp_c6_power_sqrt(double* F, int nderiv, double n, double p1, double p2, double g, double m);

} // namespace talvero
