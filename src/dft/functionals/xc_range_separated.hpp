// Short-range (erfc-attenuated) and range-separated exchange of one spin
// channel, for range-separated hybrids whose exact exchange takes the long
// range.
//
// Point forms follow the conventions of xc_exchange.hpp: they read the spin
// input x = (rho, gx, gy, gz), return the channel's exchange energy density
// and add (+=) its derivatives into the same-spin blocks d1 (4), d2 (10),
// d3 (20) as far as `order` asks (0..3, above 3 acts as 3); blocks above the
// order may be null; below the cut-off they return 0 and touch nothing.
//
// Code -> form (x_code of the functional record, p = x_param):
//   16 xc_x_as; 12 xc_x_lda_times_pbe (kappa = &rec.p[0], p = 0);
//   17 xc_x_lda_times_pbe (kappa = &rec.p[0], p); 18 xc_x_a1pbe;
//   32 xc_x_lpbe variant 0; 33 xc_x_lpbe variant 1.
//
// One-variable results are (value, first, second, third derivative);
// two-variable results are 10-entry jets as in xc_exchange.hpp
// (F, F_u, F_v, F_uu, F_uv, F_vv, F_uuu, F_uuv, F_uvv, F_vvv).
// Entries above the order are not written.
#pragma once

namespace talvero {

// ---- attenuated LDA exchange ----------------------------------------------

// kF = (6 pi^2 rho)^(1/3) = xc_kf_factor rho^(1/3).
inline constexpr double xc_kf_factor = 3.897777089720754;

// Short-range factor F_sr(nu) of LDA exchange, nu = 1/(p kF), with its
// nu-derivatives; three regimes split at nu = 1/6 and nu = 3.
void xc_lda_sr_factor(double* result, int order, double nu);

// e = -C_x rho^(4/3) F_sr(nu(rho)) and de/drho, d2e/drho2, d3e/drho3 for
// the attenuation parameter p; no cut-off (rho > 0).
void xc_x_lda_attenuated(double* result, int order, double rho, double p);

// Code 16: short-range LDA exchange; adds only entry 0 of each block; no
// cut-off.
double xc_x_as(double* d1, double* d2, double* d3, const double* x, int order, double p);

// PBE enhancement F(rho, sigma) = 1 + kappa - kappa/(1 + (mu/kappa) s^2) as a
// jet in (rho, sigma); kappa = *kappa when given, else 0.804.
void xc_pbe_enhancement(double* result, const double* kappa, int order, double rho,
                        double sigma);

// Codes 12 and 17: e = e_LDA(rho) F(rho, sigma), e_LDA the attenuated LDA
// exchange for p > 0 and Slater exchange otherwise; cut-off 1e-10.
double xc_x_lda_times_pbe(double* d1, double* d2, double* d3, const double* x,
                          const double* kappa, int order, double p);

// ---- model-hole short-range PBE exchange (code 18) ------------------------

inline constexpr double xc_a1pbe_d = 1.224632142008579;

// F_A1(s^2, nu) as a jet in (nu, s^2); variant 1 the PBE form of the
// full-range factor, variant 0 the exponential form.
void xc_a1pbe_enhancement(double* result, int variant, int order, double s2, double nu,
                          double mu, double kappa, double D);

// Code 18: e = -C_x rho^(4/3) F_A1(s^2, nu); cut-off 1e-10.
double xc_x_a1pbe(double* d1, double* d2, double* d3, const double* x, int order, double p);

// ---- range-separated PBE exchange from a model hole (codes 32, 33) --------

inline constexpr double xc_lpbe_mu = 0.2195149727577023;
inline constexpr double xc_lpbe_alpha = 2.1499282767801375;
inline constexpr double xc_lpbe_c5 = 3.1510290682764728;

// Root y(a) of 12 sqrt(pi) y^3 - (27/2)(1 + a) y^2 + 1 = 0 on the branch
// above (6 sqrt(pi))^(-1/3), with dy/da, d2y/da2, d3y/da3 as far as the
// order asks (out is written, not added to). Inputs at or below the branch
// point a = 0.07466130267764637, where no such root exists, give the
// branch-point root 0.45473453460944296 with zero derivatives.
void xc_hole_cubic_root(double* out, int order, double a);

// Short-range LDA factor F_sr(1/q) as a function of q = 1/nu and its
// pieces: the series (q < 0.25), the closed form (0.25 <= q < 6) and the
// large-q form (q >= 6).
void xc_lda_sr_factor_q(double* result, int order, double q);
void xc_lda_sr_factor_q_series(double* result, int order, double q);
void xc_lda_sr_factor_q_closed(double* result, int order, double q);
void xc_lda_sr_factor_q_asym(double* result, int order, double q);

// Hole inputs of the model: d(s^2) = 1 - exp(-alpha s^2) and
// y(s^2) = (F_x(s^2) - 1)/d(s^2), each with three s^2-derivatives as far as
// the order asks; F_x the PBE factor (variant 0) or 1 + kappa (1 - exp(-(mu/kappa) s^2))
// (variant 1).
void xc_lpbe_hole_inputs(double* y, double* d, int variant, int order, double s2, double mu,
                         double kappa, double alpha);
// The same, y formed directly as (F_x - 1)/d (not for s^2 near 0); always to
// third order.
void xc_lpbe_hole_inputs_direct(double* y, double* d, int variant, double s2, double mu,
                                double kappa, double alpha);

// Kernels of the model term at t: Q = sqrt(1 + t^2), a = 1/(2 Q (Q + 1)),
// b = (1/(4 Q^3) + 1/(2 Q^2))/(Q + 1)^2, each with t-derivatives.
void xc_lpbe_model_kernels(double* a, double* b, int order, double t);

// Model term M(q, z) = q^2 ((4/9) a(q z) + q^2 z^2 (c5 z^3 - 8/27) b(q z)) as a
// jet in (q, z).
void xc_lpbe_model_term(double* result, int order, double q, double z);

// F_L(q, s^2) = (1 - d) F_sr(1/q) + d M(q, z(y(s^2))) as a jet in (q, s^2).
void xc_lpbe_enhancement(double* result, int variant, int order, double q, double s2,
                         double mu, double kappa, double alpha);

// Codes 32 (variant 0) and 33 (variant 1): e = -C_x rho^(4/3) F_L(q, s^2),
// q = p kF; cut-off 2^-32.
double xc_x_lpbe(double* d1, double* d2, double* d3, const double* x, int variant, int order,
                 double p);

} // namespace talvero
