// Stand-alone check of the set-up stage of the level-blocked determinant CI:
// level tables, size report and the CI records, created and removed again.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct dci_setup_check_args {
  // Orbital integrals for the diagonal survey: alpha and beta one-electron,
  // alpha-alpha, beta-beta and alpha-beta two-electron.
  record_name<double> h_alpha{}, h_beta{}, g_aa{}, g_bb{}, g_ab{};
  // Trial vectors copied into "ci.TL" with a nonzero source flag: M vectors
  // of NK doubles each, vector i at double NK*i.
  record_name<double> source{};
  int survey_value = 0; // passed on to the diagonal survey unchanged
  int na = 0, nb = 0, n = 0, K = 0;
  int M = 1;           // roots
  int source_flag = 0; // 0: diagonal survey; otherwise copy from source
  int m = 1;           // trial vectors per root
  int print = 0;
};

// Collective. Builds the level tables, prints the space sizes (print flag,
// master), creates "ci.G", "ci.X" (NK*M doubles each), "ci.TL" and "ci.GL"
// (NK*min(NK, m*M) each) on the master, fills "ci.TL" (diagonal survey, or
// the first NK*M values of the source record copied in pieces of at most
// MT doubles), and frees the four records again. A copy of M vectors that
// would not fit in "ci.TL" (m < 1 or NK < M) stops the run with a message.
void corr_dci_setup_check(const dci_setup_check_args& a);

} // namespace talvero
