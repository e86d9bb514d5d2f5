// Stand-alone check of the set-up stage of the level-blocked determinant CI:
// level tables, size report and the CI records, created and removed again.
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// The integrals of the diagonal survey over n orbitals, all active (read on
// the master): the packed one-electron operators of each spin (n(n+1)/2
// doubles), the alpha-alpha and beta-beta integrals packed twice over
// orbital pairs (L(L+1)/2, L = n(n+1)/2) and the alpha-beta integrals as an
// L x L array, the alpha pair fastest.
struct dci_survey_integrals {
  record_name<double> h_alpha{}, h_beta{}, g_aa{}, g_bb{}, g_ab{};
};

struct dci_survey_result {
  double E0 = 0.0;                   // master: electronic energy of the reference
  std::vector<std::int64_t> lowest;  // master: positions of the lowest diagonal elements
  std::vector<double> values;        // master: those elements minus E0, ascending
};

// Collective. The diagonal survey of the space of determinants up to level K
// (na alpha and nb beta electrons): the Fock matrices of the reference
// determinant (printed "Fa:", "Fb:") and its energy, the diagonal elements
// block by block (each block prints its tables "fp:", "fq:", "rpp:",
// "rqq:", "rpq:") and the min(NK, count) lowest of them in ascending order,
// the lower position first among equal values. Writes no record.
dci_survey_result mcscf_dci_diagonal_survey(const dci_survey_integrals& in, int na, int nb, int n,
                                            int K, int count);

struct dci_setup_check_args {
  dci_survey_integrals integrals; // of the diagonal survey (source flag 0)
  // Trial vectors copied into "ci.TL" with a nonzero source flag: M vectors
  // of NK doubles each, vector i at double NK*i.
  record_name<double> source{};
  int na = 0, nb = 0, n = 0, K = 0;
  int M = 1;           // roots
  int source_flag = 0; // 0: diagonal survey; otherwise copy from source
  int m = 1;           // trial vectors per root
  int print = 0;
};

// Collective. Builds the level tables, prints the space sizes (print flag,
// master), creates "ci.G", "ci.X" (NK*M doubles each), "ci.TL" and "ci.GL"
// (NK*min(NK, m*M) each) on the master, then runs the diagonal survey of the
// integral records ranking the 8 M lowest determinants (source flag 0) or
// copies the first NK*M values of the source record into "ci.TL" in pieces
// of at most MT doubles, and frees the four records again. A copy of M
// vectors that would not fit in "ci.TL" (m < 1 or NK < M) stops the run with
// a message.
void corr_dci_setup_check(const dci_setup_check_args& a);

} // namespace talvero
