// Per-function parameter vectors of the QM model's function sets, each
// shell's parameter on its 2l+1 functions, atom by atom.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// The first and second sets: every first-set function carries the
// one-centre level ("fa") of its shell, every second-set function that of
// its second-set shell ("f2a"); all first-set functions first, then all
// second-set ones.
void qm_shell_parameter_vector(double* out, const int* z, const qmdata_rec* q, int natoms);
// The third set: every third-set function carries the weight ("cf") of its
// shell, the diagonal weight of the product terms through the third set.
void qm_third_set_vector(double* out, const int* z, const qmdata_rec* q, int natoms);

} // namespace talvero
