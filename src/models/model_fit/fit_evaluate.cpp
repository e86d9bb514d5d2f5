#include "models/model_fit/fit_evaluate.hpp"

namespace talvero {

int qm_fit_eval_molecule(const fit_eval_args& a) { return qm_fit_layout(*a.ref, a.flag_c, a.level).count; }

void qm_fit_eval_qm(const qm_fit_qm_args&) {}

} // namespace talvero
