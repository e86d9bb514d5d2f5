/*
 * Rewrites the two conv and two iterations entries in place and tests the core counts without
 * changing them. Entries that were not given turn into -1. A value outside its range prints the
 * key with the accepted values and calls run_abort, testing iterations first, then core, then
 * convergence.
 */
#include "input/scf_value_checks.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

void inp_check_scf_values(double conv[2], int iterations[2], const int core[2],
                          const int default_core[2], int na, int nb) {
  constexpr int kMaxIterations = 1000000;
  for (int k = 0; k < 2; ++k) {
    if (iterations[k] == INP_SCF_UNSET_INT) {
      iterations[k] = -1;
      continue;
    }
    // A negative limit asks for the default.
    if (iterations[k] < 0) {
      iterations[k] = -1;
      continue;
    }
    // The SCF limit (k = 0) needs at least 1, while 0 passes as the inner limit.
    const int lowest = k == 0 ? 1 : 0;
    if (iterations[k] < lowest || iterations[k] > kMaxIterations) {
      std::printf("\n $scf iterations(%d) = %d?\n", k + 1, iterations[k]);
      std::printf(" `iterations` takes %d to %d%s (leave it out, or -1, for the default)\n", lowest,
                  kMaxIterations, k == 0 ? " SCF iterations" : " inner iterations");
      run_abort();
    }
  }
  // With na = 5 and nb = 3 the limit is 3, so a count of 4 stops the run. The outer max keeps it
  // at 0 when na or nb is negative.
  const int most = std::max(std::min(na, nb), 0);
  for (int k = 0; k < 2; ++k) {
    if (core[k] == default_core[k]) continue;
    if (core[k] < 0 || core[k] > most) {
      std::printf("\n $scf core(%d) = %d?\n", k + 1, core[k]);
      std::printf(" `core` counts doubly occupied core orbitals: 0 to %d for this molecule\n",
                  most);
      run_abort();
    }
  }
  // Taken before the loop below, which overwrites the NaN marker with -1.0 and would make an
  // absent value look like a given negative one.
  const bool given = !std::isnan(conv[0]);
  for (int k = 0; k < 2; ++k)
    if (std::isnan(conv[k])) conv[k] = -1.0;
  if (!given) return;
  // A threshold of 1 or more accepts the first iterate as converged.
  for (int k = 0; k < 2; ++k)
    if (conv[k] >= 1.0) {
      std::printf("\n $scf convergence(%d) = %g?\n", k + 1, conv[k]);
      std::printf(" `convergence` takes thresholds below 1 (energy, density change; leave it out"
                  " for the defaults 1e-06, 1e-03)\n");
      run_abort();
    }
  if (conv[0] < 0.0)
    std::printf("\n note: $scf convergence = %g is negative: the defaults 1e-06, 1e-03 are used\n",
                conv[0]);
  else if (conv[0] < 1e-12)
    std::printf("\n note: $scf convergence = %g is raised to 1e-12, the smallest used\n", conv[0]);
}

} // namespace talvero
