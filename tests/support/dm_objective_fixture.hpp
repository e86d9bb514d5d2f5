// The DM objective on the five-atom pair fixture: a made-up switch vector,
// targets, coefficients and weights, and a start point of the variables in
// either layout, for the objective and solver tests. Constructing one sets
// up the memory stack.
#pragma once

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_params.hpp"
#include "models/dm_pair/dm_objective.hpp"
#include "models/dm_pair/dm_switch_vector.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

// A record for the switch vector of the five-atom pair fixture: two types
// (0 flagged atoms' type, 1 plain), every channel steep enough to
// vary over the molecule; the 1-1 pair has k = 0 (constant 1/2). Sets up a
// fresh memory stack: construct it after a DmObjectiveFixture.
struct DmPairSwitchRecord {
  dmdata_rec* r;
  int types[kDmPairN] = {0, 1, 0, 1, 0};
  DmPairSwitchRecord() {
    init_runtime(4, 1);
    r = dm_dmdata_alloc(2, 0, 0, 0);
    const double ob00[6] = {1.7, 2.3, 2.4, 1.9, 0.8, 0.6};
    const double ob01[6] = {1.5, 0.0, 2.1, 0.0, 0.9, 0.0};
    const double ob11[6] = {0.0, 0.0, 2.0, 0.0, 0.7, 0.0};
    for (int k = 0; k < 6; ++k) {
      r->ob[dm_pair_index(0, 0)][k] = ob00[k];
      r->ob[dm_pair_index(0, 1)][k] = ob01[k];
      r->ob[dm_pair_index(1, 1)][k] = ob11[k];
    }
  }
  ~DmPairSwitchRecord() { mem(r, 0, -1); }
};

struct DmObjectiveFixture {
  using Vec = std::vector<double>;
  static constexpr int n = kDmPairN;
  const int* flags = kDmPairFlags;
  int b = dm_count_nonzero(flags, n);
  int Lb = n + 9 * b;
  Vec R = Vec(kDmPairXyz, kDmPairXyz + 3 * n);
  Vec S, z, w, fit;
  explicit DmObjectiveFixture(unsigned seed = 90) {
    init_runtime(16, 1); // the objective takes its work space from the memory stack
    S = random_vec(dm_switch_vector_length(flags, n), seed);
    for (double& x : S) x = 0.6 + 0.3 * x;
    z.resize(n);
    for (int a = 0; a < n; ++a) z[a] = flags[a] ? 3.8 + 0.1 * a : 1.1 - 0.05 * a;
    w = random_vec(n + b, seed + 1);
    for (double& x : w) x = 0.6 + 0.2 * x;
    fit = random_vec(n * (n - 1) / 2 + b * (b - 1), seed + 2);
    for (double& x : fit) x = 1.0 + 0.4 * x;
  }
  int P(int layout) const { return dm_pair_count(n, b, layout); }
  int L(int layout, int e) const { return dm_variable_count(flags, n, layout, e); }
  dm_objective_context ctx(int e, const Vec& positions) const {
    return {S.data(), z.data(), positions.data(), 0.3, 0.8, w.data(), fit.data(), flags, n, e};
  }
  dm_objective_context ctx(int e) const { return ctx(e, R); }
  // Angles near pi/3, pair values near 0.7, small pi vectors; atom
  // variables near the identity.
  Vec start(int layout, int e, unsigned seed = 7) const {
    const int p = P(layout);
    Vec x = random_vec(L(layout, e), seed);
    for (int k = 0; k < p; ++k) x[k] = 0.7 + 0.2 * x[k];
    if (layout == 0)
      for (int k = 0; k < b; ++k) x[k] = 1.0 + 0.1 * x[k];
    if (!e) return x;
    for (int a = 0, o = p; a < n; o += flags[a] ? 10 : 1, ++a) {
      if (!flags[a]) {
        x[o] = 1.0 + 0.1 * x[o];
        continue;
      }
      for (int m = 0; m < 10; ++m) x[o + m] *= 0.1;
      for (int k : {0, 2, 5, 9}) x[o + k] += 1.0;
    }
    return x;
  }
};

} // namespace talvero::test
