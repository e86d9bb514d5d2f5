// Closed-shell MP2 without stored four-index integrals: the orbital-pair
// blocks (i mu|j nu) of the correlated occupied orbitals computed
// integral-direct, gathered by orbital pair, and the pair energies.
#pragma once

namespace talvero {

struct lri_mp2_direct_args {
  const char* molecule = nullptr;
  const char* basis = nullptr;
  const char* estimates = nullptr; // packed shell-pair estimates (master)
  const char* Ca = nullptr;
  const char* ea = nullptr;
  double* energy = nullptr;        // master: the reference energy on entry, the total on return
  double threshold = 1e-6;         // integral threshold: the screening of LMP2; MP2 screens
                                   // at the smaller of it and 1e-6
  int ncore = 0;
  int no = 0;                      // correlated occupied orbitals
};

// MP2: prints the counts, E2 and the total; returns E2 (master). Collective.
double lri_mp2_direct_pairs(const lri_mp2_direct_args& a);

// LMP2: the same blocks at the caller's threshold, no counts; prints and
// returns E2 (master). Collective.
double lri_lmp2_direct_pairs(const lri_mp2_direct_args& a);

} // namespace talvero
