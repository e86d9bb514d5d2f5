// The two-centre Coulomb metric of a fit basis and the pair-list Coulomb
// kernel of the exact four-centre Coulomb matrix.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;

// V (packed symmetric over the fit functions, element (P, Q), P >= Q, at
// P(P+1)/2 + Q) = (P|Q), every element written. Operator: parameter <= 0
// 1/r; parameter w > 0 with kind < 0 erfc(sqrt(w) r)/r; w > 0 with kind >= 0
// the Gaussian-weighted operator of that mode (int2e_fit2c_deriv_kernel).
// Collective through the timer "Coulomb-type Integrals"; only the master
// computes and writes V (the other processes leave it, and may pass null).
void int2e_aux_coulomb_metric(double* V, const basis_rec* fit, int kind, double parameter);

// Coulomb interaction of two primitive-pair lists (list 1 the bra, list 2 the
// ket), each record with nsets Hermite densities in buffer 1 and nsets
// accumulators in buffer 2 (ncomp(Lsum) each), magnitude set: every record q
// of list 1 receives sum_p (q|p) D_p in buffer 2, and, unless one_sided is
// set, every record p of list 2 receives sum_q (p|q) D_q. A combination is
// skipped when thr > |m_q m_p K_q K_p sqrt(mu)|, mu the reduced exponent.
// Buffer 1 of list 2 is negated and restored in place. Nothing when either
// count is zero.
void int2e_pair_pair_coulomb_kernel(prim_pair_rec* list1, prim_pair_rec* list2, int n1, int n2,
                                    int nsets, int one_sided, double thr);

} // namespace talvero
