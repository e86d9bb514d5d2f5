// Placeholder until the small-system driver is built.
#include "jobs/small_system_ci.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will build all integrals in core, run the SCF and the CI or MP2 method.
void job_small_system_ci() { run_not_available("small-system CI and MP2 (job_small_system_ci)"); }

} // namespace talvero
