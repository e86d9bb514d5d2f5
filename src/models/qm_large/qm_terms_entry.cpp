// Parameter lookups of the large-system QM kernels.
#include "models/qm_large/qm_terms_entry.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Guards the parameter and neighbour lookups of the other kernels: one function maps an atomic
// number to its parameter entry, the other checks a neighbour index, and both report atoms counted
// from 1 before they abort the run.
int qm_terms_atom_entry(const qmdata_rec* q, int z, int atom) {
  // The range test comes first so that z cannot index the table outside its bounds.
  const int e = (z >= 0 && z <= QM_MAX_Z) ? q->entry_of_z[z] : -1;
  if (e < 0 || e >= q->n_entries) {
    std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", z, atom + 1);
    std::fflush(stdout);
    run_abort();
  }
  return e;
}

void qm_terms_check_neighbour(int k, int i, int n) {
  if (k >= 0 && k < n) return;
  std::printf("\n QM model: neighbour %d of atom %d is not an atom (1..%d)\n", k + 1, i + 1, n);
  std::fflush(stdout);
  run_abort();
}

} // namespace talvero
