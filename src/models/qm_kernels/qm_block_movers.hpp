// Movers between compact two-electron tensor stores and dense work blocks.
// The dense block has extents e1..e4, index 1 fastest: element (i1, i2, i3,
// i4) at i1 + e1 (i2 + e2 (i3 + e3 i4)); the store is addressed with the
// absolute indices I_k = o_k + i_k. flag 1 gathers the block from the
// store, flag 0 scatters it into the store (where several block elements
// map to one store element the last in block order remains). Any extent
// not above 0 moves nothing.
#pragma once

namespace talvero {

// Packed pair index P(P+1)/2 + Q, P = max(p, q), Q = min(p, q).
constexpr int qm_packed_pair(int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Pair-pair store: variant >= 0: g pp(I3, I4) + pp(I1, I2); variant < 0:
// pp(I3, I4) + g pp(I1, I2); g = N(N+1)/2, N the functions of the inner
// pair side.
void qm_move_block_pair_pair(double* store, double* buffer, int N, int variant, int o1, int o2, int o3, int o4,
                             int e1, int e2, int e3, int e4, int flag);

} // namespace talvero
