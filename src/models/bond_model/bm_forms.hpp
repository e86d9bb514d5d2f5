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

#include "models/bond_model/bm_params.hpp"

namespace talvero {

// Staircase of the corrected sum: threshold c = n[2], reference m = n[3],
// steepness p = ea[2]; mode < 0 the step z, 0 (c - m)/2 + z, > 0 the rest.
void bm_sf_stair(double* out, const double* ea, const int32_t* n, int mode, int o, double x);
// ea[1] x / (1 + exp(-ea[3] x)).
void bm_sf_ramp(double* out, const double* ea, int o, double x);
// 1 / (1 + b exp(c x)) with (b, c) = (ea[8], ea[9]) or, which = 1, (ea[10], ea[11]).
void bm_sf_fermi(double* out, const double* ea, int which, int o, double x);
// x / (n[3] + x) / (1 + exp(-ea[5] x)).
void bm_sf_ratio_fermi(double* out, const double* ea, const int32_t* n, int o, double x);
// ea[4] (exp(ea[6] x) - 1) / (1 + exp(ea[5] x)).
void bm_sf_expm1_fermi(double* out, const double* ea, int o, double x);

// The chain step: out = f(b) given f, f', f'' at the value of the block.
void bm_chain_scalar(double* out, const double* bo, const double* f, int oc, int os);
// 1 - exp(-ac[0] b^ec[6]); 0 for b <= 0.
void bm_sf_power_decay_chain(double* out, const double* bo, const double* ec, const double* ac,
                             int oc, int os);
// 1 - exp(-ey[3] b).
void bm_sf_exp_decay_chain(double* out, const double* bo, const double* ey, int oc, int os);
// 1 - exp(-k b), k the mean of az[2] of the two types.
void bm_sf_exp_decay_pair_chain(double* out, const double* bo, const double* azA,
                                const double* azB, int oc, int os);
// exp(-w (b - b0)^2), b0 and w the means of az[3] and az[4].
void bm_sf_gauss_pair_chain(double* out, const double* bo, const double* azA, const double* azB,
                            int oc, int os);

// exp(-ac[9] (x - ac[6])^2).
void bm_sf_gauss(double* out, const double* ac, int o, double x);
// exp(-ac[13] (x - ac[10])^2) exp(-ac[12] (x - y)^2); 6 values.
void bm_sf_gauss2(double* out, const double* ac, int o, double x, double y);
// Reference angle pi + b (exp(-c e(s)) - 1), e the switch of s with exponent p.
void bm_sf_ref_angle(double* out, int o, double s, double b, double c, double p);
// ec[0] (1 - exp(-ec[4] (t - t0)^2)), t the softened arc cosine of x, t0 the
// reference angle at s; 6 values in (x, s).
void bm_sf_angle_well(double* out, const double* ec, const double* ac, int o, double x, double s,
                      double c0);
// ac[1] + (1 - ac[1]) (2 + e) / (1 + e + r), e = exp(ac[2] u), r = exp(-ec[5] u), u = x - oa[4].
void bm_sf_window_offset(double* out, const double* ec, const double* ac, const double* oa, int o,
                         double x);
// ec[1] (2 + e) / (1 + e + r), e = exp(-ac[7] u), r = exp(ac[8] u), u = x - n[3].
void bm_sf_window(double* out, const double* ec, const double* ac, const int32_t* n, int o,
                  double x);
// ec[2] / (1 + exp(ac[11] (x - n[3]))).
void bm_sf_fermi_amp(double* out, const double* ec, const double* ac, const int32_t* n, int o,
                     double x);
// c (2 + exp(d x)) / (1 + exp(d x) + exp(e x)).
void bm_sf_window_args(double* out, int o, double x, double c, double d, double e);
// exp(-ez[3] (2 - d - w)^2), w the window of e - oaA[4] - oaB[4]; 6 values in (d, e).
void bm_sf_window_gauss(double* out, const double* ez, const double* azA, const double* azB,
                        const double* oaA, const double* oaB, double d, double e, int o);
// -eb[0] b exp(eb[3] (b^eb[4] - 1)) - eb[1] y - eb[2] z: value, d/db, d/dy,
// d/dz, d2/db2.
void bm_sf_pexp_linear(double* out, const double* eb, int o, double b, double y, double z);
// The bond-stabilisation form in (x, y, z); 10 values.
void bm_sf_gauss_exp3(double* out, const double* eb, const int32_t* nA, const int32_t* nB, int o,
                      double x, double y, double z);
// ey[0] exp(ey[2] (2 - r/ey[1] - ey[1]/r)), Cartesian in the pair (A, B).
void bm_sf_dist_exp(double* out, const double* A, const double* B, const double* ey, int o);
// Torsion series in (c, s, x) = (cs[0], cs[1], x); 9 values (xx not written).
void bm_sf_cos_poly(double* out, const double* ez, const double* cs, int o, double x);
// ez[4] (c^2 / sqrt(s') + 1 - sqrt(s')); 6 values in (c, s).
void bm_sf_sin_sq(double* out, const double* ez, const double* cs, int o);
// Raw channel bond orders exp(-k (r/r0)^p) of the pair (A, B) for the first
// `channels` channels; blocks of 1, 4 or 10 values by order.
void bm_pair_decay(double* out, const double* A, const double* B, const bm_ob_entry& ob,
                   const double* oaA, const double* oaB, int channels, int o);

// Offset added to s' in the torsion forms so that they stay finite at s = 0.
constexpr double kBmTorsionGuard = 0x1p-48;

} // namespace talvero
