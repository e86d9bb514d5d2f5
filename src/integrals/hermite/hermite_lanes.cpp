/*
 * Builds the Hermite tables of eight couples side by side, one vector of eight doubles per entry.
 * The recurrence is first unrolled into a list of steps per level, with compact entry numbers in
 * place of (t, u, v). Numbering and lists are made once, on first use, and only read afterwards.
 * The kernel then replays levels 1 to n in place on the caller's table, and the same numbering
 * serves the table of component sums.
 */
#include "integrals/hermite/hermite_lanes.hpp"

#include "integrals/hermite/hermite_codes.hpp"

#include <array>
#include <vector>

namespace talvero {

namespace {

constexpr int kSide = HERMITE_LANE_MAX_ORDER + 1;

// Compact index of every (t, u, v) of the cube of side 9 (-1 outside the
// simplex): triples by total order, within an order in the order the
// loops below meet them.
struct EntryIndex {
  std::array<std::int16_t, kSide * kSide * kSide> at{};
  EntryIndex() {
    at.fill(-1);
    // Entry 0 is (0, 0, 0), then (0, 0, 1), (0, 1, 0) and (1, 0, 0) take 1, 2 and 3. Lower orders
    // come first, so a table of order n fills a prefix without gaps.
    int e = 0;
    for (int k = 0; k <= HERMITE_LANE_MAX_ORDER; ++k)
      for (int v = k; v >= 0; --v)
        for (int u = k - v; u >= 0; --u) at[(k - u - v) + kSide * (u + kSide * v)] = e++;
  }
};

const EntryIndex& entries() {
  static const EntryIndex index;
  return index;
}

// One step of a level: dst = c src1 (+ coef src2), c the component of the
// vector along the axis; the steps of irec_hermite_r's levels in its order.
struct LaneOp {
  std::int16_t dst, src1, src2; // src2 -1: no second term
  std::int8_t axis;
  double coef;
};

struct LevelOps {
  std::vector<LaneOp> ops[HERMITE_LANE_MAX_ORDER + 1];
  LevelOps() {
    const EntryIndex& E = entries();
    const auto at = [&](int t, int u, int v) {
      return static_cast<std::int16_t>(E.at[t + kSide * (u + kSide * v)]);
    };
    // Each index runs downwards because the level overwrites its own input: (t, u, v) reads
    // entries one and two lower on one axis, and these must still hold the values of the level
    // before.
    for (int K = 1; K <= HERMITE_LANE_MAX_ORDER; ++K)
      for (int v = K; v >= 0; --v)
        for (int u = K - v; u >= 0; --u)
          for (int t = K - u - v; t >= 0; --t) {
            if (t == 0 && u == 0 && v == 0) continue;
            LaneOp op{at(t, u, v), 0, -1, 0, 0.0};
            int order = 0;
            if (t > 0) {
              order = t;
              op.axis = 0;
              op.src1 = at(t - 1, u, v);
              if (t >= 2) op.src2 = at(t - 2, u, v);
            } else if (u > 0) {
              order = u;
              op.axis = 1;
              op.src1 = at(0, u - 1, v);
              if (u >= 2) op.src2 = at(0, u - 2, v);
            } else {
              order = v;
              op.axis = 2;
              op.src1 = at(0, 0, v - 1);
              if (v >= 2) op.src2 = at(0, 0, v - 2);
            }
            // For (2, 0, 0) this gives X R(1, 0, 0) + 1 R(0, 0, 0); at order 1 the factor is 0 and
            // src2 stays -1.
            op.coef = order - 1;
            ops[K].push_back(op);
          }
  }
};

const LevelOps& level_ops() {
  static const LevelOps ops;
  return ops;
}

using HermiteLanes = double __attribute__((vector_size(8 * HERMITE_LANES)));
// A lane vector in memory of any alignment.
using HermiteSlot =
    double __attribute__((vector_size(8 * HERMITE_LANES), aligned(8), may_alias));

[[gnu::target_clones("avx512f", "avx2", "default")]]
void hermite_lanes(double* table, const double* seq, const double* X, const double* Y,
                   const double* Z, int n, const LevelOps& L) {
  HermiteSlot* R = reinterpret_cast<HermiteSlot*>(table);
  const HermiteSlot* S = reinterpret_cast<const HermiteSlot*>(seq);
  const HermiteLanes axis[3] = {*reinterpret_cast<const HermiteSlot*>(X),
                                *reinterpret_cast<const HermiteSlot*>(Y),
                                *reinterpret_cast<const HermiteSlot*>(Z)};
  R[0] = S[n];
  for (int K = 1; K <= n; ++K) {
    for (const LaneOp& op : L.ops[K]) {
      if (op.src2 < 0)
        R[op.dst] = axis[op.axis] * R[op.src1];
      else
        R[op.dst] = axis[op.axis] * R[op.src1] + op.coef * R[op.src2];
    }
    // Replaced last, since the order 1 and 2 entries of this level still read the old R[0]; after
    // level n it holds S[0].
    R[0] = S[n - K];
  }
}

} // namespace

int irec_hermite_lane_entry(int t, int u, int v) {
  return entries().at[t + kSide * (u + kSide * v)];
}

const std::int16_t* irec_hermite_lane_sums() {
  static const std::vector<std::int16_t> sums = [] {
    constexpr int C = HERMITE_LANE_COMPONENTS;
    const int* codes = gint_hermite_codes();
    std::vector<std::int16_t> s(static_cast<std::size_t>(C) * C);
    for (int i = 0; i < C; ++i)
      for (int k = 0; k < C; ++k) {
        // Codes add without carry, as no component of a sum exceeds 8: (1, 0, 0) + (0, 2, 1) is 1
        // + 1763 = 1764, which splits back into 1, 2, 1.
        const int c = codes[i] + codes[k];
        s[static_cast<std::size_t>(i) * C + k] = static_cast<std::int16_t>(
            irec_hermite_lane_entry(c % 41, (c / 41) % 41, c / 1681));
      }
    return s;
  }();
  return sums.data();
}

void irec_hermite_lanes(double* table, const double* seq, const double* X, const double* Y,
                        const double* Z, int n) {
  hermite_lanes(table, seq, X, Y, Z, n, level_ops());
}

} // namespace talvero
