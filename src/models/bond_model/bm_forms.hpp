// Analytic scalar forms of the bond model, each with its first and second
// derivatives to a requested order o (o <= 0 value, 1 with first, >= 2 with
// second derivatives). One-variable forms write [value, d, d2]; forms of
// several variables write the value, the first derivatives in argument order
// and the second derivatives as a packed lower triangle (xx, yx, yy, zx, zy,
// zz). Cartesian forms of a point pair (A, B) write the value, the gradient
// by A (that by B is its negative) and the packed block by A (xx, xy, yy, xz,
// yz, zz). Chained forms map a 21-value bond-order block (see
// bm_bond_order.hpp) to the block of f(b).
#pragma once

#include "models/bond_model/bm_dual.hpp"
#include "models/bond_model/bm_params.hpp"

namespace talvero {

// Staircase of the corrected sum: threshold c = n[2], reference m = n[3],
// steepness p = ea[2]; mode < 0 the step z, 0 (c - m)/2 + z, > 0 the rest.
template <class T>
void bm_sf_stair(T* out, const double* ea, const int32_t* n, int mode, int o, bm_arg<T> x);
// ea[1] x / (1 + exp(-ea[3] x)).
template <class T>
void bm_sf_ramp(T* out, const double* ea, int o, bm_arg<T> x);
// 1 / (1 + b exp(c x)) with (b, c) = (ea[8], ea[9]) or, which = 1, (ea[10], ea[11]).
template <class T>
void bm_sf_fermi(T* out, const double* ea, int which, int o, bm_arg<T> x);
// x / (n[3] + x) / (1 + exp(-ea[5] x)).
template <class T>
void bm_sf_ratio_fermi(T* out, const double* ea, const int32_t* n, int o, bm_arg<T> x);
// ea[4] (exp(ea[6] x) - 1) / (1 + exp(ea[5] x)).
template <class T>
void bm_sf_expm1_fermi(T* out, const double* ea, int o, bm_arg<T> x);

// The chain step: out = f(b) given f, f', f'' at the value of the block.
template <class T>
void bm_chain_scalar(T* out, const T* bo, const T* f, int oc, int os);
// 1 - exp(-ac[0] b^ec[6]); 0 for b <= 0.
template <class T>
void bm_sf_power_decay_chain(T* out, const T* bo, const double* ec, const double* ac, int oc,
                             int os);
// 1 - exp(-ey[3] b).
template <class T>
void bm_sf_exp_decay_chain(T* out, const T* bo, const double* ey, int oc, int os);
// 1 - exp(-k b), k the mean of az[2] of the two types.
template <class T>
void bm_sf_exp_decay_pair_chain(T* out, const T* bo, const double* azA, const double* azB, int oc,
                                int os);
// exp(-w (b - b0)^2), b0 and w the means of az[3] and az[4].
template <class T>
void bm_sf_gauss_pair_chain(T* out, const T* bo, const double* azA, const double* azB, int oc,
                            int os);

// exp(-ac[9] (x - ac[6])^2).
template <class T>
void bm_sf_gauss(T* out, const double* ac, int o, bm_arg<T> x);
// exp(-ac[13] (x - ac[10])^2) exp(-ac[12] (x - y)^2); 6 values.
template <class T>
void bm_sf_gauss2(T* out, const double* ac, int o, bm_arg<T> x, bm_arg<T> y);
// Reference angle pi + b (exp(-c e(s)) - 1), e the switch of s with exponent p.
template <class T>
void bm_sf_ref_angle(T* out, int o, bm_arg<T> s, double b, double c, double p);
// ec[0] (1 - exp(-ec[4] (t - t0)^2)), t the softened arc cosine of x, t0 the
// reference angle at s; 6 values in (x, s).
template <class T>
void bm_sf_angle_well(T* out, const double* ec, const double* ac, int o, bm_arg<T> x, bm_arg<T> s,
                      double c0);
// ac[1] + (1 - ac[1]) (2 + e) / (1 + e + r), e = exp(ac[2] u), r = exp(-ec[5] u), u = x - oa[4].
template <class T>
void bm_sf_window_offset(T* out, const double* ec, const double* ac, const double* oa, int o,
                         bm_arg<T> x);
// ec[1] (2 + e) / (1 + e + r), e = exp(-ac[7] u), r = exp(ac[8] u), u = x - n[3].
template <class T>
void bm_sf_window(T* out, const double* ec, const double* ac, const int32_t* n, int o, bm_arg<T> x);
// ec[2] / (1 + exp(ac[11] (x - n[3]))).
template <class T>
void bm_sf_fermi_amp(T* out, const double* ec, const double* ac, const int32_t* n, int o,
                     bm_arg<T> x);
// c (2 + exp(d x)) / (1 + exp(d x) + exp(e x)).
template <class T>
void bm_sf_window_args(T* out, int o, bm_arg<T> x, double c, double d, double e);
// exp(-ez[3] (2 - d - w)^2), w the window of e - oaA[4] - oaB[4]; 6 values in (d, e).
template <class T>
void bm_sf_window_gauss(T* out, const double* ez, const double* azA, const double* azB,
                        const double* oaA, const double* oaB, bm_arg<T> d, bm_arg<T> e, int o);
// -eb[0] b exp(eb[3] (b^eb[4] - 1)) - eb[1] y - eb[2] z: value, d/db, d/dy,
// d/dz, d2/db2.
template <class T>
void bm_sf_pexp_linear(T* out, const double* eb, int o, bm_arg<T> b, bm_arg<T> y, bm_arg<T> z);
// The bond-stabilisation form in (x, y, z); 10 values.
template <class T>
void bm_sf_gauss_exp3(T* out, const double* eb, const int32_t* nA, const int32_t* nB, int o,
                      bm_arg<T> x, bm_arg<T> y, bm_arg<T> z);
// ey[0] exp(ey[2] (2 - r/ey[1] - ey[1]/r)), Cartesian in the pair (A, B).
template <class T>
void bm_sf_dist_exp(T* out, const T* A, const T* B, const double* ey, int o);
// Torsion series in (c, s, x) = (cs[0], cs[1], x); 9 values (xx not written).
template <class T>
void bm_sf_cos_poly(T* out, const double* ez, const T* cs, int o, bm_arg<T> x);
// ez[4] (c^2 / sqrt(s') + 1 - sqrt(s')); 6 values in (c, s).
template <class T>
void bm_sf_sin_sq(T* out, const double* ez, const T* cs, int o);
// Raw channel bond orders exp(-k (r/r0)^p) of the pair (A, B) for the first
// `channels` channels; blocks of 1, 4 or 10 values by order.
template <class T>
void bm_pair_decay(T* out, const T* A, const T* B, const bm_ob_entry& ob, const double* oaA,
                   const double* oaB, int channels, int o);

// Offset added to s' in the torsion forms so that they stay finite at s = 0.
constexpr double kBmTorsionGuard = 0x1p-48;

// Developer table of the staircase (mode 0) of one type at x = i/32,
// i = 0 .. 128: value, derivatives and their deviations from central
// differences (step 2^-12).
void bm_sf_stair_table(const double* ea, const int32_t* n);

// Plain-argument variants of the forms (same formulas, parameters given
// directly; one-variable layouts unless noted):
// staircase step of r (mode < 0) with d = 4p;
void bm_sf_stair_args(double* out, int o, double r, double d);
// b x / (1 + exp(-c x));
void bm_sf_ramp_args(double* out, int o, double x, double b, double c);
// 1 / (1 + b exp(c x));
void bm_sf_fermi_args(double* out, int o, double x, double b, double c);
// x / (m + x) / (1 + exp(q x));
void bm_sf_ratio_fermi_args(double* out, int o, double x, double m, double q);
// a (exp(d x) - 1) / (1 + exp(b x));
void bm_sf_expm1_fermi_args(double* out, int o, double x, double a, double d, double b);
// 1 - exp(-k s^p), 0 for s <= 0;
void bm_sf_power_decay_args(double* out, int o, double s, double k, double p);
// 1 - exp(-k c), derivatives in c;
void bm_sf_exp_decay_args(double* out, int o, double k, double c);
// a (1 - exp(-w (t - t0)^2)), t the softened arc cosine of x (c0), t0 the
// reference angle of s with (b, c, p); 6 values in (x, s);
void bm_sf_angle_well_args(double* out, int o, double x, double s, double a, double w, double b,
                           double c, double p, double c0);
// a / (1 + exp(d x));
void bm_sf_fermi_amp_args(double* out, int o, double x, double a, double d);
// -a b exp(k (b^p - 1)), 0 for b <= 2^-64;
void bm_sf_pexp_args(double* out, int o, double b, double a, double k, double p);
// -a exp(-w (x - x0)^2) (exp(k (x - y)) + exp(k (x - z))) / (1 + g exp(h (y + z - v)));
// 10 values in (x, y, z);
void bm_sf_gauss_exp3_args(double* out, int o, double x, double y, double z, double a, double w,
                           double x0, double k, double g, double h, int v);
// a exp(k (2 - r/r0 - r0/r)), derivatives in r;
void bm_sf_dist_exp_args(double* out, int o, double r, double r0, double k, double a);
// exp(-k (r/r0)^p), derivatives in r;
void bm_pair_decay_args(double* out, int o, double r, double r0, double k, double p);
// sqrt(s) ((1 + cos t) x1 + (1 - cos 2t) x2 + (1 + cos 3t) x3), t = arccos(c / sqrt(s)):
// the value only;
void bm_sf_cos_series_args(double* out, double c, double s, double x1, double x2, double x3);
// the same series as a polynomial in cos t; 9 values in (c, s, x2), x2x2 not written;
void bm_sf_cos_poly_args(double* out, int o, double c, double s, double x1, double x2, double x3);
// a (c^2 / sqrt(s') + 1 - sqrt(s')); 6 values in (c, s);
void bm_sf_sin_sq_args(double* out, int o, double c, double s, double a);
// exp(-w x^2).
void bm_sf_gauss_args(double* out, int o, double x, double w);

} // namespace talvero
