// Residuals of the closed-shell singles-and-doubles equations (CISD, CCSD)
// over distributed records. All collective.
#pragma once

#include "correlation/coupled_cluster/residual_records.hpp"

namespace talvero {

// (G1, G2) = CISD sigma of (T1, T2) measured from the reference energy, the
// inhomogeneous terms (Fvo, vvoo) scaled by w. Reads eo, ev, Fvo, oooo,
// vooo, vvoo, vovo, vvvo, vvvv (may be null), T1, T2.
void dcc_residual_cisd(const dcc_residual_records& r, double w);

// (G1, G2) = CCSD residuals of (T1, T2). Reads eo, ev, Fvo and the seven
// integral records (vvvv may be null), T1, T2; work records Qoo, Qvv, Qvo,
// Qoooo, Qvooo, Qvvoo, A.
void dcc_residual_ccsd(const dcc_residual_records& r);

} // namespace talvero
