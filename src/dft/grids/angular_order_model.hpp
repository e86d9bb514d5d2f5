// Empirical model of the angular order a radial grid point needs because of
// a neighbouring atom: x the scaled radius of the point, y the scaled
// distance to the neighbour, z = -log2 of the accuracy; 0 when the
// neighbour needs no extra order. Written in terms of eight one-line model
// functions, each also callable on its own. Every exponential of either sign
// is evaluated in a form that cannot overflow.
#pragma once

namespace talvero {

// 0 for x <= 0; x when k x < 2^-24; else expm1(k x)/k.
double test_model_expm1_ramp(double x, double k);
// Quartic over two Lorentzian factors:
// (c0 + c1 x + ... + c4 x^4) / ((g (x - h)^2 + 1) ((x - x0)^2 / g + 1)).
double test_model_quartic_two_lorentz(double x, double c0, double c1, double c2, double c3,
                                      double c4, double g, double h, double x0);
// (b + c) exp(c x) / (b + c exp((b + c) x)).
double test_model_exp_ratio(double x, double b, double c);
// f exp(-g x) + (e x)^2 + c - b ln(x / sqrt(x^2 + h^2)) + d x.
double test_model_log_exp(double x, double b, double c, double d, double e, double f, double g,
                          double h);
// 1 / (1 + exp(x)).
double test_model_logistic(double x);
// ln(1 + exp(k x)) / k, x itself for k x >= 36.
double test_model_softplus(double x, double k);
// y / (1 + (y/c)^8)^(1/8) with y = b x.
double test_model_smooth_cap(double x, double b, double c);
// (c0 + c1 x + ... + c4 x^4) / (x^2 + g x + 1).
double test_model_quartic_pade(double x, double c0, double c1, double c2, double c3, double c4,
                               double g);

// The angular order of the model (a real number, 0 below the threshold).
double test_model_angular_order(double x, double y, double z);

} // namespace talvero
