// Single-record kernels of the three-centre Coulomb integral: one fit
// primitive (a one-centre record, the ket, with one Hermite expansion per
// fit component in buffer 1) against one primitive pair (the bra) that
// carries two expansion sets per pair component (a large and a small
// component: the product and the gradient product of the two functions);
// and the point limit of the Hermite scheme for multipole blocks at two
// points.
//
// Both records carry 2 pi^(5/2) / x^(3/2)-type prefactors: the Boys scale
// is K_f K_p / (2 pi^(5/2)). A couple is screened out (return 1, outputs
// untouched) when thr >= |sqrt(mu) K_f K_p| / (2 pi^(5/2)), mu = pq/(p+q).
//
// Pair buffer 1, per pair component s (n of them), a group of blocks of
// ncomp(Lsum): 2 for values (expansion 1, expansion 2), 14 for first
// derivatives (the two values, the six first-centre and second-centre
// derivatives of expansion 1, then those of expansion 2), 56 for second
// derivatives (the 14, then the 21 second derivatives of expansion 1, then
// those of expansion 2; order of the pair expansions: first centre xx, yx,
// yy, zx, zy, zz, second centre the same, mixed d2/(d second_u d first_v)
// at 12 + 3u + v).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

// out1[s count + c] = (pair component s, expansion 1 | fit component c),
// out2 likewise with expansion 2 (both overwritten), s < n, c < count.
int int2e_coulomb3c_prim_value_kernel(double* out1, double* out2, const prim_centre_rec* fit,
                                      const prim_pair_rec* pair, int count, int n, double thr);

// out[k] += sum_s,c w1[s count + c] (first-derivative k of expansion 1 |
// fit c) + w2[s count + c] (the same of expansion 2), k = 0 ... 5.
int int2e_coulomb3c_prim_grad_kernel(const double* w1, const double* w2, double* out,
                                     const prim_centre_rec* fit, const prim_pair_rec* pair,
                                     int count, double thr, int n);

// The same for the 21 second derivatives.
int int2e_coulomb3c_prim_hess_kernel(const double* w1, const double* w2, double* out,
                                     const prim_centre_rec* fit, const prim_pair_rec* pair,
                                     int count, double thr, int n);

// Point limit: out[c b + s] = sum over the Hermite components of bra set s
// (order L1, at point 1) and ket component c (order L2, at point 2) of
// bra_tuv ket_t'u'v' (-1)^(t'+u'+v') R_(t+t')(u+u')(v+v')(point 1 - point 2),
// R built from the derivatives of 1/|d| (B_0 = 1/|d|, B_k = B_(k-1)
// (-(2k-1))/|d|^2). Blocks of ncomp(L) values, b bra sets, count ket
// components.
void int2e_multipole_pair_kernel(double* out, const double* bra, const double* ket,
                                 const double* point1, const double* point2, int L1, int L2, int b,
                                 int count);

// v_0 = x^(-1/2), v_(k+1) = v_k (-(2k+1))/x, k < m (x a squared distance).
void int2e_inverse_distance_series(double* out, int m, double x);

// Shared first stage of the single-record kernels: the screening test, and
// the fit-side potentials acc_c[tuv] = sum_t'u'v' (-1)^(t'+u'+v')
// R_(t+t')(u+u')(v+v') E_c,t'u'v' on the pair's Hermite functions (count
// blocks of ncomp(Lsum), fit component c's expansion E_c). Returns null when
// the couple is screened out (nothing taken), otherwise a memory-stack
// block holding the count blocks, which the caller releases.
double* coulomb3c_fit_potentials(const prim_centre_rec* fit, const prim_pair_rec* pair, int count,
                                 double thr);

} // namespace talvero
