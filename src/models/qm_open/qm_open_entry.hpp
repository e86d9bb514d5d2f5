// Entry of theory QM_N3 (the open-shell SCF of the QM model) for one
// evaluation of the current geometry; every process calls it.
#pragma once

namespace talvero {

// mode 0 energy, 1 gradient (the gradient is stored in both); a Hessian
// evaluation is refused. neval: the evaluations done before this one.
void qm_entry_open(int mode, int neval);

} // namespace talvero
