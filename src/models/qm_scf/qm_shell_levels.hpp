// Per-function level vector of the QM model's two function sets: every
// first-set function carries the one-centre level ("fa") of its shell, every
// second-set function that of its second-set shell ("f2a"); all first-set
// functions (atom by atom) first, then all second-set ones.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

void qm_shell_parameter_vector(double* out, const int* z, const qmdata_rec* q, int natoms);

} // namespace talvero
