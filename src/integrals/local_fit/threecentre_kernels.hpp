// Primitive kernels of the shell-type three-centre builders (one fit
// primitive against one primitive pair, single coefficient set): values,
// first-derivative sums weighted by a three-index density, the values with
// their six first derivatives, and the 21 second-derivative sums.
//
// Fit record (ket): a one-centre record (K = 2 pi^(5/2)/q^(3/2)) with c_f
// blocks of ncomp(L_f), one per spherical fit component. Pair record (bra):
// for each of its c_p spherical component pairs, nb consecutive blocks of
// ncomp(Lsum): nb = 1 (value), 7 (value, derivatives with respect to x, y, z
// of the pair's first centre, then of its second centre) or 28 (those 7,
// then the 21 second derivatives: first centre xx, yx, yy, zx, zy, zz,
// second centre the same, mixed d2/(d second_u d first_v) at 7 + 12 + 3u +
// v). The derivative with respect to the fit centre is never computed: it is
// minus the sum of the other two.
//
// Density blocks: c_p x c_f, [pair component][fit component], the
// contraction coefficients already folded in. Every kernel returns 1 without
// writing when thr >= |sqrt(mu) K_p K_f| / (2 pi^(5/2)), else 0.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

// out[j c_f + i] = (pair component j | fit component i) (stored).
int int2e_coulomb3c_single_value_kernel(double* out, const prim_centre_rec* fit,
                                        const prim_pair_rec* pair, int cf, int cp, double thr);

// out6[k] += sum_j,i D[j c_f + i] (pair block 7j + 1 + k | fit component i).
int int2e_coulomb3c_single_grad_kernel(const double* D, double* out6, const prim_centre_rec* fit,
                                       const prim_pair_rec* pair, int cf, int cp, double thr);

// out[k c_p c_f + j c_f + i] = (pair block 7j + k | fit component i),
// k = 0 ... 6 (stored).
int int2e_coulomb3c_single_grad7_kernel(double* out, const prim_centre_rec* fit,
                                        const prim_pair_rec* pair, int cf, int cp, double thr);

// out21[k] += sum_j,i D[j c_f + i] (pair block 28j + 7 + k | fit component i).
int int2e_coulomb3c_single_hess_kernel(const double* D, double* out21, const prim_centre_rec* fit,
                                       const prim_pair_rec* pair, int cf, int cp, double thr);

} // namespace talvero
