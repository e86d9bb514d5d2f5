// Closed-form radial and angular pair functions of the MM force field, with
// exact first and second derivatives. No state, no allocation, no parameter
// lookups: the term kernels pass the parameters as plain numbers.
//
// Pair result (10 doubles) of points (P, Q), d = P - Q, r = |d|: [0] V,
// [1..3] dV/dP, [4..9] d2V/dP dP packed xx, xy, yy, xz, yz, zz. The gradient
// for Q is the negative; the (Q, Q) block equals the (P, P) block and the
// (P, Q) block is its negative.
// Radial table of one distance (12 doubles): [0..3] f_k, [4..7] f_k',
// [8..11] f_k'' for k = 0..3.
// Angular result (28 doubles) of points A, B and apex M: [0] V, [1..3]
// dV/dA, [4..6] dV/dB, [7..12] d2V/dA dA packed, [13..21] d2V/dA_i dB_j at
// 13 + i + 3j, [22..27] d2V/dB dB packed. Derivatives for M follow from
// translational invariance.
// Order: 0 value only, 1 with first derivatives, 2 (or more) also second;
// only the requested parts are written (or added).
#pragma once

namespace talvero {

// Writes the pair result of a radial function from V, V' and V'' at d, r.
void mm_radial_assemble(double* out, const double* d, double r, int order, double V, double V1,
                        double V2);

// Pk(r) = (r/r0)^(alpha r0) E(alpha (r - r0); alpha (rc - r0)) and its
// r-derivatives in out[0..order]; 1 when alpha <= 0, 0 beyond rc.
void mm_radial_peak(double* out, int order, double r, double alpha, double r0, double rc);

// (b + c (r - r0)) Pk(r); writes.
void mm_pair_peak_linear(double* out, const double* P, const double* Q, int order, double b,
                         double c, double alpha, double r0, double rc);
// a b S + (full - S)/r, S = E(a r; a rc) inside rc, 0 beyond; writes.
void mm_pair_damped_coulomb(double* out, const double* P, const double* Q, int full, int order,
                            double b, double a, double rc);
// b + c (r - r0)^2 / r; writes.
void mm_pair_quadratic_over_r(double* out, const double* P, const double* Q, int order, double b,
                              double c, double r0);
// Adds (c0 + c1 x + c2 x^2) E(x; a rc), x = a r; nothing beyond rc.
void mm_pair_poly_exp_add(double* out, const double* P, const double* Q, const double* coef,
                          int order, double a, double rc);
// Adds b E(a r; a rc); nothing beyond rc.
void mm_pair_exp_add(double* out, const double* P, const double* Q, int order, double b, double a,
                     double rc);

// Radial table of x^-k.
void mm_radial_inverse_powers(double* out, int order, double x);
// Radial table of D(x) x^-k (D the peak factor, 1 for alpha <= 0); the whole
// table is 0 beyond rc whatever alpha is.
void mm_radial_damped_powers(double* out, int order, double x, double alpha, double r0, double rc);

// Legendre series p0 + p1 P1(c) + p2 P2(c) + p3 P3(c) of the cosine of the
// angle at M between A - M and B - M.
void mm_angle_legendre(double* out, const double* A, const double* B, const double* M,
                       const double* p, int order);
// The same times D1(|A - M|) D2(|B - M|); an arm of kind 2 is damped by the
// peak factor with its (alpha, r0, rc), any other kind is not.
void mm_angle_legendre_damped(double* out, const double* A, const double* B, const double* M,
                              const double* p, int kind1, double alpha1, double alpha2, double r01,
                              double r02, double rc1, double rc2, int kind2, int order);

// Saturating radial forms of the pair records' selectors: with F the long
// cut-off exponential of a (r - o) up to a (rc - o),
// saturated: b F / (1 + F); exp-saturated: b (1 - e^-F). Write. For
// coincident points the derivatives are 0 (no pair direction).
void mm_radial_saturated(double* out, const double* x1, const double* x2, int order, double b,
                         double a, double o, double rc);
void mm_radial_exp_saturated(double* out, const double* x1, const double* x2, int order, double b,
                             double a, double o, double rc);

// The radial form selected by a pair record's integer k, with prefactor b:
// k = 1 the peaked form with slope 0, k = 2 the saturated form, any other k
// the exp-saturated form. Write.
void mm_radial_form(double* out, int k, const double* x1, const double* x2, int order, double b,
                    double a, double o, double rc);

} // namespace talvero
