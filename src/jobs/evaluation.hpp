// The evaluation routine: energy, gradient or Hessian of the current
// molecule by the method named by the theory word.
#pragma once

#include "methods/derivative_order.hpp"

namespace talvero {

// mode: 0 energy, 1 gradient, 2 Hessian; negative: special evaluations
// (the codes of derivative_order).
void job_evaluate(int mode);
void job_evaluate(derivative_order order);
// 1 when an evaluation with this theory word and print option list prints
// the "$Energy" section (and its restraint terms print), else 0.
int job_prints_energy_section(const char* theory, const char* print);

} // namespace talvero
