// The DM model's pair-value evaluator (model code -32): one switching
// value per atom pair at the current geometry, no energy.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// out (strictly packed lower triangle, pair (i, j), i > j, at
// i(i-1)/2 + j; every element written) = F_0, or F_0 + 2 F_1 when both
// atoms are p-atoms, with F_c = 1/(1 + e^{k_c (r - r0_c)}) the channels of
// the "ob" record of the pair's types. s: has_p of every atom; tix: types.
void dm_pair_value_matrix(double* out, const double* R, const int* s, const int* tix,
                          const dmdata_rec* dm, int n);
// Types and p flags of the atoms (stops the run at an element without a
// type), then, when out is given, dm_pair_value_matrix. print is unused.
void dm_eval_m32(double* out, const double* R, const int* Z, const dmdata_rec* dm, int n,
                 int print);

} // namespace talvero
