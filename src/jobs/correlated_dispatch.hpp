// Correlated-method dispatchers over conventional and density-fitted
// integrals: integrals, reference SCF, then the method the theory names.
#pragma once

#include "methods/derivative_order.hpp"

namespace talvero {

// Collective; theory is the upper-case theory word.
void job_dispatch_conventional(const char* theory, derivative_order mode);
void job_dispatch_ri(const char* theory, derivative_order mode);

} // namespace talvero
