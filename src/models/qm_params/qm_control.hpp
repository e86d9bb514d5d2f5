// The QM model's 128-byte run options "qmctrl", read from the input group
// `scf`.
#pragma once

#include "models/model_parameters.hpp"

namespace talvero {

struct qmctrl_rec {
  double convergence[2];  // SCF thresholds
  double distance[2];     // distances of the large-system SCF
  double penalty[5];      // penalty weights
  double amix[2];         // start-orbital mixing angles (units of pi), alpha and beta
  int restrict_;          // > 0 restricted, 0 unrestricted, < 0 by multiplicity
  int direct;             // algorithm switch of the SCF variants
  int iterations[2];      // iteration limit; second count of the large-system SCF
  int ijmix[4];           // orbital offsets of the mixing
  int print;              // print level and mode word
  int reserved;
};
static_assert(sizeof(qmctrl_rec) == QMCTRL_BYTES);

// The record's defaults (reserved bytes left as they are).
void qm_scf_option_defaults(qmctrl_rec* record);
// Restricted treatment for a molecule of the multiplicity.
inline bool qm_restricted(const qmctrl_rec& c, int multiplicity) {
  return c.restrict_ > 0 || (c.restrict_ < 0 && multiplicity == 1);
}

} // namespace talvero
