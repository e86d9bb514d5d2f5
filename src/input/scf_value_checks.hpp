// Checks of the values given in the `scf` group beyond what the reader
// checks: counts and thresholds in their accepted ranges.
#pragma once

#include <climits>
#include <limits>

namespace talvero {

// Start values of the `scf` keys whose given values are checked: a value the
// reader never stores, so that a given -1 differs from none given.
constexpr double INP_SCF_UNSET = std::numeric_limits<double>::quiet_NaN();
constexpr int INP_SCF_UNSET_INT = INT_MIN;

// Master, after the `scf` group has been read: values not given, and
// negative iteration limits, become the defaults' markers (-1); an SCF
// iteration limit of 0 and core-orbital counts outside 0 .. min(na, nb) stop the run
// with a message naming the key and the range; a first convergence value
// below 1e-12 is used as the settings say (raised, or the default for a
// negative one) with a note saying so.
void inp_check_scf_values(double conv[2], int iterations[2], const int core[2],
                          const int default_core[2], int na, int nb);

} // namespace talvero
