// Isotropic charge-dependent polarisabilities of the MM sites and their
// block-diagonal products. The polarisable sites are the atoms with L1 > 0
// (L1 <= 1, refused at load otherwise) in atom order; the p-th owns the
// components 3p .. 3p+2 of a site vector (length c = 3 x their count) and
// the packed 3 x 3 block p (xx, xy, yy, xz, yz, zz).
//
// alpha(q), a0 = h/3 of the type's "pa" entry, cq the first "qa" field:
//   nh = 0: a0;   nh = 1: a0 (1 - q/cq);   any other nh: a0 (1 - q/cq)^b.
#pragma once

#include "models/mm/mm_params.hpp"

namespace talvero {

// Blocks of alpha, d alpha/dq and d2 alpha/dq2 at the charges q (dA, d2A
// may be null). A polarisable atom whose type lacks a "pa" or "qa" entry,
// or whose law is undefined at its charge (cq = 0, or a charge beyond cq
// with a fractional b), stops the run with a message.
void mm_pol_blocks(double* A, double* dA, double* d2A, const double* q, const int* type,
                   const int* L1, mmdata_rec* record, int n);

// Adds a block-diagonal product to OUT (never cleared); ncol columns.
//   mode > 0, W null:  OUT[k c + 3p..] += x B_p V[k c + 3p..];
//   mode > 0, W given: OUT[k c + 3p..] += x W[k n + j] B_p V[3p..]
//                      (W per-atom columns, V one column);
//   mode 0:            OUT[k n + j] += x V[k c + 3p..] . (B_p W[3p..])
//                      (W one column);
//   mode < 0:          nothing. (W is required in mode 0.)
// p counts the polarisable atoms, j is the p-th of them. Returns 0.
double mm_pol_apply(const double* blocks, const double* V, const double* W, double* OUT,
                    const int* L1, int n, double x, int ncol, int mode);

} // namespace talvero
