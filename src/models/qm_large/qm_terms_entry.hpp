// Parameter lookups of the large-system QM kernels: an atom's parameter
// entry (the per-element parameters of the "qmdata" set) with a clean stop
// for elements that have none.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// The entry of element z (atom index `atom`, 0-based); stops the run with
// "QM model: element %d of atom %d has no parameters in "qmdata"" when the
// set holds none.
int qm_terms_atom_entry(const qmdata_rec* q, int z, int atom);

// Stops the run when entry `k` of the neighbour list of atom i is not an
// atom index 0 .. n-1 ("QM model: neighbour %d of atom %d is not an atom").
void qm_terms_check_neighbour(int k, int i, int n);

} // namespace talvero
