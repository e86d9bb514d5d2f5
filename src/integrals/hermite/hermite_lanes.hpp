// McMurchie-Davidson auxiliary tables of several couples of one order at
// once: lane by lane the values of irec_hermite_r, bit for bit, in a
// compact layout that holds the entries up to order 8 only.
//
// Lane table: entry e of lane l at table[e * HERMITE_LANES + l], e the
// compact index of the triple (t, u, v), t + u + v <= 8
// (irec_hermite_lane_entry).
#pragma once

#include <cstdint>

namespace talvero {

inline constexpr int HERMITE_LANES = 8;
inline constexpr int HERMITE_LANE_MAX_ORDER = 8;
// Triples (t, u, v) with t + u + v <= 8.
inline constexpr int HERMITE_LANE_ENTRIES = 165;
// Components of the blocks the lane sums cover: orders up to 4.
inline constexpr int HERMITE_LANE_COMPONENTS = 35;

// Compact index of (t, u, v), t + u + v <= 8.
int irec_hermite_lane_entry(int t, int u, int v);

// sums[i * HERMITE_LANE_COMPONENTS + k]: the compact index of the sum of
// components i and k of a component block (the global triple order of the
// Cartesian tables), i, k < HERMITE_LANE_COMPONENTS.
const std::int16_t* irec_hermite_lane_sums();

// Lane l of table receives the entries t + u + v <= n of the table that
// irec_hermite_r builds from sequence seq[m * HERMITE_LANES + l] (m = 0 ...
// n) and vector (X[l], Y[l], Z[l]); n <= HERMITE_LANE_MAX_ORDER.
void irec_hermite_lanes(double* table, const double* seq, const double* X, const double* Y,
                        const double* Z, int n);

} // namespace talvero
