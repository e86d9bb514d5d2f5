// Residuals of the closed-shell doubles equations (CID, CCD) over distributed
// records, and the particle-particle ladder over the stored AO integrals.
// All collective.
#pragma once

#include "correlation/coupled_cluster/residual_records.hpp"

namespace talvero {

// G += ladder of T (G[a,b,i,j] += sum_cd <ab|cd> T[c,d,i,j]) through the AO
// basis: T is carried into Tao, the stored AO integrals contract it into Gao,
// which is carried back and added to G. Timer "vvvvoo terms".
void dcc_ladder_ao(const char* eri, const char* coef, const char* Tao, const char* Gao,
                   const char* T, const char* G, int n, int c0, int N, int V);

// G = CID residual of T: R + D T + hole ladder + rings [+ vvvv ladder],
// pair-symmetrised. Reads eo, ev, oooo, vvoo, vovo, vvvv (may be null), T2
// (as T), writes G2 (as G).
void dcc_residual_cid(const char* eo, const char* ev, const char* oooo, const char* vvoo,
                      const char* vovo, const char* vvvv, const char* T, const char* G, int N,
                      int V);

// G = CCD residual of T. Reads eo, ev (Foo, Fvv with noncanonical), oooo,
// vvoo, vovo, vvvv (may be null), T2; writes G2; work records Qoo (as Xoo),
// Qvv (Xvv), Qoooo (Woooo), Qvvoo (Wvvoo).
void dcc_residual_ccd(const dcc_residual_records& r);

} // namespace talvero
